// The UltraSound's ticks moved past a retrace: a jump is added within the counts' room and
// taken back slowly, and the ticks keep the tempo's rate over the run.
#include <gtest/gtest.h>

#include <vector>

#include "player/cards/gus_shift.h"

namespace {

using namespace player::gus;

// The counts' steps for `ticks` ticks of `steps` each on a timer of `unit`, with a jump asked
// for before each tick in `jumps`.
std::vector<uint16_t> Counts(uint16_t steps, uint8_t unit, int ticks, std::vector<int> jumps,
                             TickShift& shift) {
  std::vector<uint16_t> out;
  for (int t = 0; t < ticks; ++t) {
    for (int j : jumps) {
      if (j == t) shift.Jump();
    }
    out.push_back(shift.Apply(steps, unit));
  }
  return out;
}

// Timer-1 steps (80 us) added to the ticks up to tick `upto`, against `steps` each.
int Added(const std::vector<uint16_t>& out, uint16_t steps, uint8_t unit, size_t upto) {
  int added = 0;
  for (size_t t = 0; t < upto && t < out.size(); ++t) added += (int(out[t]) - steps) * unit;
  return added;
}

TEST(GusShift, AJumpFitsTheCountsAndComesBackToTheTemposRate) {
  const struct {
    const char* name;
    uint16_t steps;
    uint8_t unit;
    size_t jumped_within;  // ticks by whose end the whole jump is added
  } kCases[] = {
      {"tempo 125 on timer 1: 6 steps of room a count", 250, 1, 4},
      {"tempo 123 on timer 1: 2 steps of room", 254, 1, 10},
      {"tempo 255 on timer 1: room for all at once", 123, 1, 1},
      {"tempo 60 on timer 2: 320 us steps", 130, 4, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TickShift shift;
    const int ticks = 400;
    const std::vector<uint16_t> out = Counts(c.steps, c.unit, ticks, {0}, shift);
    for (uint16_t s : out) {
      EXPECT_GE(s, 1);
      EXPECT_LE(s, kMostSteps);
    }
    EXPECT_EQ(Added(out, c.steps, c.unit, c.jumped_within), kJumpSteps);
    EXPECT_LT(Added(out, c.steps, c.unit, c.jumped_within - 1), kJumpSteps);
    // Taken back one step at a time, never two within kPaybackTicks ticks: the tick that
    // jumped past the retrace must not creep back onto it.
    int last_back = -1000;
    for (int t = 0; t < ticks; ++t) {
      if (out[t] >= c.steps) continue;
      EXPECT_EQ(out[t], c.steps - 1) << "tick " << t;
      EXPECT_GE(t - last_back, kPaybackTicks) << "tick " << t;
      last_back = t;
    }
    EXPECT_EQ(Added(out, c.steps, c.unit, out.size()), 0) << "the rate over the run";
    EXPECT_EQ(shift.owed, 0);
  }
}

TEST(GusShift, JumpsBeyondWhatMayBeOwedAreRefused) {
  TickShift shift;
  // Three jumps asked for in a row: the third would owe more than kMostOwed.
  const std::vector<uint16_t> out = Counts(250, 1, 600, {0, 1, 2}, shift);
  EXPECT_EQ(Added(out, 250, 1, 10), 2 * kJumpSteps);
  EXPECT_EQ(Added(out, 250, 1, out.size()), 0);
  // Once it is paid back a jump is taken again.
  shift.Jump();
  EXPECT_EQ(shift.Apply(250, 1), 256);
}

// A tempo change from timer 1 to timer 2 in the middle of a jump: the rest goes in timer 2's
// steps, and what does not make a whole one is neither added nor taken back.
TEST(GusShift, AJumpAcrossAChangeOfTimerOwesOnlyWhatWasAdded) {
  TickShift shift;
  shift.Jump();
  int added = shift.Apply(250, 1) - 250;  // 6 of the 20
  for (int t = 0; t < 400; ++t) added += (shift.Apply(130, 4) - 130) * 4;
  EXPECT_EQ(shift.delay, 0);
  EXPECT_EQ(added, int(shift.owed));
  EXPECT_LT(shift.owed, 4);
}

TEST(GusShift, WithoutAJumpTheCountsAreTheTemposOwn) {
  TickShift shift;
  for (uint16_t steps : {1, 123, 250, 256}) {
    for (uint8_t unit : {1, 4}) EXPECT_EQ(shift.Apply(steps, unit), steps);
  }
}

}  // namespace
