// Reads a 16-bit PCM WAV file as the hosts write it: its rate, channels and samples. The
// chunks are walked, not assumed, so a header that lies about its sizes fails the read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct Wav {
  uint32_t rate_hz = 0;
  uint16_t channels = 0;
  std::vector<int16_t> samples;  // interleaved
};

// Adds a test failure that names the file and returns an empty Wav when it cannot be read.
Wav ReadWav(const std::string& path);

}  // namespace test_support
