// The README's table of exit codes against host/exit_codes.h: a code added, changed or
// dropped on one side only fails here.
#include <gtest/gtest.h>

#include <cstdio>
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

// The manual page's EXIT STATUS: a ".B CODE" for each of the host's codes, as the README has.
TEST(ExitCodes, TheManualPageListsTheHostsCodesAsTheReadmeDoes) {
  std::FILE* man = popen((std::string(QVX_INTRO_BINARY) + " --help-man").c_str(), "r");
  ASSERT_NE(man, nullptr);
  std::string page;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, man)) > 0;) page.append(buffer, n);
  pclose(man);
  std::istringstream lines(page.substr(page.find(".SH EXIT STATUS")));
  std::string line;
  std::getline(lines, line);
  std::set<std::string> codes = {"0", "255"};  // named in the section's first sentence
  while (std::getline(lines, line) && line.rfind(".SH", 0) != 0) {
    if (line.rfind(".B ", 0) == 0) codes.insert(line.substr(3));
  }
  EXPECT_EQ(codes, ReadmeCodes());
}

}  // namespace
