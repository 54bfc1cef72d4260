// The replayer's own rules, beyond what the oracle compares: the levels, the song's end with
// and without looping, tick timing, position steps and what reaches the voices.
#include <vector>

#include <gtest/gtest.h>

#include "player/replayer.h"
#include "tests/player/module_builder.h"
#include "tests/player/timeline.h"

namespace replayer_test {
namespace {

using namespace player;

ModuleBuilder Samples() {
  ModuleBuilder b;
  b.Sample(1, {.length_words = 100, .volume = 48, .repeat_start = 10, .repeat_length = 90});
  b.Sample(2, {.length_words = 400, .volume = 20, .repeat_start = 0, .repeat_length = 1});
  b.Sample(3, {.length_words = 0, .volume = 0});
  return b;
}

TEST(ReplayerLevels, FollowTheSetRuleOncePerTick) {
  ModuleBuilder b = Samples();
  b.Song(1, 0, {0});
  b.Put({{.row = 0, .period = 428, .sample = 1},    // note at 48
         {.row = 1, .effect = 0xC, .param = 40},    // 40 < level: falls
         {.row = 2, .effect = 0xC, .param = 64},    // 64: rises at once
         {.row = 3, .effect = 0xA, .param = 0x04},  // sliding down
         {.row = 4, .sample = 3},                   // empty sample: 0
         {.row = 0, .channel = 2, .period = 428, .sample = 2, .effect = 0xF, .param = 2}});
  const std::vector<uint8_t> file = b.Bytes();
  OurPlayer p(file);
  p.replayer.SetMasterVolume(64);
  const struct {
    int ticks;       // ticks to run
    uint8_t level0;  // then channel 0's level
    uint8_t level2;  // and channel 2's
  } kSteps[] = {
      {1, 48, 20},               // row 0 tick 0: both notes struck
      {1, 47, 19},               // tick 1: nothing set, both fall by one
      {1, 46, 18},               // row 1 tick 0: C40 sets 40, below the level: falls
      {1, 45, 17}, {1, 64, 16},  // row 2: C64 rises at once
      {1, 63, 15}, {1, 62, 14},  // row 3 tick 0: A04 sets nothing on tick 0
      {1, 61, 13},               // tick 1: 64 - 4 = 60, below 62: falls
      {1, 60, 12},               // row 4: sample 3, volume 0: falls
  };
  for (const auto& step : kSteps) {
    for (int i = 0; i < step.ticks; ++i) p.replayer.Tick();
    EXPECT_EQ(p.replayer.levels[0], step.level0) << "tick " << p.replayer.ticks_played;
    EXPECT_EQ(p.replayer.levels[2], step.level2) << "tick " << p.replayer.ticks_played;
    EXPECT_EQ(p.replayer.levels[1], 0);
  }
  for (int k = 4; k < 8; ++k) EXPECT_EQ(p.replayer.levels[k], 0) << "slot " << k;
}

TEST(ReplayerLevels, AreScaledByMasterVolumeRoundedDown) {
  ModuleBuilder b = Samples();
  b.Song(1, 0, {0});
  b.Put({.row = 0, .period = 428, .sample = 1, .effect = 0xC, .param = 63});
  const std::vector<uint8_t> file = b.Bytes();
  for (const auto& c :
       {std::pair<uint16_t, uint8_t>{64, 63}, {32, 31}, {1, 0}, {0, 0}, {500, 63}}) {
    OurPlayer p(file);
    p.replayer.SetMasterVolume(c.first);
    p.replayer.Tick();
    EXPECT_EQ(p.replayer.levels[0], c.second) << "master " << c.first;
  }
}

TEST(ReplayerLevels, StandStillWhileStopped) {
  ModuleBuilder b = Samples();
  b.Song(1, 0, {0});
  b.Put({.row = 0, .period = 428, .sample = 1});
  const std::vector<uint8_t> file = b.Bytes();
  OurPlayer p(file);
  p.replayer.Tick();
  p.replayer.Stop();
  for (int i = 0; i < 10; ++i) p.replayer.Tick();
  EXPECT_EQ(p.replayer.levels[0], 48);
  EXPECT_EQ(p.replayer.ticks_played, 1u);
}

// A two-position song whose first row sets speed 3 and tempo 100 and whose second position
// holds a note; the song is 2 x 64 rows.
std::vector<uint8_t> TwoPositionSong(uint8_t restart) {
  ModuleBuilder b = Samples();
  b.Song(2, restart, {0, 1});
  b.Put({{.row = 0, .period = 428, .sample = 1, .effect = 0xF, .param = 3},
         {.row = 0, .channel = 1, .effect = 0xF, .param = 100},
         {.pattern = 1, .row = 5, .channel = 3, .period = 254, .sample = 2}});
  return b.Bytes();
}

constexpr int kSongTicks = 2 * 64 * 3;

TEST(ReplayerSongEnd, WithoutRestartStartsOverAtSpeed6Tempo125WithChannelsReset) {
  const std::vector<uint8_t> file = TwoPositionSong(127);
  OurPlayer p(file);
  for (int i = 0; i < kSongTicks; ++i) p.Step();
  EXPECT_EQ(p.replayer.order, 1);
  EXPECT_EQ(p.replayer.row, 63);
  EXPECT_NE(p.replayer.voices[3].period, 0);
  EXPECT_EQ(p.replayer.passes, 0);
  // First tick of the second pass: position 0, speed 6, tempo 125 (until row 0 sets them
  // again, which it does on this very tick, so look before the row with a speed-less song).
  const TickState t = p.Step();
  EXPECT_EQ(t.order, 0);
  EXPECT_EQ(t.row, 0);
  EXPECT_EQ(p.replayer.passes, 1);
  EXPECT_EQ(t.period[3], 0) << "channel 3 was reset";
  EXPECT_EQ(t.volume[3], 0);
  EXPECT_EQ(p.replayer.voices[3].data, nullptr);
}

// Where a looping song goes on at its end, and what it keeps. Pattern 1's row 0 sets speed 2 and
// tempo 90 with a note on channel 0; pattern 0's row 63 may set speed 4 with a note.
TEST(ReplayerSongEnd, GoesOnAtTheRestartPositionOrTheStart) {
  const Cell kFastRow[] = {
      {.pattern = 1, .row = 0, .period = 428, .sample = 1, .effect = 0xF, .param = 2},
      {.pattern = 1, .row = 0, .channel = 1, .effect = 0xF, .param = 90}};
  const Cell kLastRowSpeed4 = {.row = 63, .period = 428, .sample = 1, .effect = 0xF, .param = 4};
  const struct {
    const char* name;
    uint8_t length, restart;
    std::vector<uint8_t> orders;
    bool fast_row;   // pattern 1 is kFastRow, else pattern 0 ends with kLastRowSpeed4
    int ticks;       // to the song's last tick
    TickState next;  // the tick after it: order, row, speed, tempo, period[0]
  } kCases[] = {
      // A restart past the song: the start, with speed and tempo reset and the channels too.
      {"RestartPastTheEndResetsSpeedTempoAndChannels",
       2,
       127,
       {0, 1},
       true,
       64 * 6 + 64 * 2,
       {.order = 0, .row = 0, .speed = 6, .tempo = 125, .period = {0}}},
      {"ARestartPositionKeepsSpeedAndTempo",
       2,
       1,
       {0, 1},
       true,
       64 * 6 + 64 * 2,
       {.order = 1, .row = 0, .speed = 2, .tempo = 90, .period = {428}}},
      // Equal to the length, the restart wraps to 0 as a restart, not as the song's end: the
      // channels keep their notes.
      {"ARestartEqualToTheLengthWrapsKeepingSpeedAndChannels",
       1,
       1,
       {0},
       false,
       63 * 6 + 4,
       {.order = 0, .row = 0, .speed = 4, .tempo = 125, .period = {428}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ModuleBuilder b = Samples();
    b.Song(c.length, c.restart, c.orders);
    if (c.fast_row) {
      b.Put({kFastRow[0], kFastRow[1]});
    } else {
      b.Put(kLastRowSpeed4);
    }
    const std::vector<uint8_t> file = b.Bytes();
    OurPlayer p(file);
    for (int i = 0; i < c.ticks; ++i) p.Step();
    EXPECT_EQ(p.replayer.passes, 0);
    if (c.fast_row) {  // the song's own speed and tempo, up to its end
      EXPECT_EQ(p.replayer.speed, 2);
      EXPECT_EQ(p.replayer.tempo, 90);
    }
    const TickState t = p.Step();
    EXPECT_EQ(t.order, c.next.order);
    EXPECT_EQ(t.row, c.next.row);
    EXPECT_EQ(t.speed, c.next.speed);
    EXPECT_EQ(t.tempo, c.next.tempo);
    EXPECT_EQ(t.period[0], c.next.period[0]);
    EXPECT_EQ(p.replayer.passes, 1);
  }
}

TEST(ReplayerSongEnd, WithoutLoopingStopsAndSilencesTheVoices) {
  const std::vector<uint8_t> file = TwoPositionSong(0);
  OurPlayer p(file, /*looping=*/false);
  for (int i = 0; i < kSongTicks; ++i) p.Step();
  EXPECT_TRUE(p.replayer.playing);
  p.replayer.Tick();
  EXPECT_FALSE(p.replayer.playing);
  for (const player::Voice& v : p.replayer.voices) EXPECT_EQ(v.data, nullptr);
}

TEST(ReplayerStart, PlaysFromTheFirstOrderAtSpeed6Tempo125) {
  const std::vector<uint8_t> file = TwoPositionSong(127);
  OurPlayer p(file);
  for (int i = 0; i < 50; ++i) p.Step();
  p.replayer.Start(true);
  EXPECT_EQ(p.replayer.speed, 6);
  EXPECT_EQ(p.replayer.tempo, 125);
  const TickState t = p.Step();
  EXPECT_EQ(t.order, 0);
  EXPECT_EQ(t.row, 0);
  EXPECT_EQ(t.speed, 3);
  EXPECT_EQ(t.tempo, 100);
}

TEST(ReplayerPosition, StepsMoveWholeOrdersAndRefuseToLeaveTheSong) {
  ModuleBuilder b = Samples();
  b.Song(3, 0, {0, 1, 2});
  const std::vector<uint8_t> file = b.Bytes();
  OurPlayer p(file);
  for (int i = 0; i < 6 * 10 + 1; ++i) p.Step();
  EXPECT_EQ(p.replayer.Position(), 0x000A);
  EXPECT_FALSE(p.replayer.StepOrder(-1));
  EXPECT_FALSE(p.replayer.StepOrder(3));
  EXPECT_TRUE(p.replayer.StepOrder(2));
  TickState t = p.Step();
  EXPECT_EQ(t.order, 2);
  EXPECT_EQ(t.row, 0);
  EXPECT_EQ(p.replayer.Position(), 0x0200);
  EXPECT_TRUE(p.replayer.StepOrder(-1));
  t = p.Step();
  EXPECT_EQ(t.order, 1);
  EXPECT_FALSE(p.replayer.StepOrder(2));
}

TEST(ReplayerPosition, APositionNamingPattern128OrMorePlaysEmptyRows) {
  ModuleBuilder b = Samples();
  b.Song(2, 0, {0, 200});  // one pattern is loaded; the sample bytes follow it
  b.Put({.row = 0, .period = 428, .sample = 1});
  const std::vector<uint8_t> file = b.Bytes();
  OurPlayer p(file);
  ASSERT_EQ(p.layout.pattern_count, 1);
  for (int i = 0; i < 64 * 6; ++i) p.Step();
  for (int i = 0; i < 64 * 6; ++i) {
    const TickState t = p.Step();
    ASSERT_EQ(t.order, 1);
    ASSERT_EQ(t.period[0], 428) << "tick " << i;
    ASSERT_EQ(t.volume[0], 48) << "tick " << i;
    for (int k = 1; k < 4; ++k) ASSERT_EQ(t.period[k], 0) << "tick " << i;
    ASSERT_EQ(t.speed, 6);
  }
}

TEST(ReplayerVoices, ANoteTriggersButASampleAloneOrAToneSlideDoesNot) {
  ModuleBuilder b = Samples();
  b.Song(1, 0, {0});
  b.Put({{.row = 0, .period = 428, .sample = 1},
         {.row = 1, .sample = 2},
         {.row = 2, .period = 214, .effect = 0x3, .param = 0x10},
         {.row = 3, .period = 214, .sample = 2, .effect = 0x9, .param = 0x01}});
  const std::vector<uint8_t> file = b.Bytes();
  OurPlayer p(file);
  const player::Voice& v = p.replayer.voices[0];
  const int8_t* samples = p.replayer.samples;
  p.Step();
  EXPECT_TRUE(v.trigger);
  EXPECT_EQ(v.data, samples);
  EXPECT_EQ(v.length, 200u);  // to the loop end
  EXPECT_EQ(v.loop, samples + 20);
  EXPECT_EQ(v.loop_length, 180u);
  p.replayer.voices[0].trigger = false;  // as the mixer does
  for (int i = 0; i < 6; ++i) p.Step();
  // Sample 2 without a note: no trigger, its volume, and its (lack of a) loop takes over
  // when the playing sound ends.
  EXPECT_FALSE(v.trigger);
  EXPECT_EQ(v.data, samples);
  EXPECT_EQ(v.volume, 20);
  EXPECT_EQ(v.loop, nullptr);
  for (int i = 0; i < 6; ++i) p.Step();
  EXPECT_FALSE(v.trigger) << "3xx slides to the note instead of striking it";
  for (int i = 0; i < 6; ++i) p.Step();
  EXPECT_TRUE(v.trigger);
  EXPECT_EQ(v.data, samples + 200 + 256) << "sample 2 from offset 256";
  EXPECT_EQ(v.length, 800u - 256u);
}

TEST(TickClock, CountsRateTimesFiveOverTwiceTheTempoFramesExactly) {
  const struct {
    uint32_t rate;
    uint8_t tempo;
  } kCases[] = {{44100, 125}, {22050, 125}, {22727, 125}, {44100, 32}, {44100, 255}, {11025, 97}};
  for (const auto& c : kCases) {
    player::TickClock clock;
    const uint32_t ticks = 2u * c.tempo;  // exactly five seconds' worth
    uint64_t total = 0;
    const uint32_t low = c.rate * 5 / (2u * c.tempo);
    for (uint32_t i = 0; i < ticks; ++i) {
      const uint32_t frames = clock.NextTickFrames(c.rate, c.tempo);
      EXPECT_TRUE(frames == low || frames == low + 1) << c.rate << "/" << int(c.tempo);
      total += frames;
    }
    EXPECT_EQ(total, 5u * c.rate) << c.rate << "/" << int(c.tempo);
  }
  player::TickClock clock;
  EXPECT_EQ(clock.NextTickFrames(22050, 125), 441u);  // 50 ticks a second
}

TEST(NotePeriod, GivesTheTrackersTableWithItsOwnRounding) {
  EXPECT_EQ(player::NotePeriod(0, 0), 856);
  EXPECT_EQ(player::NotePeriod(0, 35), 113);
  EXPECT_EQ(player::NotePeriod(0, 23), 226);   // not 453 / 2 rounded
  EXPECT_EQ(player::NotePeriod(8, 0), 907);    // finetune -8
  EXPECT_EQ(player::NotePeriod(15, 12), 431);  // finetune -1
  EXPECT_EQ(player::NotePeriod(7, 35), 108);
  EXPECT_EQ(player::NotePeriod(0, 36), 0);
}

}  // namespace
}  // namespace replayer_test
