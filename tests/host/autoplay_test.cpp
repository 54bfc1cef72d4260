// --autoplay: where its Esc falls in the typewriter's text, and a whole headless run.
#include <gtest/gtest.h>

#include <vector>

#include "host/autoplay.h"
#include "host/headless/session.h"
#include "intro/intro.h"

namespace {

TEST(Autoplay, PlaysTheWholeShowOnceAndEndsWithTheSignOff) {
  host::HostOptions options;
  options.headless = true;
  options.max_frames = 20000;
  pc::SoundCardConfig card;  // the first card entry finds whatever card is there: here a Pro
  card.kind = pc::SoundCardKind::kSoundBlasterPro;
  options.profile.sound_cards = {card};
  host::HeadlessSession session(options);
  host::Autoplay autoplay;
  uint64_t first_graphics = 0, last_graphics = 0;
  session.on_frame = [&](pc::Machine& m, uint64_t frame) {
    autoplay.OnFrame(m, frame);
    if (m.vga().mode() == pc::Vga::Mode::kGraphics320x200) {
      if (!first_graphics) first_graphics = frame;
      last_graphics = frame;
    }
  };
  EXPECT_EQ(session.Run(), 0);
  ASSERT_GT(first_graphics, 0u) << "the show never started";
  // The Esc lands in the last page's pause; the show then takes the wipe and returns.
  EXPECT_GE(last_graphics, autoplay.esc_frame());
  EXPECT_LE(last_graphics, autoplay.esc_frame() + intro::kWipeFrames + 10);
  EXPECT_NE(session.machine().stdout_bytes().find("qVx!]"), std::string::npos);
}

// In the menu it reads like a user: the panel stands for about three seconds while the
// highlight goes down twice and back up, and Enter takes the first entry.
TEST(Autoplay, MovesTheHighlightForThreeSecondsBeforeTakingTheFirstEntry) {
  host::HostOptions options;
  options.headless = true;
  options.autoplay = true;
  options.max_frames = host::Autoplay::kEnterFrame + 2;
  host::HeadlessSession session(options);
  host::Autoplay autoplay;
  std::vector<int> entries;  // each highlighted entry in turn, as the text page shows it
  uint64_t first_menu_frame = 0;
  session.on_frame = [&](pc::Machine& m, uint64_t frame) {
    autoplay.OnFrame(m, frame);
    for (int entry = 0; entry < 4; ++entry) {  // entry N's bar: row 17 + N from column 5
      if (m.Read8(0xB8000 + (17 + entry) * 160 + 5 * 2 + 1) != 0x3F) continue;
      if (!first_menu_frame) first_menu_frame = frame;
      if (entries.empty() || entries.back() != entry) entries.push_back(entry);
    }
  };
  EXPECT_EQ(session.Run(), 124);
  EXPECT_EQ(entries, (std::vector<int>{0, 1, 2, 1, 0}));
  ASSERT_GT(first_menu_frame, 0u);
  EXPECT_GE(host::Autoplay::kEnterFrame - first_menu_frame, 3 * 70u);  // 70 frames a second
}

}  // namespace
