// The real-time clock: the audio device as master, against simulated devices that play a
// little fast or slow in whole buffers, as the dummy and disk drivers and real cards do.
#include <gtest/gtest.h>

#include <cmath>

#include "host/pacing.h"

namespace {

constexpr double kRate = 44100;
constexpr double kFrameS = 500.0 / 35043;  // a mode 13h frame
constexpr double kTargetS = 0.07;
constexpr double kBufferS = 1024 / kRate;

struct SimulatedRun {
  double min_queue_s = 1e9, max_queue_s = 0;
  int64_t resyncs = 0;
  double max_step_change_s = 0;  // largest change between successive frame spacings
  double final_speed = 0;
};

// A host making frames at their deadline less the lead, against a device that takes one
// 1024-sample buffer every buffer time divided by `device_speed`.
SimulatedRun Simulate(double device_speed, double seconds) {
  host::PacingClock clock;
  clock.Start(static_cast<int64_t>(kTargetS * 1e9), 0);
  double queued_s = kTargetS;  // the silence the host queues before it starts
  double next_take_s = kBufferS / device_speed;
  SimulatedRun run;
  double last_deadline_s = 0, last_step_s = -1;
  for (uint64_t n = 0; n * kFrameS < seconds; ++n) {
    const uint64_t virtual_ns = static_cast<uint64_t>(std::llround(n * kFrameS * 1e9));
    const double deadline_s = double(clock.DeadlineFor(virtual_ns)) / 1e9;
    const double made_s = deadline_s - kTargetS;
    // The device plays on until the frame is made.
    while (next_take_s <= made_s) {
      queued_s -= kBufferS;
      run.min_queue_s = std::min(run.min_queue_s, queued_s);
      next_take_s += kBufferS / device_speed;
    }
    queued_s += kFrameS;
    run.max_queue_s = std::max(run.max_queue_s, queued_s);
    if (clock.OnAudioQueue(queued_s, kTargetS, kFrameS) != 0) ++run.resyncs;
    if (n > 0) {
      const double step = deadline_s - last_deadline_s;
      if (last_step_s > 0)
        run.max_step_change_s = std::max(run.max_step_change_s, std::fabs(step - last_step_s));
      last_step_s = step;
    }
    last_deadline_s = deadline_s;
  }
  run.final_speed = clock.speed();
  return run;
}

TEST(PacingClock, FollowsDevicesThatPlayFastOrSlowWithoutUnderrunsOrGrowth) {
  for (double device_speed :
       {1.0, 1.009 /* the dummy driver's whole-millisecond waits */, 0.99, 1.02}) {
    SCOPED_TRACE(device_speed);
    const SimulatedRun run = Simulate(device_speed, 120);
    EXPECT_GT(run.min_queue_s, 0.0) << "underrun";
    EXPECT_LT(run.max_queue_s, 2 * kTargetS) << "the queue grows";
    EXPECT_EQ(run.resyncs, 0);
    // Virtual time runs at the device's pace: wall seconds per virtual second.
    EXPECT_NEAR(run.final_speed, 1.0 / device_speed, 0.001);
    // Smooth: the frame spacing never jumps by more than 50 us from one frame to the next.
    EXPECT_LT(run.max_step_change_s, 50e-6);
  }
}

TEST(PacingClock, MovesTheScheduleWhenTheQueueLeavesItsHardBounds) {
  host::PacingClock clock;
  clock.Start(1'000'000'000, 0);
  // A stall: the queue ran dry. The schedule moves earlier by what is missing.
  EXPECT_EQ(clock.OnAudioQueue(0.0, kTargetS, kFrameS), -70'000'000);
  EXPECT_EQ(clock.DeadlineFor(0), 1'000'000'000 - 70'000'000);
  // A queue three times too long moves it later.
  EXPECT_GT(clock.OnAudioQueue(0.25, kTargetS, kFrameS), 0);
}

TEST(PacingStats, IntervalErrorsAndDrift) {
  host::PacingStats stats;
  // Frames 10 ms apart in virtual time, shown at 0, 10, 21, 30, 40 ms (errors 0, 1, 1, 0 ms).
  const int64_t shown_ms[] = {0, 10, 21, 30, 40};
  for (int i = 0; i < 5; ++i) stats.OnShown(shown_ms[i] * 1'000'000, uint64_t(i) * 10'000'000);
  EXPECT_EQ(stats.frames(), 5u);
  EXPECT_EQ(stats.IntervalErrorNs(0), 0);
  EXPECT_EQ(stats.IntervalErrorNs(99), 1'000'000);
  EXPECT_EQ(stats.DriftNs(), 0);
  stats.OnShown(52'000'000, 50'000'000);
  EXPECT_EQ(stats.DriftNs(), 2'000'000);
}

}  // namespace
