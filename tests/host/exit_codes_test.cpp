// The README's table of exit codes against host/exit_codes.h: a code added, changed or
// dropped on one side only fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "host/exit_codes.h"

namespace {

// The first column of the table after "The host exits with".
std::set<std::string> ReadmeCodes() {
  std::ifstream in(std::string(QVX_SOURCE_DIR) + "/README.md");
  std::string line;
  while (std::getline(in, line) && line.find("The host exits with") == std::string::npos) {
  }
  std::set<std::string> codes;
  bool in_table = false;
  while (std::getline(in, line)) {
    if (line.rfind("|", 0) != 0) {
      if (in_table) break;
      continue;
    }
    in_table = true;
    const size_t end = line.find('|', 1);
    std::string code = line.substr(1, end - 1);
    code.erase(0, code.find_first_not_of(' '));
    code.erase(code.find_last_not_of(' ') + 1);
    if (code != "code" && code.find_first_not_of("-") != std::string::npos) codes.insert(code);
  }
  return codes;
}

TEST(ExitCodes, TheReadmeTableListsExactlyTheHostsCodesAndTheProgramsOwn) {
  std::set<std::string> expected = {"0", "255"};  // the program's: the show's end, fatal error
  for (int code : host::kHostExitCodes) {
    expected.insert(code == host::kExitSignalBase ? std::to_string(code) + " + N"
                                                  : std::to_string(code));
  }
  EXPECT_EQ(ReadmeCodes(), expected);
}

}  // namespace
