// Drive C: one host directory, seen through DOS names.
//
// DOS names are case-insensitive 8.3 names; new files are stored upper case, and an existing
// host file matches whatever its case. Nothing outside the directory can be reached: ".."
// components, other drives, symbolic links and files with more than one hard link are refused,
// and Open checks again what it opened. A host file without write permission for its owner is
// a read-only DOS file. One machine at a time owns the directory: Mount takes an exclusive
// lock on it for the machine's life.
#pragma once

#include <cstdint>
#include <string>

#include "pc/profile.h"

namespace pc {

// Makes `path` and its missing parents as folders with `mode` (new ones only); false when that
// fails or `path` ends up no folder.
bool MakeDirectories(const std::string& path, unsigned mode);

struct DosPath {
  uint16_t error =
      0;  // 0, or a DOS error code (2 file not found, 3 path not found, 5 access denied)
  std::string host_path;  // the file's host path, whether it exists or not
  bool exists = false;
  bool read_only = false;
};

class DriveC {
 public:
  DriveC() = default;
  ~DriveC();
  DriveC(const DriveC&) = delete;
  DriveC& operator=(const DriveC&) = delete;

  // Uses `directory`, created with mode 0700 when it is not there, and locks it. Returns
  // false, saying why in `error`, when it is empty, cannot be made or another machine holds
  // it (then in_use() is true).
  bool Mount(const std::string& directory, uint64_t free_bytes, std::string* error = nullptr);
  const std::string& root() const { return root_; }
  bool in_use() const { return in_use_; }

  // Resolves a DOS path such as "c:\tmp.$$$" or "TMP.$$$".
  DosPath Resolve(const char* dos_path) const;

  // Opens a resolved file: `flags` as for open(2) (O_CREAT allowed; truncation is asked with
  // `truncate`, done only once the opened file passed the checks). Refuses, with -1, what is
  // no longer a plain file with one link when it is opened, so that nothing planted between
  // Resolve and Open is written through.
  int Open(const DosPath& path, int flags, unsigned mode, bool truncate) const;

  // Space accounting: a write that grows files takes bytes; truncation and deletion give
  // them back. Returns how many of `wanted` bytes fit.
  uint64_t Reserve(uint64_t wanted);
  void Release(uint64_t bytes) {
    free_bytes_ = bytes > kMaxDiskFreeBytes - free_bytes_ ? kMaxDiskFreeBytes : free_bytes_ + bytes;
  }
  uint64_t free_bytes() const { return free_bytes_; }

  // Checks one 8.3 name component and returns it upper case; empty when invalid.
  static std::string NormalizeComponent(const std::string& component);

 private:
  friend class Machine;  // keeps and puts back the state (pc/machine_state.cpp)
  std::string root_;
  uint64_t free_bytes_ = 0;
  int lock_fd_ = -1;
  bool in_use_ = false;
};

}  // namespace pc
