// wakeup: how late this machine wakes a thread that sleeps to absolute deadlines one frame
// (500/35043 s) apart, as the window's pacing does, with the timer slack at its minimum.
//
//   wakeup [SECONDS]     (default 60)
//
// Frames take turns between three ways of waiting, so that each meets the same load:
//   sleep       clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME) to the deadline
//   sleep+spin  the same to 0.2 ms before it, then spinning on clock_gettime
//   hops+spin   to 2 ms before it, then to 0.2 ms before it, then spinning
// and it prints, for each, how late the deadline was met: median, 99th and 99.9th percentile
// and the largest, in microseconds.
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int64_t kPeriodNum = 500'000'000'000, kPeriodDen = 35043;  // ns per frame, exact
constexpr int64_t kSpinNs = 200'000;
constexpr int64_t kHopNs = 2'000'000;

int64_t Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

void SleepTo(int64_t at) {
  const timespec ts{static_cast<time_t>(at / 1'000'000'000), static_cast<long>(at % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

void SpinTo(int64_t at) {
  while (Now() < at) {
  }
}

double Percentile(std::vector<int64_t> v, double p) {
  if (v.empty()) return 0;
  const size_t at = std::min(v.size() - 1, static_cast<size_t>(p / 100 * double(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(at), v.end());
  return double(v[at]) / 1000;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
  if (!(seconds > 0)) {
    std::fprintf(stderr, "usage: wakeup [SECONDS]\n");
    return 2;
  }
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  const char* names[3] = {"sleep", "sleep+spin", "hops+spin"};
  std::vector<int64_t> late[3];
  const int64_t frames = static_cast<int64_t>(seconds * kPeriodDen * 1e9 / kPeriodNum);
  const int64_t start = Now() + 10'000'000;
  for (int64_t n = 1; n <= frames; ++n) {
    const int64_t deadline = start + n * kPeriodNum / kPeriodDen;
    const int way = static_cast<int>(n % 3);
    if (way == 2) SleepTo(deadline - kHopNs);
    if (way == 0) {
      SleepTo(deadline);
    } else {
      SleepTo(deadline - kSpinNs);
      SpinTo(deadline);
    }
    late[way].push_back(std::max<int64_t>(0, Now() - deadline));
  }
  std::printf("wakeup: %lld frames of %.3f ms; lateness at the deadline in us\n",
              static_cast<long long>(frames), double(kPeriodNum) / kPeriodDen / 1e6);
  std::printf("%-11s %8s %8s %8s %8s %8s\n", "way", "frames", "p50", "p99", "p99.9", "max");
  for (int way = 0; way < 3; ++way) {
    std::printf("%-11s %8zu %8.1f %8.1f %8.1f %8.1f\n", names[way], late[way].size(),
                Percentile(late[way], 50), Percentile(late[way], 99), Percentile(late[way], 99.9),
                Percentile(late[way], 100));
  }
  return 0;
}
