/*
 * Builds small MOD songs in memory as complete file images, and swaps the four-byte tag in such
 * images. Each song function describes its samples and fills pattern cells in a Builder, then
 * takes the finished bytes: header, patterns, sample data. Its choices come from a local Random
 * with a constant seed, so an added or dropped draw alters the cells after it but no other song.
 * The tag functions touch nothing but the tag, and hand back a file that is too short or matches
 * no entry as it came.
 */
#include "tools/bench/stress_modules.h"

#include <cstring>

#include "player/module_format.h"
#include "player/replayer.h"

namespace bench {
namespace {

// The tag follows 20 bytes of title, 31 sample headers of 30 bytes, 2 bytes for song length and
// restart, and a 128-byte order table: 20 + 930 + 2 + 128 = 1080.
constexpr uint32_t kTagOffset = 1080;

// A small generator with a fixed sequence (the 32-bit LCG of Numerical Recipes).
class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    // The low bits of an LCG with a power-of-two modulus repeat in short cycles, which a small n
    // in Below() would expose, so the lowest 8 are dropped.
    return state_ >> 8;
  }
  // n must not be 0.
  uint32_t Below(uint32_t n) { return Next() % n; }

 private:
  uint32_t state_;
};

// A slot left at these defaults has length 0 and adds no sample data. In the looped recipes below,
// repeat_start + repeat_length equals length_words, so the loop ends exactly where the sample
// does.
struct SampleRecipe {
  uint16_t length_words = 0;
  uint8_t volume = 64;
  uint16_t repeat_start = 0;   // words
  uint16_t repeat_length = 1;  // words; 0 or 1: one-shot
  uint8_t shape = 0;           // 0 saw, 1 square, 2 noise, 3 triangle
};

// Samples and cells may be set in any order, since Bytes() does the layout and leaves the builder
// unchanged. The tag is kept as a pointer and must outlive the builder; it has to stand for the
// same channel count as `channels`, which sets the cell stride.
class Builder {
 public:
  Builder(uint8_t channels, const char* tag, uint8_t patterns)
      : channels_(channels), patterns_(patterns), tag_(tag) {
    cells_.assign(size_t{patterns} * 64 * channels * 4, 0);
  }

  // Numbers run from 1 to 31, as in a cell; 0 would index before the array.
  void Sample(uint8_t number, SampleRecipe recipe) { samples_[number - 1] = recipe; }

  // Replaces the whole cell. Nothing is range-checked: row must be under 64, and period must fit
  // 12 bits or it spills into the sample bits.
  void Put(uint8_t pattern, uint8_t row, uint8_t channel, uint16_t period, uint8_t sample,
           uint8_t effect, uint8_t param) {
    uint8_t* p =
        &cells_[(size_t{pattern} * 64 * channels_ + size_t{row} * channels_ + channel) * 4];
    // The sample number is split over two bytes. Period 113 (0x071), sample 17 (0x11), effect 0xC,
    // param 64 gives 10 71 1C 40.
    p[0] = static_cast<uint8_t>((sample & 0x10) | (period >> 8));
    p[1] = static_cast<uint8_t>(period);
    p[2] = static_cast<uint8_t>((sample & 0x0F) << 4 | (effect & 0x0F));
    p[3] = param;
  }

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out(player::kModuleHeaderBytes, 0);
    std::memcpy(out.data(), "stress", 6);
    for (int i = 0; i < 31; ++i) {
      uint8_t* h = out.data() + 20 + 30 * i;
      const SampleRecipe& s = samples_[i];
      // Words are stored high byte first: 4000 (0x0FA0) becomes 0F A0. The name and the finetune
      // at h[24] stay zero.
      h[22] = static_cast<uint8_t>(s.length_words >> 8);
      h[23] = static_cast<uint8_t>(s.length_words);
      h[25] = s.volume;
      h[26] = static_cast<uint8_t>(s.repeat_start >> 8);
      h[27] = static_cast<uint8_t>(s.repeat_start);
      h[28] = static_cast<uint8_t>(s.repeat_length >> 8);
      h[29] = static_cast<uint8_t>(s.repeat_length);
    }
    out[950] = patterns_;
    out[951] = 0;
    // Plays each pattern once, in order. The table has 128 entries, so more patterns would run
    // into the tag.
    for (uint8_t i = 0; i < patterns_; ++i) out[952 + i] = i;
    std::memcpy(out.data() + kTagOffset, tag_, 4);
    out.insert(out.end(), cells_.begin(), cells_.end());
    // One generator serves all noise samples in slot order, so changing the length of one alters
    // the data of later ones.
    Random noise(0x5EED);
    for (const SampleRecipe& s : samples_) {
      const uint32_t bytes = 2u * s.length_words;
      for (uint32_t i = 0; i < bytes; ++i) {
        int32_t v = 0;
        switch (s.shape) {
          case 0:
            // Climbs 9 per byte and wraps: i = 28 gives 124, i = 29 gives -123.
            v = static_cast<int32_t>((i * 9) & 0xFF) - 128;
            break;
          case 1:
            v = (i / 8) % 2 ? 100 : -100;
            break;
          case 2:
            v = static_cast<int32_t>(noise.Below(256)) - 128;
            break;
          default: {
            const int32_t t = static_cast<int32_t>(i % 64);
            v = (t < 32 ? t : 64 - t) * 8 - 128;
            break;
          }
        }
        out.push_back(static_cast<uint8_t>(static_cast<int8_t>(v)));
      }
    }
    return out;
  }

 private:
  uint8_t channels_;
  uint8_t patterns_;
  const char* tag_;
  SampleRecipe samples_[31];
  std::vector<uint8_t> cells_;
};

// lowest must stay below 36, or the range passed to Below() is 0 or wraps around. The default
// covers indexes 0 to 35.
uint16_t Note(Random& r, uint8_t lowest = 0) {
  return player::NotePeriod(0, static_cast<uint8_t>(lowest + r.Below(36u - lowest)));
}

// Loops of 4 to 16 bytes at period 113 and just below (slides past the highest note): the
// mixer wraps every few frames, several times a frame at low output rates.
std::vector<uint8_t> ShortLoops() {
  Builder b(4, "0001", 2);
  b.Sample(1, {.length_words = 2, .volume = 64, .repeat_start = 0, .repeat_length = 2});
  b.Sample(2, {.length_words = 5, .volume = 60, .repeat_start = 2, .repeat_length = 3, .shape = 1});
  b.Sample(3,
           {.length_words = 16, .volume = 64, .repeat_start = 8, .repeat_length = 8, .shape = 3});
  b.Sample(4, {.length_words = 3, .volume = 50, .repeat_start = 0, .repeat_length = 0, .shape = 2});
  Random r(1);
  for (uint8_t p = 0; p < 2; ++p) {
    for (uint8_t row = 0; row < 64; row += 4) {
      for (uint8_t k = 0; k < 4; ++k) {
        const uint16_t period = static_cast<uint16_t>(113 + 7 * r.Below(3));
        // Rotates the samples over the channels: row 0 has 1 2 3 4, row 4 has 2 3 4 1.
        const uint8_t sample = static_cast<uint8_t>(1 + (k + row / 4) % 4);
        // Porta up on the next rows pushes the period under 113.
        b.Put(p, row, k, period, sample, 0, 0);
        b.Put(p, static_cast<uint8_t>(row + 1), k, 0, 0, 0x1, static_cast<uint8_t>(r.Below(16)));
      }
    }
  }
  return b.Bytes();
}

// Speed 1, tempo 255: a tick every 9.8 ms, notes and effects on nearly every row.
std::vector<uint8_t> FastTicks() {
  Builder b(4, "0001", 3);
  b.Sample(1, {.length_words = 600, .volume = 64, .repeat_start = 100, .repeat_length = 500});
  b.Sample(2,
           {.length_words = 300, .volume = 48, .repeat_start = 0, .repeat_length = 1, .shape = 1});
  b.Sample(
      3, {.length_words = 900, .volume = 64, .repeat_start = 0, .repeat_length = 900, .shape = 3});
  b.Sample(4,
           {.length_words = 200, .volume = 40, .repeat_start = 0, .repeat_length = 0, .shape = 2});
  // 0xF, 0xB and 0xD are left out, so no random cell changes the speed or tempo or jumps in the
  // song. The second 0x0 doubles its chance.
  static const uint8_t kEffects[] = {0x0, 0x1, 0x2, 0x3, 0x4, 0x7, 0x9, 0xA, 0xC, 0x0};
  Random r(2);
  for (uint8_t p = 0; p < 3; ++p) {
    for (uint8_t row = 0; row < 64; ++row) {
      for (uint8_t k = 0; k < 4; ++k) {
        // A cell holds a single effect, so speed and tempo need two channels of the first row.
        if (p == 0 && row == 0 && k == 0) {
          b.Put(p, row, k, Note(r), 1, 0xF, 0x01);
          continue;
        }
        if (p == 0 && row == 0 && k == 1) {
          b.Put(p, row, k, Note(r), 2, 0xF, 0xFF);
          continue;
        }
        const bool note = r.Below(3) != 0;
        const uint8_t effect = kEffects[r.Below(sizeof kEffects)];
        uint8_t param = static_cast<uint8_t>(r.Below(256));
        // Volumes stay within 0 to 64. Sample offsets count 256 bytes each, so 7 means byte 1792:
        // inside sample 3 (1800 bytes) but past the end of the others.
        if (effect == 0xC) param = static_cast<uint8_t>(r.Below(65));
        if (effect == 0x9) param = static_cast<uint8_t>(r.Below(8));
        b.Put(p, row, k, note ? Note(r) : 0, note ? static_cast<uint8_t>(1 + r.Below(4)) : 0,
              effect, param);
      }
    }
  }
  return b.Bytes();
}

// Two voices held at volume 0 the whole song, one one-shot that ends early, one audible.
std::vector<uint8_t> SilentVoices() {
  Builder b(4, "0001", 2);
  b.Sample(1, {.length_words = 4000, .volume = 0, .repeat_start = 0, .repeat_length = 4000});
  b.Sample(2,
           {.length_words = 120, .volume = 64, .repeat_start = 0, .repeat_length = 1, .shape = 2});
  b.Sample(
      3,
      {.length_words = 2000, .volume = 64, .repeat_start = 500, .repeat_length = 1500, .shape = 3});
  Random r(3);
  for (uint8_t p = 0; p < 2; ++p) {
    for (uint8_t row = 0; row < 64; row += 2) {
      // Channel 0 is silenced by both the sample's volume and an explicit C00, channel 1 by the
      // sample's volume alone. The loop over the whole sample keeps both voices running.
      b.Put(p, row, 0, Note(r), 1, 0xC, 0);
      b.Put(p, row, 1, Note(r), 1, 0, 0);
      if (row % 16 == 0) b.Put(p, row, 2, Note(r), 2, 0, 0);
      if (row % 8 == 0) b.Put(p, row, 3, Note(r), 3, 0, 0);
    }
  }
  return b.Bytes();
}

// Eight channels, every one playing: long loops, one-shots, and sample offsets past the end.
std::vector<uint8_t> EightChannels() {
  Builder b(8, "0006", 2);
  b.Sample(1, {.length_words = 3000, .volume = 64, .repeat_start = 1000, .repeat_length = 2000});
  b.Sample(2,
           {.length_words = 1500, .volume = 64, .repeat_start = 0, .repeat_length = 1, .shape = 1});
  b.Sample(
      3,
      {.length_words = 5000, .volume = 56, .repeat_start = 0, .repeat_length = 5000, .shape = 3});
  b.Sample(4,
           {.length_words = 800, .volume = 64, .repeat_start = 0, .repeat_length = 0, .shape = 2});
  Random r(4);
  for (uint8_t p = 0; p < 2; ++p) {
    for (uint8_t row = 0; row < 64; ++row) {
      for (uint8_t k = 0; k < 8; ++k) {
        if (r.Below(4) != 0) continue;
        // Offsets reach 39 * 256 = 9984 bytes, past the end of samples 1, 2 and 4 but just inside
        // sample 3 (10000 bytes). With effect 0 the same param acts as an arpeggio.
        const uint8_t effect = r.Below(5) == 0 ? 0x9 : 0x0;
        b.Put(p, row, k, Note(r), static_cast<uint8_t>(1 + r.Below(4)), effect,
              static_cast<uint8_t>(r.Below(40)));
      }
    }
  }
  return b.Bytes();
}

struct TagPair {
  const char* own;
  const char* foreign;
};

}  // namespace

std::vector<StressModule> StressModules() {
  return {{"stress-short-loops", ShortLoops()},
          {"stress-fast-ticks", FastTicks()},
          {"stress-silent-voices", SilentVoices()},
          {"stress-eight-channels", EightChannels()}};
}

std::vector<uint8_t> WithForeignTag(std::vector<uint8_t> file) {
  if (file.size() < player::kModuleHeaderBytes) return file;
  const uint8_t* tag = file.data() + kTagOffset;
  for (const player::ModuleTag& t : player::ModuleTagTable) {
    if (std::memcmp(tag, t.tag, 4) != 0) continue;
    // Channel counts other than 8 and 6 get M.K.
    const char* foreign = t.channels == 8 ? "8CHN" : t.channels == 6 ? "6CHN" : "M.K.";
    std::memcpy(file.data() + kTagOffset, foreign, 4);
    // `tag` points into the file, so going on would compare the table with the tag just written.
    break;
  }
  return file;
}

std::vector<uint8_t> WithOwnTag(std::vector<uint8_t> file) {
  if (file.size() < player::kModuleHeaderBytes) return file;
  // Four foreign tags share "0001", so a round trip can lose the original: FLT4 comes back from
  // WithForeignTag() as M.K.
  static const TagPair kTags[] = {{"0001", "M.K."}, {"0001", "M!K!"}, {"0001", "4CHN"},
                                  {"0001", "FLT4"}, {"0005", "6CHN"}, {"0006", "8CHN"}};
  for (const TagPair& t : kTags) {
    if (std::memcmp(file.data() + kTagOffset, t.foreign, 4) == 0) {
      std::memcpy(file.data() + kTagOffset, t.own, 4);
      break;
    }
  }
  return file;
}

}  // namespace bench
