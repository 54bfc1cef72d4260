#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace test_support {

TempDir::TempDir(std::string_view label) {
  // $TMPDIR when it is set, else the system's temporary folder.
  std::error_code no_folder;
  std::string pattern = std::filesystem::temp_directory_path(no_folder).string();
  if (no_folder) {
    ADD_FAILURE() << "no temporary folder: " << no_folder.message();
    return;
  }
  pattern += "/" + std::string(label) + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary directory from " << pattern << ": "
                  << std::strerror(errno);
    return;
  }
  path_ = buffer.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace test_support
