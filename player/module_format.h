// The module layout and how the player reads it.
//
// A module file, by byte offset (16-bit values big-endian):
//
//   0      20        title (ignored)
//   20     31 x 30   sample headers 1..31          (15-sample layout: 15 x 30)
//   950    1         song length                   (470)
//   951    1         restart position              (471)
//   952    128       order table                   (472)
//   1080   4         tag, looked up in ModuleTagTable (none in the 15-sample layout)
//   1084   ...       patterns, 64 rows x channels x 4 bytes each   (600)
//   then             sample data, 8-bit signed, samples in order, no gaps
//
// Sample header (30 bytes): name 22, length in words 2, finetune 1 (low 4 bits), volume 1,
// repeat start in words 2, repeat length in words 2 (0 or 1: no loop).
//
// Cell (4 bytes): [0] bit 4 = sample bit 4, bits 3..0 = period bits 11..8; [1] period bits
// 7..0; [2] bits 7..4 = sample bits 3..0, bits 3..0 = effect; [3] effect parameter.
//
// Loading in a DOS player, which cannot ask a file for its size:
//   1. read the first kModuleHeaderBytes bytes (fewer when the file is shorter);
//   2. ReadModuleLayout(header, bytes read, layout); on failure the load fails;
//   3. take one block of layout.body_bytes() bytes; copy the header bytes from
//      layout.body_offset on (the 15-sample layout's first pattern bytes, already read) to the
//      block's start, then read the rest of the patterns and the samples in one sequence;
//   4. FitModuleToFile(layout, body bytes actually held); on failure the load fails.
// After that the data is trusted: every offset the replayer uses was checked here.
#pragma once

#include <cstdint>

namespace player {

constexpr uint16_t kModuleHeaderBytes = 1084;  // the 31-sample header with its tag
constexpr uint16_t kShortHeaderBytes = 600;    // the 15-sample header
constexpr uint8_t kMaxSamples = 31;
constexpr uint8_t kMaxChannels = 8;
constexpr uint8_t kRowsPerPattern = 64;
constexpr uint16_t kOrderEntries = 128;
constexpr uint8_t kCellBytes = 4;
constexpr uint8_t kNoRestart = 0xFF;  // restart position past the song length

struct ModuleTag {
  char tag[4];
  uint8_t channels;  // 4, 6 or 8
};
constexpr uint8_t kModuleTagCount = 9;
extern const ModuleTag ModuleTagTable[kModuleTagCount];

struct SampleInfo {
  uint32_t data_offset = 0;  // bytes from the start of the sample data
  uint32_t length = 0;       // bytes the file holds for this sample (after any cut)
  uint32_t loop_start = 0;   // bytes from the sample's start
  uint32_t loop_end = 0;     // bytes; 0 = the sample does not loop. Never past `length`.
  uint8_t finetune = 0;      // 0..15: 0..7 up, 8..15 down by 16 - value eighths of a semitone
  uint8_t volume = 0;        // default volume 0..64
};

struct ModuleLayout {
  // Layout
  uint8_t channels = 4;                       // 4, 6 or 8
  uint8_t sample_count = 31;                  // 31, or 15 for the tagless layout
  uint16_t body_offset = kModuleHeaderBytes;  // file offset of pattern 0: 1084 or 600

  // Song
  uint8_t song_length = 0;             // 1..127 order positions played
  uint8_t restart = kNoRestart;        // 0..song_length, or kNoRestart
  uint8_t orders[kOrderEntries] = {};  // pattern per position; 128 and up name no pattern
  uint8_t pattern_count = 0;           // 1..128

  // Sizes in bytes, from body_offset on
  uint32_t pattern_bytes = 0;  // pattern_count x channels x 256
  uint32_t sample_bytes = 0;   // sum of the sample lengths; cut to the file by FitModuleToFile

  SampleInfo samples[kMaxSamples];  // 1..31 as [0..30]; unused ones are empty

  uint32_t body_bytes() const { return pattern_bytes + sample_bytes; }
  uint16_t row_bytes() const { return static_cast<uint16_t>(channels * kCellBytes); }
  uint16_t pattern_stride() const { return static_cast<uint16_t>(row_bytes() * kRowsPerPattern); }
};

enum class LoadError : uint8_t {
  kNone = 0,
  kHeaderTooShort,       // fewer bytes than the layout's header
  kSongLengthZero,       // song length mod 128 is 0
  kTooShortForPatterns,  // the file ends inside the patterns
};

// Steps 1..5 of the load from the file's first bytes: layout, sample headers, song, sizes.
// `header_bytes` is how many bytes `header` holds (up to kModuleHeaderBytes are looked at).
// The sample bytes are the full declared sum until FitModuleToFile cuts them.
LoadError ReadModuleLayout(const uint8_t* header, uint32_t header_bytes, ModuleLayout& layout);

// Cuts the sample bytes to the `body_bytes_held` bytes that the file holds from body_offset
// on; a sample past the cut ends where the file ends (loops clamped). Fails when the file
// does not hold all pattern bytes.
LoadError FitModuleToFile(ModuleLayout& layout, uint32_t body_bytes_held);

// Both steps over a whole file in memory (tools and tests).
LoadError LoadModuleLayout(const uint8_t* file, uint32_t file_bytes, ModuleLayout& layout);

// The 4 bytes at offset 1080 looked up in ModuleTagTable: the channel count, 0 if no match.
uint8_t LookUpModuleTag(const uint8_t tag[4]);

}  // namespace player
