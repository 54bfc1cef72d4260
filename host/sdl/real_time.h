// The window's real time: the wall clock, sleeps to a deadline, where the loop's time goes
// (--stats), and the pacing thread's real-time priority.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <vector>

namespace host::window {

// The signal that asked the window to end (SIGINT, SIGTERM, SIGHUP), or 0. Sleeps and spins
// end early once it is set.
extern volatile std::sig_atomic_t g_signal;

int64_t WallNs();
void SleepTo(int64_t wall_ns);

constexpr int64_t kSpinNs = 200'000;

// Sleeps to an absolute deadline, less its last kSpinNs, which are spun. With the timer slack
// at its minimum a sleep overshoots by some 50 us; the spin takes up the rest. Returns when
// the sleep ended (when the wait began, if there was no time to sleep).
int64_t WaitUntil(int64_t deadline_ns);

int64_t Percentile(std::vector<int64_t> v, double percentile);

// Where the loop's time goes, for --stats: how long each kind of work takes a call, and how
// late each presented frame is against its deadline, and why.
struct LoopTimes {
  static constexpr int64_t kLateNs = 100'000;
  enum Work { kStep, kPaint, kPresent, kEvents, kWorkKinds };
  static constexpr const char* kWorkNames[kWorkKinds] = {"machine frame", "paint", "present",
                                                         "events"};
  std::array<std::vector<int64_t>, kWorkKinds> work;  // durations of each call
  std::vector<int64_t> late;                          // presented frames: shown - deadline
  std::vector<int64_t> slept;  // frames not presented: the plain sleep's end - deadline
  // Frames presented more than kLateNs late, by cause: the loop came to the wait after its
  // sleep should have begun, because an earlier sleep ended too late (overslept) or because
  // of work (by the kind that took longest since the last sleep); or the wait's own sleep
  // ended after the deadline (woke); or the spin did (spun).
  uint64_t overslept = 0, woke = 0, spun = 0;
  std::array<uint64_t, kWorkKinds> busy{};
  std::array<int64_t, kWorkKinds> since_sleep{};
  int64_t last_sleep_end_ns = 0;

  void OnWork(Work kind, int64_t ns) {
    work[kind].push_back(ns);
    since_sleep[kind] += ns;
  }
  void OnSleep(int64_t end_ns) {
    last_sleep_end_ns = end_ns;
    since_sleep.fill(0);
  }
  void OnPresented(int64_t deadline_ns, int64_t entered_ns, int64_t woke_ns, int64_t shown_ns) {
    late.push_back(shown_ns - deadline_ns);
    if (shown_ns - deadline_ns > kLateNs) {
      if (entered_ns <= deadline_ns - kSpinNs) {
        ++(woke_ns > deadline_ns ? woke : spun);
      } else if (last_sleep_end_ns > deadline_ns - kSpinNs) {
        ++overslept;
      } else {
        ++busy[std::max_element(since_sleep.begin(), since_sleep.end()) - since_sleep.begin()];
      }
    }
    OnSleep(woke_ns);
  }
};

// The window's thread paces the frames. Where the system allows it (root, or an rtprio limit
// above 0) it takes the lowest real-time priority, so that a busy machine wakes it at its
// deadline; an ordinary thread there waits for its turn, some 3 ms at the 99th percentile
// (docs/window.md). Threads and processes it starts later (the recorder's, ffmpeg) get the
// ordinary policy, and should the thread run half a second without sleeping (a program that
// never waits), the kernel's SIGXCPU puts it back to the ordinary policy for good.
class RealTimePacing {
 public:
  RealTimePacing();
  ~RealTimePacing();
  RealTimePacing(const RealTimePacing&) = delete;
  RealTimePacing& operator=(const RealTimePacing&) = delete;
  // Real-time now: taken at the start and not given back since.
  bool real_time() const {
    return active_ && (sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_FIFO;
  }

 private:
  bool active_ = false;
  rlimit old_limit_{};
  struct sigaction old_action_ {};
};

}  // namespace host::window
