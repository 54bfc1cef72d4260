/*
 * Reads the monotonic clock, sleeps and spins to absolute times on it, gives the pacing thread a
 * bounded real-time policy, and prints the run's timing figures. The loop waits through SleepTo
 * and WaitUntil, and both stop waiting early through g_signal, the one flag they share. Run holds
 * a RealTimePacing for the whole loop and asks it for the policy before Finish, so PrintStats
 * reports the state in which the frames were paced. PrintStats only reads what the loop has
 * gathered, so it belongs after the last frame.
 */
#include "host/sdl/real_time.h"

#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "host/sdl/window.h"

namespace host::window {

volatile std::sig_atomic_t g_signal = 0;

// Monotonic time does not jump when the system's date is set, and SleepTo must use the same clock
// for deadlines to mean the same.
int64_t WallNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

void SleepTo(int64_t wall_ns) {
  timespec ts{static_cast<time_t>(wall_ns / 1'000'000'000),
              static_cast<long>(wall_ns % 1'000'000'000)};
  // clock_nanosleep returns its error instead of setting errno. The time is absolute, so sleeping
  // again after an unrelated signal adds no delay, and a time already past returns at once.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR && !g_signal) {
  }
}

int64_t WaitUntil(int64_t deadline_ns) {
  if (WallNs() < deadline_ns - kSpinNs) SleepTo(deadline_ns - kSpinNs);
  // Read before the spin, so that OnPresented can tell a late wake from a late spin.
  const int64_t woke_ns = WallNs();
  while (WallNs() < deadline_ns && !g_signal) {
  }
  return woke_ns;
}

// Takes a copy because nth_element reorders it. With 200 values, 50 picks index 100, and 100 gives
// 200, which is held to 199, the maximum.
int64_t Percentile(std::vector<int64_t> v, double percentile) {
  if (v.empty()) return 0;
  const size_t at =
      std::min(v.size() - 1, static_cast<size_t>(percentile / 100.0 * double(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(at), v.end());
  return v[at];
}

namespace {

// Kept by id because the signal handler may run on another thread, where 0 would mean that thread.
pid_t g_pacing_thread = 0;

void OnRealTimeSpent(int) {
  const sched_param ordinary{};
  sched_setscheduler(g_pacing_thread, SCHED_OTHER, &ordinary);
}

}  // namespace

RealTimePacing::RealTimePacing() {
  constexpr rlim_t kMaxRunUs = 500'000;
  if (getrlimit(RLIMIT_RTTIME, &old_limit_) != 0) return;
  // A hard limit below ours would end the process before the signal could help.
  if (old_limit_.rlim_max != RLIM_INFINITY && old_limit_.rlim_max <= kMaxRunUs) return;
  // The id and the handler come before the limit and the policy: SIGXCPU's default action ends the
  // process.
  g_pacing_thread = gettid();
  struct sigaction action {};
  action.sa_handler = OnRealTimeSpent;
  sigemptyset(&action.sa_mask);
  sigaction(SIGXCPU, &action, &old_action_);
  // Only the soft limit changes; an unprivileged process could not raise a lowered hard limit
  // again.
  rlimit limit = old_limit_;
  limit.rlim_cur = kMaxRunUs;
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  // The limit is set first, so the thread is never real-time without it. If either call fails,
  // both settings go back and active_ stays false, which leaves the destructor nothing to undo.
  if (setrlimit(RLIMIT_RTTIME, &limit) != 0 ||
      sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) != 0) {
    setrlimit(RLIMIT_RTTIME, &old_limit_);
    sigaction(SIGXCPU, &old_action_, nullptr);
    return;
  }
  active_ = true;
}

RealTimePacing::~RealTimePacing() {
  if (!active_) return;
  const sched_param ordinary{};
  sched_setscheduler(0, SCHED_OTHER, &ordinary);
  setrlimit(RLIMIT_RTTIME, &old_limit_);
  // The handler goes last, since it must be there as long as the limit can send its signal.
  sigaction(SIGXCPU, &old_action_, nullptr);
}

void WindowHost::PrintStats(bool real_time) {
  const double drift_ms = double(stats_.DriftNs()) / 1e6;
  const double span_s = stats_.SpanS();
  // The device takes its queue a buffer at a time, so one offset jumps by a buffer; the means
  // of the first and the last 200 frames show whether sound and picture drift apart.
  double av_drift_ms = 0;
  // At most half the offsets, so the two groups never overlap: 300 offsets give 150 each, and a
  // single one gives 0 and no drift figure.
  const size_t n = std::min<size_t>(200, av_offsets_s_.size() / 2);
  if (n > 0) {
    double first = 0, last = 0;
    for (size_t i = 0; i < n; ++i) {
      first += av_offsets_s_[i];
      last += av_offsets_s_[av_offsets_s_.size() - 1 - i];
    }
    av_drift_ms = (last - first) / double(n) * 1000;
  }
  // The ppm figure is drift over span, both in seconds: 0.6 ms over 60 s is 10 ppm. An empty span
  // prints 0.
  std::fprintf(stderr,
               "qvx-intro: stats: %llu frames shown in %.1f s (%llu drawn); frame-interval error "
               "p50 %.3f ms, p99 %.3f ms; "
               "audio underruns %llu (%s driver, queue %.0f ms, %llu resyncs); drift virtual vs "
               "wall %+.3f ms "
               "(%+.1f ppm); picture against sound %+.3f ms\n",
               static_cast<unsigned long long>(stats_.frames()), span_s,
               static_cast<unsigned long long>(drawn_frames_), stats_.IntervalErrorNs(50) / 1e6,
               stats_.IntervalErrorNs(99) / 1e6, static_cast<unsigned long long>(underruns_),
               audio_driver_.empty() ? "no" : audio_driver_.c_str(), audio_target_s_ * 1000,
               static_cast<unsigned long long>(resyncs_), drift_ms,
               span_s > 0 ? drift_ms / 1e3 / span_s * 1e6 : 0.0, av_drift_ms);
  // Where lateness comes from: each presented frame against its deadline, the plain sleeps of
  // the frames not presented, and what the loop's work takes a call.
  auto ms = [](const std::vector<int64_t>& v, double p) { return double(Percentile(v, p)) / 1e6; };
  const LoopTimes& t = times_;
  // OnPresented files each late frame under exactly one cause, so the causes add up to the number
  // of late frames.
  uint64_t late = t.overslept + t.woke + t.spun;
  std::string busy;
  for (int k = 0; k < LoopTimes::kWorkKinds; ++k) {
    late += t.busy[k];
    busy += std::string(", ") + LoopTimes::kWorkNames[k] + " " + std::to_string(t.busy[k]);
  }
  std::string work;
  for (int k = 0; k < LoopTimes::kWorkKinds; ++k) {
    char part[96];
    // Percentile 100 is the maximum; a kind of work that never ran shows zeros.
    std::snprintf(part, sizeof part, "%s%s %.3f/%.3f/%.3f", k ? ", " : "", LoopTimes::kWorkNames[k],
                  ms(t.work[k], 50), ms(t.work[k], 99), ms(t.work[k], 100));
    work += part;
  }
  // Each entry of busy begins with a comma and a space, hence the skip of two characters.
  std::fprintf(stderr,
               "qvx-intro: stats: presented frames late p50 %.3f ms, p99 %.3f ms, max %.3f ms; "
               "%llu over %.1f ms: woke late %llu, spun late %llu, came to the wait late after "
               "a sleep that woke late %llu or after work (%s); plain sleeps late p50 %.3f ms, "
               "p99 %.3f ms; per call p50/p99/max ms: %s; the pacing thread %s\n",
               ms(t.late, 50), ms(t.late, 99), ms(t.late, 100),
               static_cast<unsigned long long>(late), double(LoopTimes::kLateNs) / 1e6,
               static_cast<unsigned long long>(t.woke), static_cast<unsigned long long>(t.spun),
               static_cast<unsigned long long>(t.overslept), busy.c_str() + 2, ms(t.slept, 50),
               ms(t.slept, 99), work.c_str(), real_time ? "real-time" : "ordinary");
}

}  // namespace host::window
