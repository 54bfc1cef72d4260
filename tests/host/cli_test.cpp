// The qvx-intro command line, run as a user runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct Result {
  int code;
  std::string out;
};

// `err` names where stderr goes. A run that would never end is killed after a minute, so that
// a fault shows as a failure rather than a hang.
Result RunIntro(const std::string& args, const std::string& err = "/dev/null") {
  const std::string command =
      "timeout -s KILL 60 " + std::string(QVX_INTRO_BINARY) + " " + args + " 2>" + err;
  std::FILE* p = popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class Cli : public testing::Test {
 protected:
  std::string Headless(const std::string& more) {
    return "--headless --drive-c " + dir_ + "/c " + more;
  }
  test_support::TempDir temp_{"qvx-cli"};
  std::string dir_ = temp_.path();
};

TEST_F(Cli, ExitCodesForBadOptionsFrameLimitsAndTheProgram) {
  struct Case {
    std::string args;
    int code;
  };
  const Case cases[] = {
      {"--no-such-option", 2},
      {"--cpu 68000", 2},
      {Headless("--keys nonsense"), 2},
      {Headless("--card adlib"), 2},
      {Headless("--max-frames 30"), 124},
      {Headless("--keys 20:esc"), 0},
      {Headless("--cpu 286 --max-frames 50"), 255},
      {"--help", 0},
      {"--version", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(RunIntro(c.args).code, c.code) << c.args;
}

TEST_F(Cli, EchoesTheProgramsOutputAsUtf8UnlessRedirected) {
  const Result echoed = RunIntro(Headless("--cpu 8086 --max-frames 50"));
  EXPECT_EQ(echoed.out, "\aFATAL ERROR: Sorry, 386 required for this realise...\n");
  const Result redirected =
      RunIntro(Headless("--cpu 8086 --max-frames 50 --stdout " + dir_ + "/out.txt"));
  EXPECT_EQ(redirected.out, "");
  std::ifstream in(dir_ + "/out.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "\aFATAL ERROR: Sorry, 386 required for this realise...\r\n");
}

// Nothing but the key script, the autoplay or a frame limit ends a headless run: without them
// it is refused, and once the script is spent a run that could only go on for ever is stopped.
// A frame limit is kept to its frame, past both of those stops.
TEST_F(Cli, RunsThatCouldNeverEndAreRefusedOrStoppedAndLimitsAreKept) {
  const struct {
    std::string args;
    int code;
    std::string says;       // in the one line on stderr
    std::string last_shot;  // a screenshot that must exist: the run got that far
  } kCases[] = {
      {"", 2, "add --autoplay, --keys SCRIPT", ""},
      {"--keys 5:down", 4, "waits for a key in the menu (frame 12)", ""},
      {"--keys 5:down --screenshot 500:" + dir_ + "/late.png", 4, "(frame 501)", "late.png"},
      {"--keys 20:enter", 4, "typed its text twice", ""},
      {"--keys 5:down --max-frames 3000 --screenshot 2999:" + dir_ + "/menu.png", 124, "",
       "menu.png"},
      {"--keys 20:enter --max-frames 9000 --screenshot 8999:" + dir_ + "/show.png", 124, "",
       "show.png"},
  };
  for (const auto& c : kCases) {
    const std::string err = dir_ + "/err.txt";
    EXPECT_EQ(RunIntro(Headless(c.args), err).code, c.code) << c.args;
    // The host's own lines (a sanitizer build adds warnings of its own).
    std::ifstream in(err);
    std::string said, line;
    while (std::getline(in, line)) {
      if (line.rfind("qvx-intro: ", 0) == 0) said += line + "\n";
    }
    if (c.says.empty()) {
      EXPECT_EQ(said, "") << c.args;
    } else {
      EXPECT_NE(said.find(c.says), std::string::npos) << c.args << "\n" << said;
      EXPECT_EQ(said.find('\n'), said.size() - 1) << c.args << "\n" << said;
    }
    if (!c.last_shot.empty()) EXPECT_TRUE(fs::exists(dir_ + "/" + c.last_shot)) << c.args;
  }
}

TEST_F(Cli, SnapshotHoldsMemoryPaletteScreenAndState) {
  ASSERT_EQ(RunIntro(Headless("--keys 20:esc --snapshot 15:" + dir_ + "/snap")).code, 0);
  const std::string s = dir_ + "/snap/";
  EXPECT_EQ(fs::file_size(s + "text.bin"), 4000u);
  EXPECT_EQ(fs::file_size(s + "vram.bin"), 65536u);
  EXPECT_EQ(fs::file_size(s + "dac.bin"), 768u);
  EXPECT_GT(fs::file_size(s + "screen.png"), 1000u);
  std::ifstream in(s + "state.json");
  const std::string state((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(state.find("\"frame\": 15"), std::string::npos) << state;
  EXPECT_NE(state.find("\"vga_mode\": \"text\""), std::string::npos);
  // The cursor is hidden at the CRTC while the BIOS keeps its shape.
  EXPECT_NE(state.find("\"disabled\": true"), std::string::npos);
  EXPECT_NE(state.find("\"start_line\": 6, \"end_line\": 7"), std::string::npos);
  EXPECT_NE(state.find("\"running\": true"), std::string::npos);
  // The panel's top row has rolled in by frame 15: the text page shows a frame corner.
  std::ifstream text(s + "text.bin", std::ios::binary);
  const std::string page((std::istreambuf_iterator<char>(text)), {});
  EXPECT_EQ(static_cast<uint8_t>(page[15 * 160]), 0xDC);
  EXPECT_EQ(static_cast<uint8_t>(page[15 * 160 + 1]), 0x0B);
}

}  // namespace
