// The show end to end: the intro runs in the headless host as a separate process, and
// snapshots of display memory at chosen frames are compared with the logo, the font and
// the text, frame for frame.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "intro/show/show_data.h"
#include "intro/show/typewriter.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_file.h"

namespace {

using namespace intro;

using test_support::Field;
using test_support::Slurp;

// The keys that take the intro from the prompt into the show without sound. This is the only
// place that knows the setup phase; everything after is measured from the show's own start.
// Space (which the menu ignores) and the last key are held for a long time: the BIOS takes
// their presses before the show, and their releases (0xB9, 0x9C) reach the keyboard
// controller only while the first page stands, where they must not end the show. Until then
// the controller holds no unread byte, so a key pressed for the show is the next byte read.
const std::string kReachShow = "20:down 30:down 40:down 45:space+700 50:enter+600";  // "No Sound"

constexpr int kPassFrames = 2926;  // one pass through the stored text
constexpr int kMaxFrames = 6000;   // a hanging show ends the run with 124

// Runs qvx-intro --headless with `args` in a fresh directory; returns the exit code.
int RunIntro(const std::string& dir, const std::string& args, int max_frames = kMaxFrames) {
  std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
  // A host that never ends fails the test instead of hanging it.
  const std::string command = "timeout 120 " + std::string(QVX_INTRO_BINARY) +
                              " --headless --card none --max-frames " + std::to_string(max_frames) +
                              " " + args + " >" + dir + "/host.log 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Where the show starts, from the trace of a run that only reaches it.
struct ShowStart {
  long long mode_frame = -1;  // frame count when mode 13h was set
  long long mode_ns = 0;
  long long palette_frame = -1;  // frame count when the palette burst began
  long long palette_ns = 0;
  bool misc_output_before_palette = false;
};

ShowStart FindShowStart(const std::string& trace_path) {
  ShowStart s;
  std::istringstream trace(Slurp(trace_path));
  for (std::string line; std::getline(trace, line);) {
    const std::string ev = Field(line, "ev");
    if (s.mode_frame < 0) {
      if (ev == "int" && Field(line, "int") == "10" && Field(line, "ah") == "00" &&
          Field(line, "al") == "13") {
        s.mode_frame = std::stoll(Field(line, "frame"));
        s.mode_ns = std::stoll(Field(line, "t_ns"));
      }
      continue;
    }
    if (ev == "out" && Field(line, "port") == "3C2" && Field(line, "value") == "E3") {
      s.misc_output_before_palette = true;
    }
    if (ev == "out" && Field(line, "port") == "3C9") {
      s.palette_frame = std::stoll(Field(line, "frame"));
      s.palette_ns = std::stoll(Field(line, "t_ns"));
      break;
    }
  }
  return s;
}

// The frame count when the program last set text mode 03h, -1 if it never did.
long long TextModeFrame(const std::string& trace_path) {
  long long frame = -1;
  std::istringstream trace(Slurp(trace_path));
  for (std::string line; std::getline(trace, line);) {
    if (Field(line, "ev") == "int" && Field(line, "int") == "10" && Field(line, "ah") == "00" &&
        Field(line, "al") == "03") {
      frame = std::stoll(Field(line, "frame"));
    }
  }
  return frame;
}

// ---------------------------------------------------------------------------------------------
// What the screen should hold
// ---------------------------------------------------------------------------------------------

// The pages of the stored text, as typed.
std::vector<std::string> Pages() {
  std::vector<std::string> pages(1);
  for (const uint8_t* p = ShowText; *p; ++p) {
    if (*p == kTextPause) {
      pages.emplace_back();
      // Skip the blank page and its home code.
      while (*p != kTextHomeCode) ++p;
      continue;
    }
    pages.back() += static_cast<char>(*p);
  }
  pages.pop_back();
  return pages;
}

enum class Check {
  kBlack,     // all 64,000 pixels colour 0
  kReveal,    // the bottom `count` logo rows, nothing else
  kTyped,     // the whole logo; page `page` typed up to `count` cells, the rest blank
  kErased,    // the whole logo; page `page` with its first `count` cells blanked again
  kWiped,     // rows 0..count-1 black, the rest of the logo there; page `page` as typed
  kTextMode,  // the show is over: text mode was set before this frame's retrace
};

struct Expect {
  long long frame;  // relative to the show's first logo frame
  Check check;
  int page = 0;  // 1..4, 0 for none
  int count = 0;
  int typed = -1;  // kWiped: cells of the page still shown, -1 for all
};

struct Snapshot {
  std::string vram;
  std::string state;
};

std::string Describe(const Expect& e) {
  static const char* names[] = {"black", "reveal", "typed", "erased", "wiped", "text mode"};
  return "frame first-logo+" + std::to_string(e.frame) + ": " + names[static_cast<int>(e.check)] +
         " page " + std::to_string(e.page) + " count " + std::to_string(e.count);
}

// The expected 320 x 200 picture for a check, or an empty string for the text mode check.
std::string ExpectedPicture(const Expect& e, const std::vector<std::string>& pages) {
  std::string screen(64000, '\0');
  const uint8_t* logo = ShowAssets + kShowLogoOffset;
  int first_logo_row = 0;
  if (e.check == Check::kBlack) return screen;
  if (e.check == Check::kReveal) first_logo_row = 156 - e.count;
  if (e.check == Check::kWiped) first_logo_row = e.count;
  for (int row = first_logo_row; row < 156; ++row) {
    for (int x = 0; x < 320; ++x) screen[row * 320 + x] = static_cast<char>(logo[row * 320 + x]);
  }
  if (e.page == 0) return screen;
  const std::string& page = pages[e.page - 1];
  for (int cell = 0; cell < static_cast<int>(page.size()); ++cell) {
    bool shown = true;
    if (e.check == Check::kTyped) shown = cell < e.count;
    if (e.check == Check::kErased) shown = cell >= e.count;
    if (e.check == Check::kWiped && e.typed >= 0) shown = cell < e.typed;
    if (!shown) continue;
    const uint8_t* glyph =
        ShowAssets + kShowFontOffset + 64 * GlyphFor(static_cast<uint8_t>(page[cell]));
    const int top = 156 + 9 * (cell / 39), left = 8 * (cell % 39);
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c)
        screen[(top + r) * 320 + left + c] = static_cast<char>(glyph[r * 8 + c]);
    }
  }
  return screen;
}

// Reports the first few differing pixels rather than 64,000 lines.
void ComparePicture(const std::string& expected, const std::string& vram, const std::string& what) {
  ASSERT_GE(vram.size(), 64000u) << what << ": no snapshot";
  int shown = 0, differing = 0;
  std::string report;
  for (int i = 0; i < 64000; ++i) {
    if (expected[i] == vram[i]) continue;
    ++differing;
    if (shown++ < 5) {
      report += " (x " + std::to_string(i % 320) + ", row " + std::to_string(i / 320) +
                ": expected " + std::to_string(static_cast<uint8_t>(expected[i])) + ", got " +
                std::to_string(static_cast<uint8_t>(vram[i])) + ")";
    }
  }
  EXPECT_EQ(differing, 0) << what << report;
}

// Runs the show with `show_keys` (frames relative to the first logo frame) and checks each
// expectation at its frame.
void RunAndCheck(const std::string& dir, long long first_logo_frame, const std::string& show_keys,
                 const std::vector<Expect>& table) {
  std::string args = "--keys \"" + kReachShow;
  std::istringstream keys(show_keys);
  for (std::string key; keys >> key;) {
    const size_t colon = key.find(':');
    args += " " + std::to_string(first_logo_frame + std::stoll(key.substr(0, colon))) +
            key.substr(colon);
  }
  args += "\"";
  args += " --trace " + dir + "/trace.jsonl";
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].check == Check::kTextMode) continue;  // the program has ended by then
    args += " --snapshot " + std::to_string(first_logo_frame + table[i].frame) + ":" + dir + "/s" +
            std::to_string(i);
  }
  ASSERT_EQ(RunIntro(dir, args), 0) << Slurp(dir + "/host.log");
  const std::vector<std::string> pages = Pages();
  for (size_t i = 0; i < table.size(); ++i) {
    const Expect& e = table[i];
    if (e.check == Check::kTextMode) {
      EXPECT_EQ(TextModeFrame(dir + "/trace.jsonl"), first_logo_frame + e.frame - 1) << Describe(e);
      continue;
    }
    const std::string snap = dir + "/s" + std::to_string(i);
    const std::string state = Slurp(snap + "/state.json");
    EXPECT_NE(state.find("\"vga_mode\": \"13h\""), std::string::npos) << Describe(e) << "\n"
                                                                      << state;
    ComparePicture(ExpectedPicture(e, pages), Slurp(snap + "/vram.bin"), Describe(e));
    // From the first logo frame on, the DAC holds the show's palette, loaded once.
    if (e.frame >= 0) {
      EXPECT_EQ(
          Slurp(snap + "/dac.bin"),
          std::string(reinterpret_cast<const char*>(ShowAssets) + kPaletteOffset, kPaletteBytes))
          << Describe(e);
    }
  }
}

TEST(ShowEndToEnd, RevealTypewriterAndWipeFrameByFrame) {
  const test_support::TempDir temp("qvx-show-e2e");
  const std::string& dir = temp.path();

  // Where the show begins: mode 13h, then Miscellaneous Output, the wait and the palette.
  ASSERT_EQ(RunIntro(dir + "/start",
                     "--keys \"" + kReachShow + "\" --trace " + dir + "/start/trace.jsonl", 1000),
            124)
      << "the show must still be running when the frame limit comes";
  const ShowStart start = FindShowStart(dir + "/start/trace.jsonl");
  ASSERT_GE(start.mode_frame, 0) << "no switch to mode 13h in the trace";
  ASSERT_GE(start.palette_frame, 0) << "no palette load in the trace";
  EXPECT_TRUE(start.misc_output_before_palette);
  EXPECT_GE(start.palette_ns - start.mode_ns, 131'072'000)
      << "the monitor gets 131,072 us before any colour";
  // Row 155 is copied right after the palette burst and shows at the next retrace.
  const long long first_logo = start.palette_frame + 1;
  const long long t0 = 156;  // the frame of the first typed character, relative to first_logo
  const long long blackout = start.mode_frame + 1 - first_logo;

  // Esc pressed during the last reveal frame: the first character is typed, then the key test
  // ends the show; the wipe takes 200 frames and text mode follows at once.
  RunAndCheck(dir + "/esc", first_logo, std::to_string(t0 - 1) + ":esc",
              {
                  {blackout, Check::kBlack},
                  {-1, Check::kBlack},
                  {0, Check::kReveal, 0, 1},
                  {1, Check::kReveal, 0, 2},
                  {100, Check::kReveal, 0, 101},
                  {155, Check::kReveal, 0, 156},
                  {t0, Check::kTyped, 1, 1},
                  {t0 + 1, Check::kWiped, 1, 1, 1},  // the second character is never typed
                  {t0 + 100, Check::kWiped, 1, 100, 1},
                  {t0 + 156, Check::kWiped, 1, 156, 1},
                  {t0 + 200, Check::kBlack},
                  {t0 + 201, Check::kTextMode},
              });

  // A whole pass and the start of the next: pages of 5, 5, 3 and 4 lines, pauses of 400
  // frames, the blank pages typed from home. The held 'a', its release and the release of
  // the start key in the first pause change nothing; Space in the second pass's first pause
  // ends the show at the next pause step.
  const long long p2 = t0 + 790, p3 = t0 + 1580, p4 = t0 + 2214, pass2 = t0 + kPassFrames;
  const long long space = pass2 + 195 + 150;
  RunAndCheck(dir + "/pass", first_logo,
              std::to_string(t0 + 100) + ":a+30 " + std::to_string(space) + ":space",
              {
                  {t0 + 1, Check::kTyped, 1, 2},
                  {t0 + 194, Check::kTyped, 1, 195},  // cursor now below the picture
                  {t0 + 594, Check::kTyped, 1, 195},  // the 400th pause frame
                  {t0 + 595, Check::kErased, 1, 1},   // the blank page starts at home
                  {t0 + 789, Check::kErased, 1, 195},
                  {p2, Check::kTyped, 2, 1},
                  {p2 + 194, Check::kTyped, 2, 195},
                  {p2 + 789, Check::kErased, 2, 195},
                  {p3, Check::kTyped, 3, 1},
                  {p3 + 116, Check::kTyped, 3, 117},
                  {p3 + 516, Check::kTyped, 3, 117},
                  {p3 + 517, Check::kErased, 3, 1},  // home again after a three-line page
                  {p3 + 633, Check::kErased, 3, 117},
                  {p4, Check::kTyped, 4, 1},
                  {p4 + 155, Check::kTyped, 4, 156},
                  {p4 + 555, Check::kTyped, 4, 156},
                  {p4 + 556, Check::kErased, 4, 1},
                  {pass2 - 1, Check::kErased, 4, 156},
                  {pass2, Check::kTyped, 1, 1},  // the closing 0 costs no frame
                  {pass2 + 194, Check::kTyped, 1, 195},
                  {space, Check::kTyped, 1, 195},
                  {space + 1, Check::kWiped, 1, 1},
                  {space + 200, Check::kBlack},
                  {space + 201, Check::kTextMode},
              });
}

}  // namespace
