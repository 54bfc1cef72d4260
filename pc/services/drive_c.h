// Drive C: one host directory, seen through DOS names.
//
// DOS names are case-insensitive 8.3 names; new files are stored upper case, and an existing
// host file matches whatever its case. Nothing outside the directory can be reached: ".."
// components, other drives and symbolic links are refused. A host file without write
// permission for its owner is a read-only DOS file.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

struct DosPath {
  uint16_t error =
      0;  // 0, or a DOS error code (2 file not found, 3 path not found, 5 access denied)
  std::string host_path;  // the file's host path, whether it exists or not
  bool exists = false;
  bool read_only = false;
};

class DriveC {
 public:
  // Uses `directory`, created with mode 0700 when it is not there. Returns false when it is
  // empty or cannot be made.
  bool Mount(const std::string& directory, uint64_t free_bytes);
  const std::string& root() const { return root_; }

  // Resolves a DOS path such as "c:\tmp.$$$" or "TMP.$$$".
  DosPath Resolve(const char* dos_path) const;

  // Space accounting: a write that grows files takes bytes; truncation and deletion give
  // them back. Returns how many of `wanted` bytes fit.
  uint64_t Reserve(uint64_t wanted);
  void Release(uint64_t bytes) { free_bytes_ += bytes; }
  uint64_t free_bytes() const { return free_bytes_; }

  // Checks one 8.3 name component and returns it upper case; empty when invalid.
  static std::string NormalizeComponent(const std::string& component);

 private:
  std::string root_;
  uint64_t free_bytes_ = 0;
};

}  // namespace pc
