// Reading the generated ModuleImage and walking its cells.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace module_test {

constexpr size_t kPatternsAt = 1084;
constexpr size_t kPatternBytes = 1024;  // 64 rows x 4 channels x 4 bytes
constexpr int kPatternCount = 8;
constexpr size_t kSamplesAt = kPatternsAt + kPatternCount * kPatternBytes;  // 9276

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<uint8_t> ModuleImageBytes() {
  return ReadFile(QVX_BINARY_DIR "/generated/module_image.bin");
}

inline uint16_t Word(const std::vector<uint8_t>& m, size_t at) {
  return static_cast<uint16_t>(m[at] << 8 | m[at + 1]);
}

struct Cell {
  int pattern, row, channel;
  int sample;  // 0..31
  int period;  // 0 = no note
  int effect;  // 0..15
  int param;   // 0..255
};

inline Cell CellAt(const std::vector<uint8_t>& m, int pattern, int row, int channel) {
  const uint8_t* c = &m[kPatternsAt + pattern * kPatternBytes + 4 * (row * 4 + channel)];
  return {pattern,     row, channel, (c[0] & 0xF0) | (c[2] >> 4), (c[0] & 0x0F) << 8 | c[1],
          c[2] & 0x0F, c[3]};
}

inline std::vector<Cell> AllCells(const std::vector<uint8_t>& m) {
  std::vector<Cell> cells;
  for (int p = 0; p < kPatternCount; ++p)
    for (int r = 0; r < 64; ++r)
      for (int k = 0; k < 4; ++k) cells.push_back(CellAt(m, p, r, k));
  return cells;
}

}  // namespace module_test
