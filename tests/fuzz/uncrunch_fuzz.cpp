// The crunched screen decoder on any stream, into a panel-sized destination with guard
// cells on both sides that must keep their pattern.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "intro/setup/uncrunch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFF) return 0;
  constexpr uint16_t kCells = 10 * 80;
  constexpr size_t kGuard = 64;
  constexpr intro::TextCell kPattern = 0xA55A;
  std::vector<intro::TextCell> cells(kCells + 2 * kGuard, kPattern);
  std::vector<uint8_t> source(data, data + size);
  intro::UncrunchScreen(source.data(), static_cast<uint16_t>(size), cells.data() + kGuard, kCells);
  for (size_t i = 0; i < kGuard; ++i) {
    if (cells[i] != kPattern || cells[kGuard + kCells + i] != kPattern) std::abort();
  }
  return 0;
}
