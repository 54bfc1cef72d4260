// The setup phase inside the whole intro, through the headless host: the panel over the
// user's screen at the start of the run, Esc giving that screen back, and the slide before
// the show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/headless/session.h"
#include "tests/intro/text_page.h"

namespace {

using namespace setup_test;

struct IntroRun {
  std::vector<FrameRecord> frames;  // index = frame number
  int host_exit = -1;
  bool program_ended = false;
};

IntroRun RunIntro(const std::string& keys, uint64_t max_frames) {
  host::HostOptions options;
  options.headless = true;
  options.keys = keys;
  options.max_frames = max_frames;
  options.profile.dos_screen = FilledDosScreen(12, 7);
  options.profile.dos_screen_raw = true;
  host::HeadlessSession session(options);
  IntroRun run;
  session.on_frame = [&run](pc::Machine& m, uint64_t frame) {
    if (m.program_ended()) return;  // the shell's prompt after the run is not the intro's
    EXPECT_EQ(frame, run.frames.size());
    run.frames.push_back(Record(m, frame));
  };
  run.host_exit = session.Run();
  EXPECT_TRUE(session.error().empty()) << session.error();
  run.program_ended = session.machine().program_ended();
  return run;
}

TEST(IntroSetup, EscRollsThePanelInAndOutAndLeavesTheScreenAsItWas) {
  const uint64_t esc = 30;
  const IntroRun run = RunIntro("30:esc", 200);
  ASSERT_TRUE(run.program_ended);
  EXPECT_EQ(run.host_exit, 0);
  ASSERT_GE(run.frames.size(), esc + 26);
  const Page& start = run.frames[0].page;
  const std::vector<TextCell> panel = DecodedPanel();

  // After the roll-in: rows 0-14 untouched, rows 15-24 the panel.
  EXPECT_EQ(FirstDifferentRow(run.frames[10].page, MenuPage(start, panel, -1)), -1);
  EXPECT_EQ(FirstDifferentRow(run.frames[esc].page, MenuPage(start, panel, 0)), -1);
  for (int j = 0; j < 25; ++j) {
    EXPECT_EQ(FirstDifferentRow(run.frames[esc + 1 + j].page, RollOutPage(start, panel, j)), -1)
        << "roll-out frame " << j;
  }
  EXPECT_TRUE(run.frames[esc + 25].page == start) << "the user's screen, byte for byte";
  // Esc ends the run right after the roll-out: no slide.
  EXPECT_EQ(run.frames.size() - 1, esc + 25) << "the last frame with the program running";

  // The run hides the cursor at the CRT controller before the panel comes; from then on to
  // the end of the roll-out nothing about the cursor changes.
  const CursorState hidden = run.frames[1].cursor;
  EXPECT_EQ(hidden.crtc_start & 0x20, 0x20);
  EXPECT_EQ(hidden.bios_position, run.frames[0].cursor.bios_position);
  EXPECT_EQ(hidden.bios_shape, run.frames[0].cursor.bios_shape);
  for (size_t f = 1; f < run.frames.size(); ++f) {
    EXPECT_TRUE(run.frames[f].cursor == hidden) << "frame " << f;
  }
}

TEST(IntroSetup, NoSoundSlidesTheScreenAwayBeforeTheShow) {
  const uint64_t enter = 40;
  const IntroRun run = RunIntro("12:down 20:down 28:down 40:enter", enter + 110);
  const Page& start = run.frames[0].page;
  ASSERT_GE(run.frames.size(), enter + 106);
  EXPECT_TRUE(run.frames[enter + 25].page == start) << "restored before the slide";
  // Halfway: the user's screen moved 40 columns to the right, black on its left.
  for (int r = 0; r < kRows; ++r) {
    EXPECT_EQ(run.frames[enter + 65].page[r * kColumns + 39], 0x0000) << r;
    EXPECT_EQ(run.frames[enter + 65].page[r * kColumns + 40], start[r * kColumns]) << r;
  }
  // Eighty frames after the roll-out, every cell is 0x0000, still in text mode; one frame
  // earlier the original column 0 still shows in column 79.
  const FrameRecord& last = run.frames[enter + 25 + 80];
  EXPECT_TRUE(last.text_mode);
  EXPECT_TRUE(last.page == Page{})
      << "first non-black row " << FirstDifferentRow(last.page, Page{});
  EXPECT_EQ(run.frames[enter + 25 + 79].page[79], start[0]);
}

}  // namespace
