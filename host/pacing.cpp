#include "host/pacing.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace host {

void PacingClock::Start(int64_t wall_ns, uint64_t virtual_ns) {
  last_deadline_ns_ = wall_ns;
  last_virtual_ns_ = virtual_ns;
}

int64_t PacingClock::DeadlineFor(uint64_t virtual_ns) {
  const uint64_t step = virtual_ns > last_virtual_ns_ ? virtual_ns - last_virtual_ns_ : 0;
  last_deadline_ns_ += static_cast<int64_t>(std::llround(double(step) * speed()));
  last_virtual_ns_ = std::max(last_virtual_ns_, virtual_ns);
  return last_deadline_ns_;
}

int64_t PacingClock::OnAudioQueue(double queued_s, double target_s, double frame_s) {
  // A device takes its buffer in chunks, so the level is a sawtooth; the filter's time
  // constant of about half a second smooths it.
  constexpr double kFilter = 1.0 / 32;
  // The follower's gains: critically damped, settling in some ten seconds.
  constexpr double kProportional = 0.5;  // per second of queue error
  constexpr double kIntegral = 0.06;     // per second of queue error and second of time
  if (!have_level_) {
    level_s_ = queued_s;
    have_level_ = true;
  }
  level_s_ += (queued_s - level_s_) * kFilter;
  const double error_s = level_s_ - target_s;  // a full queue: the device plays slower
  integral_ =
      std::clamp(integral_ + error_s * frame_s, -kMaxAdjust / kIntegral, kMaxAdjust / kIntegral);
  adjust_ = std::clamp(kProportional * error_s + kIntegral * integral_, -kMaxAdjust, kMaxAdjust);

  // Hard bounds: a stalled host or a device that stopped; move the schedule at once.
  if (queued_s < target_s / 4 || queued_s > target_s * 3) {
    level_s_ = target_s;
    const int64_t shift = static_cast<int64_t>(std::llround((queued_s - target_s) * 1e9));
    Shift(shift);
    return shift;
  }
  return 0;
}

void PacingStats::OnShown(int64_t shown_ns, uint64_t virtual_ns) {
  if (frames_ == 0) {
    first_shown_ns_ = shown_ns;
    first_virtual_ns_ = virtual_ns;
  } else {
    const int64_t shown = shown_ns - last_shown_ns_;
    const int64_t wanted = static_cast<int64_t>(virtual_ns - last_virtual_ns_);
    errors_ns_.push_back(std::llabs(shown - wanted));
  }
  last_shown_ns_ = shown_ns;
  last_virtual_ns_ = virtual_ns;
  ++frames_;
}

int64_t PacingStats::IntervalErrorNs(double percentile) const {
  if (errors_ns_.empty()) return 0;
  std::vector<int64_t> sorted = errors_ns_;
  const size_t at =
      std::min(sorted.size() - 1, static_cast<size_t>(percentile / 100.0 * double(sorted.size())));
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(at), sorted.end());
  return sorted[at];
}

int64_t PacingStats::DriftNs() const {
  return (last_shown_ns_ - first_shown_ns_ - paused_ns_) -
         static_cast<int64_t>(last_virtual_ns_ - first_virtual_ns_);
}

}  // namespace host
