#include "tests/support/wav_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace test_support {
namespace {

uint32_t Le32(const std::string& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

uint16_t Le16(const std::string& b, size_t at) {
  uint16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

}  // namespace

Wav ReadWav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in && !in.eof()) {
    ADD_FAILURE() << path << ": cannot be read";
    return {};
  }
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    ADD_FAILURE() << path << ": not a RIFF WAVE file";
    return {};
  }
  Wav wav;
  bool format = false;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const uint32_t size = Le32(bytes, at + 4);
    const size_t body = at + 8;
    if (size > bytes.size() - body) {
      ADD_FAILURE() << path << ": chunk " << id << " claims " << size << " bytes, "
                    << bytes.size() - body << " remain";
      return {};
    }
    if (id == "fmt " && size >= 16) {
      if (Le16(bytes, body) != 1 || Le16(bytes, body + 14) != 16) {
        ADD_FAILURE() << path << ": not 16-bit PCM";
        return {};
      }
      wav.channels = Le16(bytes, body + 2);
      wav.rate_hz = Le32(bytes, body + 4);
      format = true;
    } else if (id == "data") {
      if (!format) {
        ADD_FAILURE() << path << ": data before fmt";
        return {};
      }
      wav.samples.resize(size / 2);
      std::memcpy(wav.samples.data(), bytes.data() + body, wav.samples.size() * 2);
      return wav;
    }
    at = body + size + (size & 1);
  }
  ADD_FAILURE() << path << ": no data chunk";
  return {};
}

}  // namespace test_support
