// qvx-timeline-check: the timeline in WebAssembly, under Node. Seeks back and forth, from
// keyframes and from a fresh machine, must give a straight run's picture and the next two
// seconds of its sound, byte for byte, as they do natively (tests/host/timeline_test.cpp).
// It prints one line a seek, with its cost, and exits 1 when any differs.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "host/dos_session.h"
#include "host/key_script.h"
#include "host/timeline.h"

namespace {

// 2 * 2 * 44100 = 176,400 values, left and right counted separately.
constexpr size_t kSoundValues = 2 * 2 * 44100;  // two seconds, stereo
// At 35043/500 retraces a second, 141 retraces last about 2.01 s, just enough for kSoundValues.
constexpr uint64_t kSoundRetraces = 141;
// The order mixes jumps forward and back. 9400 must stay the largest: the straight run below stops
// kSoundRetraces after it, and a later target would have nothing to compare with.
constexpr uint64_t kTargets[] = {9400, 5,   15,   22,   9120, 41,   102, 7777,
                                 205,  470, 1500, 2990, 6000, 9049, 1,   3333};

// Keeps pictures only of the wanted frames, but the sound of every retrace heard.
struct Recorder : pc::MachineObserver {
  std::vector<uint64_t> wanted;
  std::map<uint64_t, std::vector<uint32_t>> pictures;
  std::vector<int16_t> audio;
  std::map<uint64_t, size_t> audio_at;
  void OnRetrace(pc::Machine& m, uint64_t frame) override {
    if (std::find(wanted.begin(), wanted.end(), frame) != wanted.end()) {
      pc::Frame f;
      m.vga().ScanOut(&f);
      pictures[frame] = f.rgb;
    }
    // Taken at every retrace, wanted or not, because rendering the sound can raise the sound
    // cards' interrupts and so affects the run.
    m.TakeAudio(&audio);
    // Where the sound after this retrace begins in `audio`; the comparison starts from this
    // offset.
    audio_at[frame] = audio.size();
  }
};

double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main() {
  int differing = 0;
  for (const char* card : {"none", "gus"}) {
    const std::string drive = std::string("/drive-") + card;
    mkdir(drive.c_str(), 0700);
    pc::MachineProfile profile;
    profile.drive_c = drive;
    if (std::string(card) == "gus") profile.sound_cards = {{pc::SoundCardKind::kUltraSound}};
    host::FillDosSession(profile);
    host::KeyScript keys;
    std::string error;
    // Both scripts press Esc at 9050, so targets 9049 and 9120 fall on either side of a logged
    // key.
    host::ParseKeyScript(std::string(card) == "gus" ? "20:enter 9050:esc"
                                                    : "20:down 28:down 36:down 44:enter 9050:esc",
                         &keys, &error);
    Recorder straight;
    straight.wanted.assign(std::begin(kTargets), std::end(kTargets));
    {
      host::Timeline t;
      t.set_observer(&straight);
      // The reference run plays each frame in turn and never seeks, so it needs no keyframes.
      t.set_keyframes_enabled(false);
      t.Start(profile, keys.events, &error);
      while (t.frame() < 9400 + kSoundRetraces) t.RunFrame();
    }
    for (const bool keyframes : {true, false}) {
      host::Timeline t;
      Recorder seeking;
      t.set_observer(&seeking);
      t.set_keyframes_enabled(keyframes);
      t.Start(profile, keys.events, &error);
      for (uint64_t target : kTargets) {
        // Recording starts anew for each target, so seeking.audio begins at the target's retrace
        // and no earlier picture can stand in for this one.
        seeking.wanted = {target};
        seeking.pictures.clear();
        seeking.audio.clear();
        const double start = NowMs();
        t.Seek(target);
        // Stopped before the frames that are played on for their sound, so the time is that of the
        // seek alone.
        const double ms = NowMs() - start;
        while (t.frame() < target + kSoundRetraces) t.RunFrame();
        const size_t from = straight.audio_at[target];
        const bool picture = seeking.pictures[target] == straight.pictures[target];
        // The lengths are checked first, since std::equal would otherwise read past the end; too
        // little sound counts as a difference.
        const bool sound = seeking.audio.size() >= kSoundValues &&
                           straight.audio.size() >= from + kSoundValues &&
                           std::equal(seeking.audio.begin(), seeking.audio.begin() + kSoundValues,
                                      straight.audio.begin() + static_cast<ptrdiff_t>(from));
        std::printf("%s %s seek %5llu: %6.1f ms, %5llu frames replayed: picture %s, sound %s\n",
                    card, keyframes ? "keyframes" : "fresh",
                    static_cast<unsigned long long>(target), ms,
                    static_cast<unsigned long long>(t.last_replayed_frames()),
                    picture ? "same" : "DIFFERS", sound ? "same" : "DIFFERS");
        // Adds one for a seek even when both picture and sound differ, so the total is at most 2
        // cards * 2 modes * 16 targets = 64.
        differing += !picture || !sound;
      }
      if (keyframes)
        std::printf("%s: %zu keyframes, %.1f MiB\n", card, t.keyframe_count(),
                    double(t.keyframe_bytes()) / (1 << 20));
    }
  }
  // The "all same" format has no %d; printf ignores the extra argument.
  std::printf(
      differing ? "qvx-timeline-check: %d seeks differ\n" : "qvx-timeline-check: all same\n",
      differing);
  return differing ? 1 : 0;
}
