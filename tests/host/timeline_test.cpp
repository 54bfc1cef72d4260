// The timeline: a seek lands on exactly the frame a straight run shows there, picture and
// the sound that follows it, whichever way it comes (a fresh machine, a keyframe, forwards);
// keys given after going back make a new branch; the log reads back as a key script.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "host/dos_session.h"
#include "host/key_names.h"
#include "host/key_script.h"
#include "host/timeline.h"
#include "pc/chips/vga.h"
#include "tests/support/temp_dir.h"

namespace {

// Two seconds of sound after the frame, in stereo frames.
constexpr size_t kSoundFrames = 2 * pc::kAudioRateHz;
constexpr uint64_t kSoundRetraces = 141;  // 2 s at 70.086 Hz, rounded up

// Hears a timeline: the pictures of the frames asked for, and the sound stream with where
// each retrace's take ended in it.
struct Recorder : pc::MachineObserver {
  std::vector<uint64_t> wanted;
  std::map<uint64_t, pc::Frame> pictures;
  std::vector<int16_t> audio;
  std::map<uint64_t, size_t> audio_at;  // frame -> stereo frames taken by its retrace
  uint64_t last_frame = ~uint64_t{0};

  void OnRetrace(pc::Machine& m, uint64_t frame) override {
    last_frame = frame;
    if (std::find(wanted.begin(), wanted.end(), frame) != wanted.end())
      m.vga().ScanOut(&pictures[frame]);
    m.TakeAudio(&audio);
    audio_at[frame] = audio.size() / 2;
  }
};

pc::MachineProfile Profile(const std::string& drive_c, const char* card) {
  pc::MachineProfile p;
  p.drive_c = drive_c;
  if (std::string(card) == "sb") p.sound_cards = {{pc::SoundCardKind::kSoundBlaster}};
  if (std::string(card) == "sbpro") p.sound_cards = {{pc::SoundCardKind::kSoundBlasterPro}};
  if (std::string(card) == "gus") p.sound_cards = {{pc::SoundCardKind::kUltraSound}};
  host::FillDosSession(p);
  return p;
}

std::vector<host::KeyEvent> Keys(const std::string& script) {
  host::KeyScript s;
  std::string error;
  EXPECT_TRUE(host::ParseKeyScript(script, &s, &error)) << error;
  return s.events;
}

bool SamePicture(const pc::Frame& a, const pc::Frame& b) {
  return a.width == b.width && a.height == b.height && a.text_mode == b.text_mode &&
         a.monitor_lines == b.monitor_lines && a.rgb == b.rgb;
}

// Frames in every phase: the DOS screen, the panel rolling in, the menu, the roll-out, the
// slide, the logo's reveal, the typed pages and their pauses, deep into the looping show
// (one pass is 2,926 frames), the wipe after the Esc at 9,050, and the prompt after it. They
// are visited out of order, so that seeks go back, forwards, and back past a keyframe.
constexpr uint64_t kTargets[] = {9400, 5,   15,   22,   9120, 41,   102, 7777,
                                 205,  470, 1500, 2990, 6000, 9049, 1,   3333};
constexpr uint64_t kEscFrame = 9050;

struct CardCase {
  const char* card;
  const char* reach_show;  // the menu's keys
};

TEST(Timeline, SeekGivesTheStraightRunsPictureAndSoundAtEveryPhase) {
  const CardCase cases[] = {
      {"none", "20:down 28:down 36:down 44:enter"},
      {"sb", "20:enter"},
      {"sbpro", "20:enter"},
      {"gus", "20:enter"},
  };
  for (const CardCase& c : cases) {
    SCOPED_TRACE(c.card);
    test_support::TempDir dir("timeline");
    const pc::MachineProfile profile = Profile(dir.path(), c.card);
    const std::vector<host::KeyEvent> keys =
        Keys(std::string(c.reach_show) + " " + std::to_string(kEscFrame) + ":esc");
    const uint64_t last = *std::max_element(std::begin(kTargets), std::end(kTargets));

    Recorder straight;
    straight.wanted.assign(std::begin(kTargets), std::end(kTargets));
    {
      host::Timeline t;
      t.set_observer(&straight);
      std::string error;
      ASSERT_TRUE(t.Start(profile, keys, &error)) << error;
      t.set_keyframes_enabled(false);
      while (t.frame() < last + kSoundRetraces) t.RunFrame();
    }
    ASSERT_TRUE(straight.pictures[9120].text_mode == false) << "the wipe is in mode 13h";
    ASSERT_TRUE(straight.pictures[9400].text_mode) << "the prompt is back in text mode";

    for (const bool keyframes : {false, true}) {
      SCOPED_TRACE(keyframes ? "from keyframes" : "from a fresh machine");
      host::Timeline t;
      Recorder seeking;
      t.set_observer(&seeking);
      t.set_keyframes_enabled(keyframes);
      std::string error;
      ASSERT_TRUE(t.Start(profile, keys, &error)) << error;
      int from_keyframe = 0;
      uint64_t furthest = 0;
      for (uint64_t target : kTargets) {
        SCOPED_TRACE(target);
        seeking.wanted = {target};
        seeking.pictures.clear();
        seeking.audio.clear();
        seeking.last_frame = ~uint64_t{0};
        ASSERT_TRUE(t.Seek(target));
        ASSERT_EQ(t.frame(), target);
        ASSERT_EQ(seeking.last_frame, target) << "the host hears the frame it lands on";
        EXPECT_TRUE(seeking.audio.empty()) << "no sound from before the frame";
        while (t.frame() < target + kSoundRetraces) t.RunFrame();
        ASSERT_EQ(seeking.pictures.count(target), 1u);
        EXPECT_TRUE(SamePicture(seeking.pictures[target], straight.pictures[target]));
        const size_t from = straight.audio_at[target] * 2;
        ASSERT_GE(seeking.audio.size(), kSoundFrames * 2);
        ASSERT_GE(straight.audio.size(), from + kSoundFrames * 2);
        EXPECT_TRUE(std::equal(seeking.audio.begin(), seeking.audio.begin() + kSoundFrames * 2,
                               straight.audio.begin() + static_cast<ptrdiff_t>(from)))
            << "the next two seconds of sound";
        from_keyframe += t.last_seek_from_keyframe() && t.last_replayed_frames() > 0;
        // Where the session has been, a seek replays at most the frames between keyframes.
        if (keyframes && target <= furthest) {
          EXPECT_LE(t.last_replayed_frames(), host::Timeline::kKeyframeFrames);
        }
        furthest = std::max(furthest, t.frame());
      }
      if (keyframes) {
        EXPECT_GE(from_keyframe, 8) << "most seeks start from a kept state";
      } else {
        EXPECT_EQ(t.keyframe_count(), 0u);
      }
    }
  }
}

}  // namespace

namespace {

std::string Script(const std::vector<host::KeyEvent>& events) {
  std::string out;
  for (const host::KeyEvent& e : events) {
    if (!out.empty()) out += ' ';
    out += std::to_string(e.frame) + ":" + host::KeyName(e.key) + (e.release ? "-" : "+");
  }
  return out;
}

// Live keys land at the next retrace. Without going back they join the log beside the
// script's future; after going back the first key drops the old future, all but the release
// of a key that is down.
TEST(Timeline, KeysAfterGoingBackStartABranch) {
  test_support::TempDir dir("timeline");
  const pc::MachineProfile profile = Profile(dir.path(), "none");
  const pc::KeyCode b = *host::KeyByName("b");
  host::Timeline t;
  std::string error;
  ASSERT_TRUE(t.Start(profile, Keys("5:a+20 30:c 40:d"), &error)) << error;
  while (t.frame() < 12) t.RunFrame();
  t.Press(b);
  t.RunFrame();
  EXPECT_EQ(Script(t.log()), "5:a+ 13:b+ 25:a- 30:c+ 36:c- 40:d+ 46:d-") << "merged";

  ASSERT_TRUE(t.Seek(9));
  EXPECT_EQ(Script(t.log()), "5:a+ 13:b+ 25:a- 30:c+ 36:c- 40:d+ 46:d-") << "kept until a key";
  ASSERT_TRUE(t.Seek(11));
  t.Release(b);
  t.RunFrame();
  EXPECT_EQ(Script(t.log()), "5:a+ 12:b- 25:a-") << "a branch at 12";
  while (t.frame() < 30) t.RunFrame();
  t.Press(b);
  t.RunFrame();
  EXPECT_EQ(Script(t.log()), "5:a+ 12:b- 25:a- 31:b+") << "no branch without going back";
}

TEST(KeyScriptText, ReadsBackAsTheSameEvents) {
  const char* cases[] = {
      "20:enter 900:space+30",
      "10:ctrl+c",                                      // a modifier: halves
      "10:a+press 11:a+press 12:a+press 20:a+release",  // typematic repeats
      "10:a+press 10:b+press 12:a+release 12:b+release",
      "15:b+5 10:a+10",  // releases of two keys at one frame
      "7:sc56 8:sce05b+2 9:f11 9:kpenter",
      "",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    host::KeyScript in, out;
    std::string error;
    ASSERT_TRUE(host::ParseKeyScript(text, &in, &error)) << error;
    const std::string written = host::KeyScriptText(in.events);
    ASSERT_TRUE(host::ParseKeyScript(written, &out, &error)) << written << ": " << error;
    EXPECT_EQ(Script(out.events), Script(in.events)) << written;
  }
  for (const char* bad : {"1:sc00", "1:sc80", "1:sce0", "1:scxy", "1:a+press+3", "1:press"}) {
    host::KeyScript s;
    std::string error;
    EXPECT_FALSE(host::ParseKeyScript(bad, &s, &error)) << bad;
  }
}

// A session played with live keys, back and forth, and its log as a key script: a fresh
// run of that script ends on the same picture and has made the same sound.
TEST(Timeline, TheLogReplaysTheSessionAsPlayed) {
  test_support::TempDir dir("timeline");
  const pc::MachineProfile profile = Profile(dir.path(), "gus");
  const pc::KeyCode enter = *host::KeyByName("enter"), down = *host::KeyByName("down"),
                    space = *host::KeyByName("space");
  constexpr uint64_t kEnd = 1400;
  Recorder played;
  played.wanted = {kEnd};
  std::string script;
  {
    host::Timeline t;
    t.set_observer(&played);
    std::string error;
    ASSERT_TRUE(t.Start(profile, {}, &error)) << error;
    auto run_to = [&](uint64_t frame) {
      while (t.frame() < frame) t.RunFrame();
    };
    run_to(18);
    t.Press(down);
    run_to(21);
    t.Release(down);
    run_to(30);
    ASSERT_TRUE(t.Seek(19));  // back into the menu: the Down goes, Up and Enter instead
    t.Press(*host::KeyByName("up"));
    t.RunFrame();
    t.Release(*host::KeyByName("up"));
    run_to(26);
    t.Press(enter);
    t.Release(enter);
    run_to(700);
    ASSERT_TRUE(t.Seek(650));
    run_to(kEnd - 10);
    t.Press(space);
    played.audio.clear();
    ASSERT_TRUE(t.Seek(0));
    run_to(kEnd);
    script = t.LogScript();
  }
  Recorder replayed;
  replayed.wanted = {kEnd};
  host::Timeline t;
  t.set_observer(&replayed);
  std::string error;
  ASSERT_TRUE(t.Start(profile, Keys(script), &error)) << error;
  while (t.frame() < kEnd) t.RunFrame();
  EXPECT_TRUE(SamePicture(replayed.pictures[kEnd], played.pictures[kEnd])) << script;
  EXPECT_EQ(replayed.audio, played.audio) << script;
  EXPECT_NE(script.find("space"), std::string::npos) << script;
}

}  // namespace

namespace {

// A moment given as a time lands on the first frame whose retrace comes at or after it, in
// text mode and in the show (whose frames are longer), going back and forth.
TEST(Timeline, SeekTimeLandsOnTheFirstRetraceAtOrAfterTheTime) {
  test_support::TempDir dir("timeline");
  const pc::MachineProfile profile = Profile(dir.path(), "gus");
  const std::vector<host::KeyEvent> keys = Keys("20:enter");
  std::map<uint64_t, pc::Nanoseconds> retrace;  // frame -> its time, from a straight run
  struct Times : pc::MachineObserver {
    std::map<uint64_t, pc::Nanoseconds>* times;
    void OnRetrace(pc::Machine& m, uint64_t frame) override { (*times)[frame] = m.now(); }
  } straight;
  straight.times = &retrace;
  {
    host::Timeline t;
    t.set_observer(&straight);
    std::string error;
    ASSERT_TRUE(t.Start(profile, keys, &error)) << error;
    while (t.frame() < 3000) t.RunFrame();
  }
  auto expected = [&](pc::Nanoseconds at) {
    for (const auto& [frame, time] : retrace) {
      if (time >= at) return frame;
    }
    return uint64_t{0};
  };
  host::Timeline t;
  Recorder seeking;
  t.set_observer(&seeking);
  std::string error;
  ASSERT_TRUE(t.Start(profile, keys, &error)) << error;
  const pc::Nanoseconds cases[] = {21'500'000'000, 1'000'000'000, 0,
                                   30'000'000'000, retrace[2500], retrace[2500] + 1,
                                   retrace[40] - 1};
  for (pc::Nanoseconds at : cases) {
    SCOPED_TRACE(at);
    ASSERT_TRUE(t.SeekTime(at));
    EXPECT_EQ(t.frame(), expected(at));
    EXPECT_EQ(seeking.last_frame, expected(at));
  }
}

}  // namespace
