// Reading a fragmented MP4 as an encoder writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

namespace test_support {

// The file's top-level boxes, whole, hold a moof and after it its mdat: at least one fragment
// of the video can be read, however far the encoder got since. Only the boxes' headers are
// read, so a caller may ask often while the file grows.
inline bool HasWholeFragment(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const uint64_t length = static_cast<uint64_t>(in.tellg());
  bool moof = false;
  for (uint64_t at = 0; at + 8 <= length;) {
    unsigned char header[8];
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(reinterpret_cast<char*>(header), 8)) return false;
    const uint64_t size = (uint64_t{header[0]} << 24) | (uint64_t{header[1]} << 16) |
                          (uint64_t{header[2]} << 8) | header[3];
    const std::string type(reinterpret_cast<const char*>(header) + 4, 4);
    if (size < 8 || at + size > length) return false;
    if (type == "moof") moof = true;
    if (type == "mdat" && moof) return true;
    at += size;
  }
  return false;
}

}  // namespace test_support
