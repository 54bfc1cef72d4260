// Reading a fragmented MP4 as an encoder writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace test_support {

// The file's top-level boxes, whole, hold a moof and after it its mdat: at least one fragment
// of the video can be read, however far the encoder got since.
inline bool HasWholeFragment(const std::string& mp4) {
  bool moof = false;
  for (size_t at = 0; at + 8 <= mp4.size();) {
    const auto byte = [&](size_t i) { return size_t{static_cast<uint8_t>(mp4[at + i])}; };
    const size_t size = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
    const std::string type = mp4.substr(at + 4, 4);
    if (size < 8 || at + size > mp4.size()) return false;
    if (type == "moof") moof = true;
    if (type == "mdat" && moof) return true;
    at += size;
  }
  return false;
}

}  // namespace test_support
