// Small modules built in memory for the replayer tests.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace replayer_test {

// One note to be placed in a pattern. Bytes packs it into 4 bytes, which leaves 12 bits for the
// period, 5 for the sample and 4 for the effect.
struct Cell {
  // The pattern's own number, not a position in the order list.
  uint8_t pattern = 0;
  uint8_t row = 0;
  uint8_t channel = 0;
  uint16_t period = 0;
  uint8_t sample = 0;
  uint8_t effect = 0;
  uint8_t param = 0;
};

// Lengths and repeats are in 16-bit words, as in the file, so each stands for twice as many bytes.
struct SampleSpec {
  uint16_t length_words = 0;
  uint8_t finetune = 0;  // the raw byte
  uint8_t volume = 0;    // the raw byte
  uint16_t repeat_start = 0;
  // One word means no loop, so a sample plays once unless a test asks for more.
  uint16_t repeat_length = 1;
};

// A module in the 31-sample layout. Sample data is a ramp, so every byte is known.
class ModuleBuilder {
 public:
  // The channel count sets the pattern size but is not written out; the tag given to Bytes has to
  // agree with it. The orders are cleared here because the array has no initializer.
  explicit ModuleBuilder(uint8_t channels = 4) : channels_(channels) {
    orders_.fill(0);
    for (auto& s : samples_) s = SampleSpec{};
  }

  // Numbers run from 1 to 31; the array is indexed without a check.
  ModuleBuilder& Sample(uint8_t number, SampleSpec sample) {
    samples_[number - 1] = sample;
    return *this;
  }
  // Takes the raw length byte, so tests can pass 0 or 128 and above. It replaces the whole order
  // list, which holds at most 128 entries.
  ModuleBuilder& Song(uint8_t length_byte, uint8_t restart, std::vector<uint8_t> orders) {
    song_length_ = length_byte;
    restart_ = restart;
    orders_.fill(0);
    std::copy(orders.begin(), orders.end(), orders_.begin());
    return *this;
  }
  ModuleBuilder& Order(uint8_t position, uint8_t pattern) {
    orders_[position] = pattern;
    return *this;
  }
  // Cells are written in the order they were put, so a later one replaces an earlier one at the
  // same place.
  ModuleBuilder& Put(Cell cell) {
    cells_.push_back(cell);
    return *this;
  }
  ModuleBuilder& Put(std::initializer_list<Cell> cells) {
    for (const Cell& c : cells) cells_.push_back(c);
    return *this;
  }

  // The number of patterns the loader should find: all 128 entries below 128.
  uint8_t PatternCount() const {
    uint8_t highest = 0;
    for (uint8_t o : orders_) {
      if (o < 128) highest = std::max(highest, o);
    }
    // At least 1, even if no entry is below 128, and at most 128, which still fits the byte.
    return static_cast<uint8_t>(highest + 1);
  }
  uint32_t SampleBytes() const {
    uint32_t total = 0;
    for (const auto& s : samples_) total += 2u * s.length_words;
    return total;
  }

  // The whole file with `tag` at 1080 (4 bytes).
  std::vector<uint8_t> Bytes(const char* tag = "0001") const {
    std::vector<uint8_t> out(1084, 0);
    std::memcpy(out.data(), "test module", 11);
    for (int i = 0; i < 31; ++i) {
      uint8_t* h = out.data() + 20 + 30 * i;
      const SampleSpec& s = samples_[i];
      h[22] = static_cast<uint8_t>(s.length_words >> 8);
      h[23] = static_cast<uint8_t>(s.length_words);
      h[24] = s.finetune;
      h[25] = s.volume;
      h[26] = static_cast<uint8_t>(s.repeat_start >> 8);
      h[27] = static_cast<uint8_t>(s.repeat_start);
      h[28] = static_cast<uint8_t>(s.repeat_length >> 8);
      h[29] = static_cast<uint8_t>(s.repeat_length);
    }
    out[950] = song_length_;
    out[951] = restart_;
    std::copy(orders_.begin(), orders_.end(), out.begin() + 952);
    std::memcpy(out.data() + 1080, tag, 4);

    // The orders alone decide how many patterns exist. A cell's pattern must be below that count,
    // or the loop writes outside the buffer.
    const uint32_t pattern_bytes = PatternCount() * channels_ * 256u;
    std::vector<uint8_t> patterns(pattern_bytes, 0);
    for (const Cell& c : cells_) {
      // With 4 channels, pattern 1, row 2, channel 3 lands at 1024 + 4 x (2 x 4 + 3) = 1068.
      uint8_t* p =
          patterns.data() + c.pattern * channels_ * 256u + 4u * (c.row * channels_ + c.channel);
      // The sample number is split over two bytes. Sample 17, period 428 (0x1AC), effect 0xF give
      // 0x11, 0xAC, 0x1F.
      p[0] = static_cast<uint8_t>((c.sample & 0x10) | (c.period >> 8));
      p[1] = static_cast<uint8_t>(c.period);
      p[2] = static_cast<uint8_t>((c.sample & 0x0F) << 4 | (c.effect & 0x0F));
      p[3] = c.param;
    }
    out.insert(out.end(), patterns.begin(), patterns.end());
    for (const auto& s : samples_) {
      // Each sample's ramp starts again at 0 and wraps at 256: byte 36 is 252, byte 37 is 3.
      for (uint32_t i = 0; i < 2u * s.length_words; ++i) {
        out.push_back(static_cast<uint8_t>((i * 7) & 0xFF));
      }
    }
    return out;
  }

 private:
  uint8_t channels_;
  std::array<SampleSpec, 31> samples_;
  uint8_t song_length_ = 1;
  // Past the default length of 1, so the loader finds no restart.
  uint8_t restart_ = 127;
  std::array<uint8_t, 128> orders_;
  std::vector<Cell> cells_;
};

}  // namespace replayer_test
