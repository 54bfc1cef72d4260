// showassets refuses faulty sources, so a fault fails the build instead of reaching the show.
// Each case is the real font, text and logo with one fault put in.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

const std::string kSourceDir = std::string(QVX_SOURCE_DIR) + "/assets/show/";

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Spit(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Replaces the first `from` after `after` with `to`.
std::string Edit(std::string text, const std::string& after, const std::string& from,
                 const std::string& to) {
  const size_t anchor = text.find(after);
  EXPECT_NE(anchor, std::string::npos) << after;
  const size_t at = text.find(from, anchor);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

struct ToolResult {
  int exit_code;
  std::string message;
};

ToolResult RunShowAssets(const std::string& font, const std::string& text,
                         const std::string& logo) {
  const test_support::TempDir temp("qvx-showassets");
  const std::string dir = temp.path() + "/";
  Spit(dir + "font.txt", font);
  Spit(dir + "text.txt", text);
  Spit(dir + "logo.bin", logo);
  const std::string command = std::string(QVX_SHOWASSETS_BINARY) + " --font " + dir +
                              "font.txt --text " + dir + "text.txt --logo " + dir +
                              "logo.bin --assets " + dir + "out.bin 2>" + dir + "err.txt";
  const int status = std::system(command.c_str());
  ToolResult run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir + "err.txt")};
  return run;
}

TEST(ShowAssetsTool, RefusesEachFaultWithItsReason) {
  const std::string font = Slurp(kSourceDir + "font.txt");
  const std::string text = Slurp(kSourceDir + "text.txt");
  std::string logo(320 * 156, '\0');
  logo[100 * 320 + 100] = 4;

  const std::string line1 = "|=-=-=-=  qVx proudly presents:  =-=-=-=|";
  ASSERT_NE(text.find(line1), std::string::npos) << "the fixtures edit the first line of page 1";
  struct Case {
    const char* name;
    std::string font, text, logo;
    const char* reason;
  };
  const Case cases[] = {
      {"the sources as they are", font, text, logo, nullptr},
      {"a line of 38", font, Edit(text, line1, "  =-=-=-=|", " =-=-=-=|"), logo, "39 characters"},
      {"a digit zero", font, Edit(text, line1, "qVx", "q0x"), logo, "no glyph for '0'"},
      {"an at sign", font, Edit(text, line1, "qVx", "q@x"), logo, "no glyph for '@'"},
      {"a tab", font, Edit(text, line1, "qVx", "q\tx"), logo, "no glyph"},
      {"a sixth line", font, Edit(text, line1, line1, line1 + "\n" + line1), logo, "five lines"},
      {"ink in the gap column", Edit(font, "glyph 33 0x41 A", "..##....", "..##...#"), text, logo,
       "column 8"},
      {"a descender on A",
       Edit(font, "glyph 33 0x41 A", "##..##..\n........\n", "##..##..\n#.......\n"), text, logo,
       "row 8"},
      {"a picture for glyph 95", Edit(font, "glyph 95", "........", "..##...."), text, logo,
       "glyph 95 must be blank"},
      {"a colour above 4", font, text, std::string(logo).replace(9000, 1, "\x05"),
       "colour above 4"},
      {"a lit bar field", font, text, std::string(logo).replace(2 * 320 + 300, 1, "\x01"),
       "bar field"},
      {"a short logo", font, text, logo.substr(1), "49,920 bytes"},
  };
  for (const Case& c : cases) {
    const ToolResult run = RunShowAssets(c.font, c.text, c.logo);
    if (!c.reason) {
      EXPECT_EQ(run.exit_code, 0) << c.name << ": " << run.message;
      continue;
    }
    EXPECT_EQ(run.exit_code, 1) << c.name;
    EXPECT_NE(run.message.find(c.reason), std::string::npos) << c.name << ": " << run.message;
  }
}

}  // namespace
