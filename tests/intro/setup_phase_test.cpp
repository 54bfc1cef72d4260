// The setup phase on its own, run as a program on the virtual PC: roll-in, menu, roll-out and
// slide, with keys from the keyboard and every frame recorded. The program's return code is
// the menu's outcome, so each entry's SoundChoice can be seen.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/key_script.h"
#include "intro/setup/setup.h"
#include "pc/machine.h"
#include "platform/image.h"
#include "platform/platform.h"
#include "tests/intro/text_page.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace intro;

using namespace setup_test;

void SetupPhaseProgram() {
  RollInPanel();
  const SoundChoice choice = RunSoundMenu();
  RollOutPanel();
  SlideScreenAway();
  platform::Terminate(choice);
}

const platform::ProgramImage kSetupPhaseImage{
    .name = "SETUP",
    .image_paragraphs = 0x1000,
    .max_alloc_paragraphs = 0xFFFF,
    .entry = SetupPhaseProgram,
};

constexpr uint8_t kStartRow = 12, kStartColumn = 7;

struct PhaseRun {
  std::vector<FrameRecord> frames;  // index = frame number, 0 = program start
  int exit_code = -1;
  uint64_t exit_frame = 0;  // the last retrace before the program ended
  bool ended = false;
};

class PhaseRecorder : public pc::MachineObserver {
 public:
  PhaseRecorder(host::KeyScript keys, PhaseRun* run) : keys_(std::move(keys)), run_(run) {}
  void OnRetrace(pc::Machine& m, uint64_t frame) override {
    while (next_ < keys_.events.size() && keys_.events[next_].frame <= frame) {
      const host::KeyEvent& e = keys_.events[next_++];
      e.release ? m.ReleaseKey(e.key) : m.PressKey(e.key);
    }
    // After the program's end the shell's prompt is on the page; that is not the phase's.
    if (!m.program_ended()) run_->frames.push_back(Record(m, frame));
  }
  void OnProgramExit(pc::Machine& m, int code) override {
    run_->ended = true;
    run_->exit_code = code;
    run_->exit_frame = m.frame();
  }

 private:
  host::KeyScript keys_;
  size_t next_ = 0;
  PhaseRun* run_;
};

PhaseRun RunSetupPhase(const std::string& keys, uint64_t max_frames = 400) {
  PhaseRun run;
  host::KeyScript script;
  std::string error;
  EXPECT_TRUE(host::ParseKeyScript(keys, &script, &error)) << error;
  // A drive of its own: parallel runs cannot share one, since a machine locks its drive.
  const test_support::TempDir drive("qvx-setup");
  pc::MachineProfile profile;
  profile.drive_c = drive.path();
  profile.dos_screen = FilledDosScreen(kStartRow, kStartColumn);
  profile.dos_screen_raw = true;
  PhaseRecorder recorder(script, &run);
  pc::Machine machine(profile, &recorder);
  if (!machine.Boot(kSetupPhaseImage)) {
    ADD_FAILURE() << machine.boot_error();
    return run;
  }
  run.frames.push_back(Record(machine, 0));
  while (!machine.program_ended() && machine.frame() < max_frames) machine.RunFrame();
  for (size_t i = 0; i < run.frames.size(); ++i)
    EXPECT_EQ(run.frames[i].frame, i) << "frame records out of step";
  return run;
}

// Rows 25-k..24 show panel rows 0..k-1 after roll-in frame k; the rest is the user's.
TEST(SetupPhase, PanelRisesOneRowAFrameOverTheUntouchedScreen) {
  const PhaseRun run = RunSetupPhase("40:esc");
  ASSERT_GT(run.frames.size(), 40u);
  const Page& start = run.frames[0].page;
  const std::vector<TextCell> panel = DecodedPanel();
  for (int k = 1; k <= 10; ++k) {
    Page expected = start;
    for (int p = 0; p < k; ++p) {
      for (int c = 0; c < kColumns; ++c)
        expected[(25 - k + p) * kColumns + c] = panel[p * kColumns + c];
    }
    EXPECT_EQ(FirstDifferentRow(run.frames[k].page, expected), -1) << "roll-in frame " << k;
  }
  // The menu starts after the tenth frame with the first entry lit, and nothing moves while
  // it waits.
  for (int f = 11; f <= 40; ++f) {
    EXPECT_EQ(FirstDifferentRow(run.frames[f].page, MenuPage(start, panel, 0)), -1)
        << "frame " << f;
  }
}

// The panel climbs from row 14 off the top while the rows below get the user's screen back;
// the highlight goes with the first frame. Then the page slides right a column a frame.
TEST(SetupPhase, RollOutRestoresEveryByteThenTheSlideBlanksInEightyFrames) {
  // Gravis UltraSound highlighted when Enter comes, so its bar is on the page at the start.
  const uint64_t enter = 40;
  const PhaseRun run = RunSetupPhase("12:down 20:down 40:enter");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, kGravisUltraSound);
  const Page& start = run.frames[0].page;
  const std::vector<TextCell> panel = DecodedPanel();
  ASSERT_EQ(FirstDifferentRow(run.frames[enter].page, MenuPage(start, panel, 2)), -1);

  for (int j = 0; j < 25; ++j) {
    const uint64_t f = enter + 1 + j;
    ASSERT_LT(f, run.frames.size());
    EXPECT_EQ(FirstDifferentRow(run.frames[f].page, RollOutPage(start, panel, j)), -1)
        << "roll-out frame " << j << " (frame " << f << ")";
  }
  EXPECT_TRUE(run.frames[enter + 25].page == start) << "the user's screen, byte for byte";

  for (int i = 1; i <= 80; ++i) {
    const uint64_t f = enter + 25 + i;
    ASSERT_LT(f, run.frames.size());
    Page expected{};
    for (int r = 0; r < kRows; ++r) {
      for (int c = i; c < kColumns; ++c) expected[r * kColumns + c] = start[r * kColumns + c - i];
    }
    EXPECT_EQ(FirstDifferentRow(run.frames[f].page, expected), -1) << "slide frame " << i;
  }
  // The program ends right after the 80th slide frame: exactly 80 waits.
  EXPECT_EQ(run.exit_frame, enter + 25 + 80);
}

struct MenuCase {
  const char* name;
  const char* keys;
  int outcome;
};

void PrintTo(const MenuCase& c, std::ostream* os) {
  *os << c.name;
}

const MenuCase kMenuCases[] = {
    {"EnterOnSoundBlaster", "12:enter", kSoundBlaster},
    {"EnterOnSoundBlasterPro", "12:down 20:enter", kSoundBlasterPro},
    {"EnterOnGravisUltraSound", "12:down 20:down 28:enter", kGravisUltraSound},
    {"EnterOnNoSound", "12:down 20:down 28:down 36:enter", kNoSound},
    {"DownOnTheLastEntryStays", "12:down 20:down 28:down 36:down 44:down 52:enter", kNoSound},
    {"UpOnTheFirstEntryStays", "12:up 20:up 28:down 36:enter", kSoundBlasterPro},
    {"EscOnTheFirstEntry", "12:esc", kCancelled},
    {"EscOnTheLastEntry", "12:down 20:down 28:down 36:esc", kCancelled},
    // Ctrl+[ types ESC with scan code 1Ah: the character alone decides.
    {"AnyKeyThatTypesEscCancels", "12:ctrl+lbracket", kCancelled},
    {"KeysTypedDuringTheRollInCount", "2:down 4:down 6:enter", kGravisUltraSound},
    {"OtherKeysAreIgnored",
     "12:a 20:f1 28:left 36:right 44:space 52:5 60:tab 68:backspace 76:f12 84:down 92:enter",
     kSoundBlasterPro},
};

class Menu : public testing::TestWithParam<MenuCase> {};

TEST_P(Menu, GivesTheEntrysOutcome) {
  const PhaseRun run = RunSetupPhase(GetParam().keys);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(Keys, Menu, testing::ValuesIn(kMenuCases),
                         [](const testing::TestParamInfo<MenuCase>& info) {
                           return info.param.name;
                         });

// One bar at a time, moved only by Up and Down, and only within the four entries; every
// other key leaves the page as it was.
TEST(SetupPhase, BarFollowsTheArrowsAndNothingElse) {
  const struct {
    uint64_t frame;
    const char* key;
    int entry_after;
  } steps[] = {
      {12, "down", 1}, {20, "down", 2}, {28, "down", 3},  {36, "down", 3},
      {44, "a", 3},    {52, "up", 2},   {60, "f1", 2},    {68, "up", 1},
      {76, "up", 0},   {84, "up", 0},   {92, "space", 0}, {100, "right", 0},
  };
  std::string keys;
  for (const auto& s : steps) keys += std::to_string(s.frame) + ":" + s.key + " ";
  keys += "120:enter";
  const PhaseRun run = RunSetupPhase(keys);
  ASSERT_GT(run.frames.size(), 120u);
  const Page& start = run.frames[0].page;
  const std::vector<TextCell> panel = DecodedPanel();
  int entry = 0;
  uint64_t frame = 11;
  for (const auto& s : steps) {
    // Up to the key's frame the bar stands where the last step left it.
    for (; frame <= s.frame; ++frame) {
      ASSERT_EQ(FirstDifferentRow(run.frames[frame].page, MenuPage(start, panel, entry)), -1)
          << "frame " << frame << ", entry " << entry;
    }
    entry = s.entry_after;
  }
  EXPECT_EQ(FirstDifferentRow(run.frames[120].page, MenuPage(start, panel, entry)), -1);
  EXPECT_EQ(run.exit_code, kSoundBlaster);
}

// No operation of the phase reads or moves the cursor, or touches the video mode.
TEST(SetupPhase, CursorAndModeStayAsTheyWere) {
  const PhaseRun run = RunSetupPhase("12:down 20:down 28:up 36:enter");
  ASSERT_TRUE(run.ended);
  const CursorState before = run.frames[0].cursor;
  EXPECT_EQ(before.bios_position, kStartRow << 8 | kStartColumn);
  for (const FrameRecord& r : run.frames) {
    EXPECT_TRUE(r.cursor == before) << "frame " << r.frame;
    EXPECT_TRUE(r.text_mode) << "frame " << r.frame;
  }
}

}  // namespace
