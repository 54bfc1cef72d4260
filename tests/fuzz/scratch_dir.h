// A private directory for one fuzzer process, under $TMPDIR (or the system's temporary folder),
// removed when the process exits.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

inline std::string MakeScratchDir(const char* label) {
  static std::string made;
  std::string pattern = std::filesystem::temp_directory_path().string() + "/" + label + "-XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  made = pattern;
  std::atexit([] { std::filesystem::remove_all(made); });
  return made;
}

}  // namespace fuzz
