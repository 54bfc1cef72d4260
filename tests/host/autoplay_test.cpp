// --autoplay: where its Esc falls in the typewriter's text, and a whole headless run.
#include <gtest/gtest.h>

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

}  // namespace
