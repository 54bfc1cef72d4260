// The song timeline (position, row, speed, tempo each tick) against libopenmpt over two passes
// through the song: for the stored module once it is built, and for a small fixture that
// keeps the comparison itself honest while the tune is absent.
#include <libopenmpt/libopenmpt.hpp>
#include <libopenmpt/libopenmpt_ext.hpp>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player/replayer.h"
#include "tests/player/module_builder.h"
#include "tests/player/timeline.h"

namespace replayer_test {
namespace {

using namespace player;

constexpr int32_t kRate = 50000;  // 1000 frames a tick at tempo 125

// Steps our replayer and libopenmpt side by side, one tick each, until libopenmpt ends after
// two passes, and compares position, row, speed and tempo every tick.
//
// At the song's end we differ on purpose: a song without a usable restart position starts over
// at speed 6 and tempo 125, as it started, while libopenmpt keeps the speed and tempo that the
// song ended with. So that the second pass can be compared, libopenmpt is given speed 6 and
// tempo 125 at that moment.
void ExpectSameTimeline(std::vector<uint8_t> file) {
  OurPlayer ours(file);
  ASSERT_EQ(ours.error, player::LoadError::kNone);
  if (std::memcmp(file.data() + 1080, "0001", 4) == 0) std::memcpy(file.data() + 1080, "M.K.", 4);
  openmpt::module_ext theirs(file);
  theirs.set_repeat_count(1);
  auto* interactive =
      static_cast<openmpt::ext::interactive*>(theirs.get_interface(openmpt::ext::interactive_id));
  ASSERT_NE(interactive, nullptr);

  std::vector<float> left(4096), right(4096);
  player::TickClock clock;
  int tempo = 125;
  int ticks = 0;
  int wraps = 0;
  for (;; ++ticks) {
    ASSERT_LT(ticks, 200000) << "libopenmpt does not end";
    const bool wrap = ours.replayer.song_ended && ours.replayer.tick == 0;
    if (wrap && ours.layout.restart == player::kNoRestart) {
      interactive->set_current_speed(player::kDefaultSpeed);
      interactive->set_current_tempo(player::kDefaultTempo);
      tempo = player::kDefaultTempo;
    }
    const uint32_t frames = clock.NextTickFrames(kRate, static_cast<uint8_t>(tempo));
    if (theirs.read(kRate, frames, left.data(), right.data()) == 0) break;
    TickState x;
    x.order = theirs.get_current_order();
    x.row = theirs.get_current_row();
    x.speed = theirs.get_current_speed();
    x.tempo = tempo = theirs.get_current_tempo();
    const TickState a = ours.Step();
    ASSERT_TRUE(a.order == x.order && a.row == x.row && a.speed == x.speed && a.tempo == x.tempo)
        << "tick " << ticks << "\n  ours       " << Describe(a, 0) << "\n  libopenmpt "
        << Describe(x, 0);
    if (wrap) {
      ++wraps;
      EXPECT_EQ(a.order, 0) << "tick " << ticks;
      EXPECT_EQ(a.row, 0) << "tick " << ticks;
    }
  }
  // libopenmpt stops a few ticks into a third pass, once it has seen the song come round
  // again: both whole passes were compared, and the start of the third.
  EXPECT_EQ(wraps, 2);
  EXPECT_EQ(ours.replayer.passes, 2);
  EXPECT_EQ(ours.replayer.order, 0);
  EXPECT_EQ(ours.replayer.row, 0);
}

TEST(SongTimeline, FixtureAgreesWithLibopenmptOverTwoPasses) {
  ModuleBuilder b;
  b.Sample(1, {.length_words = 100, .volume = 48, .repeat_start = 10, .repeat_length = 90});
  b.Song(3, 127, {0, 1, 0});
  // Row 0 sets no speed, so the second pass shows the reset to speed 6.
  b.Put({{.row = 0, .period = 428, .sample = 1},
         {.row = 1, .effect = 0xF, .param = 3},
         {.row = 2, .effect = 0xF, .param = 7},
         {.row = 4, .effect = 0xD, .param = 0x00},
         {.pattern = 1, .row = 0, .effect = 0xF, .param = 2},
         {.pattern = 1,
          .row = 1,
          .channel = 1,
          .period = 254,
          .sample = 1,
          .effect = 0xE,
          .param = 0xD1},
         {.pattern = 1, .row = 3, .effect = 0xE, .param = 0xE1},
         {.pattern = 1, .row = 9, .effect = 0xD, .param = 0x00}});
  ExpectSameTimeline(b.Bytes());
}

TEST(SongTimeline, StoredModuleAgreesWithLibopenmptOverTwoPasses) {
  const std::string path = std::string(QVX_BINARY_DIR) + "/generated/module_image.bin";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "the build did not write the stored module: " << path << " is absent";
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  ASSERT_EQ(file.size(), 21000u);
  ExpectSameTimeline(file);
}

}  // namespace
}  // namespace replayer_test
