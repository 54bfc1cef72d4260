// qvx-seek-bench: what a seek on the timeline costs, natively, side by side in one process
// with what it would cost without keyframes (a fresh machine replaying the log) and without
// the timeline (a straight run from frame 0 that makes every picture, as a player would).
//
//   - any frame up to 7,000, in a session that has been there once;
//   - anywhere in a one-hour session (252,000 frames), after playing it through once.
//
// Wall-clock milliseconds per seek: median, 95th percentile, largest. Targets come from a
// fixed sequence, so runs are comparable.
//
//   qvx-seek-bench [--samples N] [--card none|sb|sbpro|gus] [--json FILE]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/dos_session.h"
#include "host/key_script.h"
#include "host/timeline.h"

namespace {

constexpr uint64_t kUpTo = 7000;
constexpr uint64_t kHour = 252000;  // 3,600 s at 70.086 Hz, rounded

struct Stats {
  double median = 0, p95 = 0, max = 0;
  size_t n = 0;
};

Stats Summarise(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.n = v.size();
  s.median = v[v.size() / 2];
  s.p95 = v[std::min(v.size() - 1, (v.size() * 95 + 99) / 100 - 1)];
  s.max = v.back();
  return s;
}

double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A fixed sequence of targets in [1, limit].
std::vector<uint64_t> Targets(size_t n, uint64_t limit, uint64_t seed) {
  std::vector<uint64_t> out;
  uint64_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    out.push_back(1 + (x >> 33) % limit);
  }
  return out;
}

// Takes the sound and the picture every frame, as a host that plays the run does.
struct Player : pc::MachineObserver {
  bool pictures = true;
  pc::Frame frame;
  std::vector<int16_t> audio;
  void OnRetrace(pc::Machine& m, uint64_t) override {
    audio.clear();
    m.TakeAudio(&audio);
    if (pictures) m.vga().ScanOutIfChanged(&frame);
  }
};

std::string MakeDrive(const std::string& root, const char* name) {
  const std::string dir = root + "/" + name;
  std::filesystem::create_directories(dir);
  return dir;
}

std::string Json(const Stats& s) {
  std::ostringstream o;
  o.setf(std::ios::fixed);
  o.precision(2);
  o << "{\"median_ms\": " << s.median << ", \"p95_ms\": " << s.p95 << ", \"max_ms\": " << s.max
    << ", \"samples\": " << s.n << "}";
  return o.str();
}

void Row(const char* what, const Stats& s) {
  std::printf("  %-44s %9.2f %9.2f %9.2f  (%zu)\n", what, s.median, s.p95, s.max, s.n);
}

}  // namespace

int main(int argc, char** argv) {
  size_t samples = 60;
  std::string card = "gus", json_path = "bench-seek.json";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--samples" && i + 1 < argc) {
      samples = static_cast<size_t>(std::max(3, std::atoi(argv[++i])));
    } else if (arg == "--card" && i + 1 < argc) {
      card = argv[++i];
    } else if (arg == "--json" && i + 1 < argc) {
      json_path = argv[++i];
    } else {
      std::fprintf(stderr, "usage: qvx-seek-bench [--samples N] [--card C] [--json FILE]\n");
      return 2;
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvx-seek-bench-XXXXXX";
  if (!mkdtemp(root.data())) return 1;

  pc::MachineProfile profile;
  if (card == "sb") profile.sound_cards = {{pc::SoundCardKind::kSoundBlaster}};
  if (card == "sbpro") profile.sound_cards = {{pc::SoundCardKind::kSoundBlasterPro}};
  if (card == "gus") profile.sound_cards = {{pc::SoundCardKind::kUltraSound}};
  // Into the show, which then loops over its pages for as long as the session lasts.
  host::KeyScript keys;
  std::string error;
  host::ParseKeyScript(card == "none" ? "20:down 28:down 36:down 44:enter" : "20:enter", &keys,
                       &error);
  std::printf("qvx-seek-bench: card %s, %zu seeks a case; wall-clock ms: median, p95, max\n",
              card.c_str(), samples);

  // A seek without keyframes: a fresh timeline on its own drive replays up to the target.
  const auto FreshSeekMs = [&](const char* drive, uint64_t target) {
    pc::MachineProfile p = profile;
    p.drive_c = MakeDrive(root, drive);
    Player quiet;
    quiet.pictures = false;
    host::Timeline fresh;
    fresh.set_observer(&quiet);
    fresh.set_keyframes_enabled(false);
    const double t0 = NowMs();
    fresh.Start(p, keys.events, &error);
    fresh.Seek(target);
    return NowMs() - t0;
  };

  // One program runs in a process at a time (its data is the process's), so each timeline
  // is started where it is used, and the kept session goes back to a kept state before each
  // batch of seeks.
  std::vector<double> keyframed, replayed, straight;
  {
    profile.drive_c = MakeDrive(root, "a");
    host::FillDosSession(profile);
    Player quiet;
    quiet.pictures = false;
    host::Timeline session;
    session.set_observer(&quiet);
    session.Start(profile, keys.events, &error);
    while (session.frame() < kUpTo) session.RunFrame();
    const std::vector<uint64_t> targets = Targets(samples, kUpTo, 7);
    for (size_t i = 0; i < targets.size(); ++i) {
      const uint64_t target = targets[i];
      session.Seek(0);
      double t0 = NowMs();
      session.Seek(target);
      keyframed.push_back(NowMs() - t0);
      {
        replayed.push_back(FreshSeekMs("b", target));
        Player player;
        host::Timeline run;
        run.set_observer(&player);
        run.set_keyframes_enabled(false);
        t0 = NowMs();
        pc::MachineProfile q = profile;
        q.drive_c = MakeDrive(root, "c");
        run.Start(q, keys.events, &error);
        while (run.frame() < target) run.RunFrame();
        straight.push_back(NowMs() - t0);
      }
    }
  }
  const Stats a = Summarise(keyframed), b = Summarise(replayed), c = Summarise(straight);
  std::printf("any frame up to %llu:\n", static_cast<unsigned long long>(kUpTo));
  Row("seek, from the nearest keyframe", a);
  Row("seek, a fresh machine replaying (no keyframes)", b);
  Row("straight run from frame 0, with pictures", c);

  std::vector<double> hour_keyframed, hour_replayed;
  double play_through_ms = 0;
  size_t keyframe_count = 0, keyframe_bytes = 0;
  {
    profile.drive_c = MakeDrive(root, "d");
    Player quiet;
    quiet.pictures = false;
    host::Timeline session;
    session.set_observer(&quiet);
    double t0 = NowMs();
    session.Start(profile, keys.events, &error);
    while (session.frame() < kHour) session.RunFrame();
    play_through_ms = NowMs() - t0;
    keyframe_count = session.keyframe_count();
    keyframe_bytes = session.keyframe_bytes();
    for (uint64_t target : Targets(samples, kHour, 11)) {
      t0 = NowMs();
      session.Seek(target);
      hour_keyframed.push_back(NowMs() - t0);
    }
    // Without keyframes a seek replays up to the whole hour: a few of them show it.
    session.Seek(0);
    for (uint64_t target : Targets(3, kHour, 13)) {
      hour_replayed.push_back(FreshSeekMs("e", target));
    }
  }
  const Stats h = Summarise(hour_keyframed), r = Summarise(hour_replayed);
  std::printf(
      "anywhere in a one-hour session (%llu frames; played through in %.0f ms, %zu "
      "keyframes, %.1f MiB):\n",
      static_cast<unsigned long long>(kHour), play_through_ms, keyframe_count,
      double(keyframe_bytes) / (1 << 20));
  Row("seek, from the nearest keyframe", h);
  Row("seek, a fresh machine replaying (no keyframes)", r);

  std::ofstream(json_path) << "{\"card\": \"" << card
                           << "\",\n \"up_to_7000\": {\"keyframes\": " << Json(a)
                           << ",\n   \"fresh_replay\": " << Json(b)
                           << ",\n   \"straight_run\": " << Json(c)
                           << "},\n \"one_hour\": {\"keyframes\": " << Json(h)
                           << ",\n   \"fresh_replay\": " << Json(r)
                           << ",\n   \"play_through_ms\": " << play_through_ms
                           << ", \"keyframe_count\": " << keyframe_count
                           << ", \"keyframe_bytes\": " << keyframe_bytes << "}}\n";
  std::printf("wrote %s\n", json_path.c_str());
  std::filesystem::remove_all(root);
  return 0;
}
