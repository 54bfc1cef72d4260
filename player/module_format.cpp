#include "player/module_format.h"

namespace player {

const ModuleTag ModuleTagTable[kModuleTagCount] = {
    {{'0', '0', '0', '1'}, 4}, {{'0', '0', '0', '2'}, 4}, {{'0', '0', '0', '3'}, 4},
    {{'0', '0', '0', '4'}, 4}, {{'0', '0', '0', '5'}, 6}, {{'0', '0', '0', '6'}, 8},
    {{'0', '0', '0', '7'}, 8}, {{'0', '0', '0', '8'}, 8}, {{'0', '0', '0', '9'}, 8},
};

namespace {

constexpr uint16_t kTagOffset = 1080;
constexpr uint16_t kSampleHeadersOffset = 20;
constexpr uint8_t kSampleHeaderBytes = 30;
constexpr uint8_t kShortSampleCount = 15;

uint16_t BigEndian16(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] << 8 | at[1]);
}

// Cuts a sample to `held` bytes: its loop may not reach past the data that is there.
void CutSample(SampleInfo& sample, uint32_t held) {
  if (sample.length > held) sample.length = held;
  if (sample.loop_end > sample.length) sample.loop_end = sample.length;
  if (sample.loop_start >= sample.loop_end) sample.loop_start = sample.loop_end = 0;
}

}  // namespace

uint8_t LookUpModuleTag(const uint8_t tag[4]) {
  for (const ModuleTag& entry : ModuleTagTable) {
    if (tag[0] == static_cast<uint8_t>(entry.tag[0]) &&
        tag[1] == static_cast<uint8_t>(entry.tag[1]) &&
        tag[2] == static_cast<uint8_t>(entry.tag[2]) &&
        tag[3] == static_cast<uint8_t>(entry.tag[3])) {
      return entry.channels;
    }
  }
  return 0;
}

LoadError ReadModuleLayout(const uint8_t* header, uint32_t header_bytes, ModuleLayout& layout) {
  layout = ModuleLayout{};

  // 1. The tag decides the layout; a file too short to hold one has none.
  const uint8_t tagged_channels =
      header_bytes >= kModuleHeaderBytes ? LookUpModuleTag(header + kTagOffset) : 0;
  if (tagged_channels != 0) {
    layout.channels = tagged_channels;
    layout.sample_count = kMaxSamples;
    layout.body_offset = kModuleHeaderBytes;
  } else {
    layout.channels = 4;
    layout.sample_count = kShortSampleCount;
    layout.body_offset = kShortHeaderBytes;
  }
  if (header_bytes < layout.body_offset) return LoadError::kHeaderTooShort;

  // 2. Sample headers. Data offsets run on from one sample to the next, without gaps.
  uint32_t data_offset = 0;
  for (uint8_t i = 0; i < layout.sample_count; ++i) {
    const uint8_t* at = header + kSampleHeadersOffset + i * kSampleHeaderBytes;
    SampleInfo& sample = layout.samples[i];
    sample.data_offset = data_offset;
    sample.length = 2u * BigEndian16(at + 22);
    sample.finetune = at[24] & 0x0F;
    sample.volume = at[25] > 64 ? 64 : at[25];
    const uint32_t repeat_start = 2u * BigEndian16(at + 26);
    const uint32_t repeat_length = 2u * BigEndian16(at + 28);
    // A repeat length of 0 or 1 word means no loop; a loop never reaches past the sample.
    if (repeat_length > 2) {
      uint32_t loop_end = repeat_start + repeat_length;
      if (loop_end > sample.length) loop_end = sample.length;
      if (repeat_start < loop_end) {
        sample.loop_start = repeat_start;
        sample.loop_end = loop_end;
      }
    }
    data_offset += sample.length;
  }

  // 3. Song length, restart position, order table.
  const uint16_t song_at =
      static_cast<uint16_t>(kSampleHeadersOffset + layout.sample_count * kSampleHeaderBytes);
  layout.song_length = header[song_at] & 0x7F;  // modulo 128
  if (layout.song_length == 0) return LoadError::kSongLengthZero;
  const uint8_t restart = header[song_at + 1];
  layout.restart = restart > layout.song_length ? kNoRestart : restart;
  // A restart position equal to the song length points just past the end: the wrap to it
  // lands on position 0 (see Replayer), which keeps speed and tempo, so it is kept as given.

  // 4. Pattern count over all 128 entries; entries of 128 and up name no pattern.
  uint8_t highest = 0;
  for (uint16_t i = 0; i < kOrderEntries; ++i) {
    const uint8_t entry = header[song_at + 2 + i];
    layout.orders[i] = entry;
    if (entry < 128 && entry > highest) highest = entry;
  }
  layout.pattern_count = static_cast<uint8_t>(highest + 1);
  layout.pattern_bytes = static_cast<uint32_t>(layout.pattern_count) * layout.channels * 256u;

  // 5. The declared sample bytes; FitModuleToFile cuts them to the file.
  layout.sample_bytes = data_offset;
  return LoadError::kNone;
}

LoadError FitModuleToFile(ModuleLayout& layout, uint32_t body_bytes_held) {
  if (body_bytes_held < layout.pattern_bytes) return LoadError::kTooShortForPatterns;
  const uint32_t held = body_bytes_held - layout.pattern_bytes;
  if (held >= layout.sample_bytes) return LoadError::kNone;
  layout.sample_bytes = held;
  for (uint8_t i = 0; i < layout.sample_count; ++i) {
    SampleInfo& sample = layout.samples[i];
    CutSample(sample, sample.data_offset >= held ? 0 : held - sample.data_offset);
  }
  return LoadError::kNone;
}

LoadError LoadModuleLayout(const uint8_t* file, uint32_t file_bytes, ModuleLayout& layout) {
  const LoadError error = ReadModuleLayout(file, file_bytes, layout);
  if (error != LoadError::kNone) return error;
  return FitModuleToFile(layout, file_bytes - layout.body_offset);
}

}  // namespace player
