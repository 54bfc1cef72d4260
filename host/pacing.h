// Real-time pacing for a host with a window: when each virtual frame is due on the wall clock.
//
// Without sound the wall clock leads: frame deadlines are the frames' virtual times shifted
// to the wall clock's origin. With sound the audio device leads: the host queues each frame's
// sound as it makes the frame, reports the device queue's level, and the clock stretches or
// shrinks the wall time per virtual second (by at most kMaxAdjust) so that the queue stays
// near its target. A device that plays a little slow or fast is followed without underruns or
// a growing queue; the frames' spacing changes by a few microseconds at most.
#pragma once

#include <cstdint>
#include <vector>

namespace host {

class PacingClock {
 public:
  static constexpr double kMaxAdjust = 0.03;  // wall seconds per virtual second: 1 +- this

  // Virtual time `virtual_ns` is due at wall time `wall_ns`.
  void Start(int64_t wall_ns, uint64_t virtual_ns);
  // Deadline of a virtual time at or after the last one asked for.
  int64_t DeadlineFor(uint64_t virtual_ns);
  // Moves every later deadline by `delta_ns` (after a stall, or a queue out of bounds).
  void Shift(int64_t delta_ns) { last_deadline_ns_ += delta_ns; }

  // Audio as master: the queue's level in seconds after this frame's sound went in, its
  // target and the frame's virtual length. Returns the shift that a queue out of its hard
  // bounds (a quarter and three times the target) asked for, 0 normally.
  int64_t OnAudioQueue(double queued_s, double target_s, double frame_s);

  double speed() const { return 1.0 + adjust_; }  // wall seconds per virtual second

 private:
  // The schedule.
  int64_t last_deadline_ns_ = 0;
  uint64_t last_virtual_ns_ = 0;
  // The audio follower: filtered queue level (s), integral of its error (s*s), adjustment.
  bool have_level_ = false;
  double level_s_ = 0;
  double integral_ = 0;
  double adjust_ = 0;
};

// Frame-interval error and drift, for --stats.
class PacingStats {
 public:
  // A frame shown at wall time `shown_ns` that stood at virtual time `virtual_ns`.
  void OnShown(int64_t shown_ns, uint64_t virtual_ns);
  // The run stood still for `wall_ns` (paused): that time is neither an interval nor drift.
  void OnPaused(int64_t wall_ns) {
    if (frames_ == 0) return;
    last_shown_ns_ += wall_ns;
    paused_ns_ += wall_ns;
  }
  uint64_t frames() const { return frames_; }
  // Percentile (0..100) of |shown interval - virtual interval|, in ns.
  int64_t IntervalErrorNs(double percentile) const;
  // Wall time minus virtual time from the first frame shown to the last, in ns.
  int64_t DriftNs() const;
  double SpanS() const { return double(last_virtual_ns_ - first_virtual_ns_) / 1e9; }

 private:
  uint64_t frames_ = 0;
  int64_t first_shown_ns_ = 0, last_shown_ns_ = 0;
  uint64_t first_virtual_ns_ = 0, last_virtual_ns_ = 0;
  int64_t paused_ns_ = 0;
  std::vector<int64_t> errors_ns_;
};

}  // namespace host
