// Reading a fragmented MP4 as an encoder writes it, and finding that encoder among a
// recorder's child processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace test_support {

// The recorder's picture encoder: the process and the file it writes.
struct PictureEncoder {
  pid_t pid = 0;     // 0: `parent` has no such child (yet)
  std::string file;  // the output path, without the protocol prefix
};

// Looks through the children of `parent` (its main thread's, in /proc) for the one whose
// command line names picture.mp4.
inline PictureEncoder FindPictureEncoder(pid_t parent) {
  auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string id = std::to_string(parent);
  std::istringstream children(slurp("/proc/" + id + "/task/" + id + "/children"));
  PictureEncoder found;
  for (pid_t child; children >> child;) {
    std::istringstream args(slurp("/proc/" + std::to_string(child) + "/cmdline"));
    for (std::string arg; std::getline(args, arg, '\0');) {
      if (arg.find("picture.mp4") == std::string::npos) continue;
      found.pid = child;
      found.file = arg.substr(arg.find('/'));  // after the protocol prefix
    }
  }
  return found;
}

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

// Waits, up to two minutes, until the file holds a whole fragment; however slowly a loaded
// machine encodes, what comes after the wait comes after that fragment.
inline bool WaitForWholeFragment(const std::string& path) {
  for (int i = 0; i < 12000; ++i) {
    if (HasWholeFragment(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace test_support
