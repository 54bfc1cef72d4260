// The web host's pieces that know no browser: the page's query, KeyboardEvent codes, and the
// session's pacing, keys and taps, run natively against the headless host.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "host/autoplay.h"
#include "host/headless/session.h"
#include "host/key_names.h"
#include "host/usb_keys.h"
#include "host/web/key_codes.h"
#include "host/web/page_options.h"
#include "host/web/web_session.h"
#include "pc/chips/vga.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int64_t kTextPeriodNs = 1'000'000'000'000 / 70087;  // a text-mode frame, rounded down

TEST(PageQuery, ReadsTheOptionsRawAsTheAddressHoldsThem) {
  struct Case {
    const char* query;
    std::vector<pc::SoundCardKind> cards;
    const char* keys;
    bool autoplay;
    int64_t start_frame;
    size_t notices;
  };
  using K = pc::SoundCardKind;
  const Case cases[] = {
      {"", {K::kUltraSound}, "", false, -1, 0},
      {"?card=none", {}, "", false, -1, 0},
      {"?card=sb&autoplay", {K::kSoundBlaster}, "", true, -1, 0},
      {"card=sbpro&autoplay=0", {K::kSoundBlasterPro}, "", false, -1, 0},
      {"?card=GUS", {K::kUltraSound}, "", false, -1, 0},
      {"?card=SbPro", {K::kSoundBlasterPro}, "", false, -1, 0},
      // '+' is a hold or a modifier, never a space; %20 is the space.
      {"?keys=20:enter+30%20900:shift+a",
       {K::kUltraSound},
       "20:enter+30 900:shift+a",
       false,
       -1,
       0},
      {"?keys=20%3Aenter%20900:space&card=gus",
       {K::kUltraSound},
       "20:enter 900:space",
       false,
       -1,
       0},
      {"?t=1500", {K::kUltraSound}, "", false, 1500, 0},
      {"?t=21.5s", {K::kUltraSound}, "", false, 1507, 0},  // 21.5 * 35043/500, rounded
      {"?t=0s", {K::kUltraSound}, "", false, 0, 0},
      {"?lang=de&&autoplay=yes&v=1.0.0&embed", {K::kUltraSound}, "", true, -1, 1},
  };
  for (const Case& c : cases) {
    host::PageOptions options;
    std::string error;
    ASSERT_TRUE(host::ParsePageQuery(c.query, &options, &error)) << c.query << ": " << error;
    std::vector<pc::SoundCardKind> cards;
    for (const pc::SoundCardConfig& card : options.profile.sound_cards) cards.push_back(card.kind);
    EXPECT_EQ(cards, c.cards) << c.query;
    EXPECT_EQ(options.keys, c.keys) << c.query;
    EXPECT_EQ(options.autoplay, c.autoplay) << c.query;
    EXPECT_EQ(options.start_frame, c.start_frame) << c.query;
    EXPECT_EQ(options.notices.size(), c.notices) << c.query;
  }
}

TEST(PageQuery, RefusesWhatItCannotUseInPrintableWords) {
  const struct {
    std::string query;
    const char* says;
  } cases[] = {
      {"?card=adlib", "unknown card 'adlib'"},
      {"?card=gus%00", "unknown card 'gus%00'"},
      {"?card=gus%0Aevil", "unknown card 'gus%0Aevil'"},
      {"?keys=20:nokey", "keys: "},
      {"?keys=20:enter%2", "keys: "},  // a broken escape stays, and is no key
      {"?t=12.5", "t: '12.5'"},        // seconds need their s
      {"?t=-3", "t: '-3'"},
      {"?t=99999999999", "t: "},
      {"?t=1.2345s", "t: "},
      {"?keys=" + std::string(host::kMaxQueryBytes, 'x'), "at most 1048576"},
  };
  for (const auto& c : cases) {
    host::PageOptions options;
    std::string error;
    EXPECT_FALSE(host::ParsePageQuery(c.query, &options, &error)) << c.query.substr(0, 40);
    EXPECT_NE(error.find(c.says), std::string::npos) << c.query.substr(0, 40) << ": " << error;
    for (const char ch : error)
      EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "unprintable byte in: " << error.substr(0, 80);
  }
}

TEST(PageKeys, BrowserCodesReachTheWindowsKeys) {
  struct Case {
    const char* code;
    int usage;
    uint8_t make;
    bool extended;
  };
  const Case cases[] = {
      {"KeyA", 4, 0x1E, false},
      {"KeyZ", 29, 0x2C, false},
      {"Digit1", 30, 0x02, false},
      {"Digit0", 39, 0x0B, false},
      {"Enter", 40, 0x1C, false},
      {"Escape", 41, 0x01, false},
      {"Space", 44, 0x39, false},
      {"ArrowUp", 82, 0x48, true},
      {"ArrowDown", 81, 0x50, true},
      {"NumpadEnter", 88, 0x1C, true},
      {"Numpad0", 98, 0x52, false},
      {"ControlRight", 228, 0x1D, true},
      {"IntlBackslash", 100, 0x56, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::UsageForCode(c.code), c.usage) << c.code;
    const auto key = host::KeyForUsage(host::UsageForCode(c.code));
    ASSERT_TRUE(key) << c.code;
    EXPECT_EQ(key->code, c.make) << c.code;
    EXPECT_EQ(key->extended, c.extended) << c.code;
  }
  for (const char* unknown : {"", "Key", "Keya", "KeyAA", "Digit", "Fn", "MediaPlayPause"})
    EXPECT_EQ(host::UsageForCode(unknown), -1) << unknown;
}

class WebSessionTest : public ::testing::Test {
 protected:
  bool Start(const char* query) {
    host::PageOptions options;
    std::string error;
    if (!host::ParsePageQuery(query, &options, &error)) return false;
    return session.Start(options, drive.path(), &error);
  }
  // One tick a text-mode frame after the last: one frame runs.
  int TickOneFrame() {
    wall_ns += kTextPeriodNs + 1;
    return session.Tick(wall_ns, -1);
  }
  void RunUntilFrame(uint64_t frame) {
    while (session.machine().frame() < frame) TickOneFrame();
  }

  test_support::TempDir drive{"qvx-web"};
  host::WebSession session;
  int64_t wall_ns = 1'000'000'000;
};

TEST_F(WebSessionTest, RunsTheFramesDueAndCatchesUpAFewAtMost) {
  ASSERT_TRUE(Start("?card=none"));
  EXPECT_EQ(session.Tick(wall_ns, -1), 1);  // the first frame is due at once
  // A second of 60 Hz animation frames runs a second of machine frames, a few at a time.
  int ran = 0;
  for (int i = 0; i < 60; ++i) {
    wall_ns += 1'000'000'000 / 60;
    const int n = session.Tick(wall_ns, -1);
    EXPECT_LE(n, 2);
    ran += n;
  }
  EXPECT_NEAR(ran, 70, 1);
  // Five seconds away, then back: a few frames, and the schedule goes on from there.
  wall_ns += 5'000'000'000;
  EXPECT_EQ(session.Tick(wall_ns, -1), host::WebSession::kMaxCatchUpFrames);
  wall_ns += 1'000'000'000 / 60;
  EXPECT_LE(session.Tick(wall_ns, -1), 2);
}

TEST_F(WebSessionTest, FollowsTheSoundQueue) {
  ASSERT_TRUE(Start("?card=none"));
  // A queue that stays too full: the machine runs slower than the wall clock.
  int ran = 0;
  for (int i = 0; i < 600; ++i) {
    wall_ns += 1'000'000'000 / 60;
    ran += session.Tick(wall_ns, 2 * host::WebSession::kAudioTargetS);
  }
  EXPECT_LT(ran, 700 * 0.99);
  EXPECT_GT(ran, 700 * 0.96);
  EXPECT_GT(session.audio_frames_made(), 0u);
}

// Keys from the page reach the machine at the next retrace; as a key script, the log of what
// it received gives the headless host the same frames, pixel for pixel.
// At the prompt only the cursor's blink changes the picture: the page is handed a new one at
// each toggle and nowhere else, and what it holds is always the machine's picture of the frame.
TEST_F(WebSessionTest, AnUnchangedPictureKeepsItsVersionAndItsPixels) {
  ASSERT_TRUE(Start("?card=none&keys=20:esc"));
  while (!session.machine().program_ended()) {
    ASSERT_LT(session.machine().frame(), 1000u) << "the program did not end";
    TickOneFrame();
  }
  RunUntilFrame(session.machine().frame() + 30);  // past the shell's prompt coming up
  int changes = 0;
  for (int i = 0; i < 64; ++i) {
    const uint64_t version = session.picture_version();
    ASSERT_EQ(TickOneFrame(), 1);
    changes += session.picture_version() != version;
    pc::Frame fresh;
    session.machine().vga().ScanOut(&fresh);
    ASSERT_EQ(session.rgba().size(), fresh.rgb.size() * 4);
    for (size_t p = 0; p < fresh.rgb.size(); ++p) {
      const uint8_t* rgba = &session.rgba()[p * 4];
      const uint32_t rgb = (uint32_t{rgba[0]} << 16) | (uint32_t{rgba[1]} << 8) | rgba[2];
      ASSERT_EQ(rgb, fresh.rgb[p]) << "pixel " << p << " at frame " << session.frame().number;
    }
  }
  EXPECT_EQ(changes, 8) << "one toggle every 8 frames";
}

TEST_F(WebSessionTest, PageKeysMakeAScriptThatTheHeadlessHostReplays) {
  ASSERT_TRUE(Start("?card=none"));
  const int kEnter = host::UsageForCode("Enter"), kDown = host::UsageForCode("ArrowDown");
  const int kEscape = host::UsageForCode("Escape");
  const std::vector<std::pair<uint64_t, std::pair<int, bool>>> presses = {
      {25, {kDown, true}},    {29, {kDown, false}},   {33, {kDown, true}},  {35, {kDown, false}},
      {41, {kDown, true}},    {47, {kDown, false}},   {52, {kEnter, true}}, {60, {kEnter, false}},
      {420, {kEscape, true}}, {424, {kEscape, false}}};
  const std::vector<uint64_t> looks = {24, 45, 200, 300, 430, 600};  // 600: in the wipe
  std::map<uint64_t, std::vector<uint32_t>> seen;
  size_t next = 0;
  while (!session.machine().program_ended()) {
    ASSERT_LT(session.machine().frame(), 5000u) << "the program did not end";
    const uint64_t frame = session.machine().frame();
    for (; next < presses.size() && presses[next].first <= frame; ++next) {
      const auto [usage, down] = presses[next].second;
      down ? session.KeyDown(usage) : session.KeyUp(usage);
    }
    TickOneFrame();
    for (uint64_t f : looks) {
      if (session.frame().number == f) seen[f] = session.frame().rgb;
    }
  }
  ASSERT_EQ(seen.size(), looks.size());
  EXPECT_EQ(session.machine().exit_code(), 0);

  // Each key lands one frame after the tick that it came in.
  std::string script;
  const auto& received = session.received_keys();
  ASSERT_EQ(received.size(), presses.size());
  for (size_t i = 0; i < received.size(); ++i) {
    EXPECT_EQ(received[i].frame, presses[i].first + 1) << i;
    EXPECT_EQ(received[i].release, !presses[i].second.second) << i;
    if (received[i].release) continue;
    const char* name = received[i].key.code == 0x50   ? "down"
                       : received[i].key.code == 0x1C ? "enter"
                                                      : "esc";
    script += std::to_string(received[i].frame) + ":" + name + "+" +
              std::to_string(received[i + 1].frame - received[i].frame) + " ";
  }

  // A drive of its own: the page's machine still holds the first one.
  const test_support::TempDir replay_drive("qvx-replay");
  host::HostOptions options;
  options.headless = true;
  options.keys = script;
  options.profile.drive_c = replay_drive.path();
  host::HeadlessSession headless(options);
  std::map<uint64_t, std::vector<uint32_t>> replayed;
  headless.on_frame = [&](pc::Machine& m, uint64_t frame) {
    for (uint64_t f : looks) {
      if (f != frame) continue;
      pc::Frame picture;
      m.vga().ScanOut(&picture);
      replayed[f] = picture.rgb;
    }
  };
  EXPECT_EQ(headless.Run(), 0) << script;
  for (uint64_t f : looks) {
    ASSERT_EQ(replayed[f].size(), seen[f].size()) << "frame " << f;
    EXPECT_TRUE(seen[f] == replayed[f]) << "frame " << f << ", " << script;
  }
  EXPECT_TRUE(seen[200] != seen[300]) << "the show moves";
}

TEST_F(WebSessionTest, ATapIsEnterThenSpaceAndLostFocusReleasesHeldKeys) {
  ASSERT_TRUE(Start("?card=none"));
  RunUntilFrame(20);
  session.Tap();
  RunUntilFrame(30);
  session.Tap();
  session.KeyDown(host::UsageForCode("KeyQ"));
  session.FocusLost();
  session.KeyUp(host::UsageForCode("KeyQ"));  // after the focus went: not passed on again
  RunUntilFrame(40);
  struct Seen {
    uint64_t frame;
    uint8_t code;
    bool release;
  };
  // At 31 the page's keys come first, then the tap's, which the host sends at the retrace.
  std::vector<Seen> want = {{21, 0x1C, false}, {27, 0x1C, true},  {31, 0x10, false},
                            {31, 0x10, true},  {31, 0x39, false}, {37, 0x39, true}};
  const auto& got = session.received_keys();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].frame, want[i].frame) << i;
    EXPECT_EQ(got[i].key.code, want[i].code) << i;
    EXPECT_EQ(got[i].release, want[i].release) << i;
  }
}

TEST_F(WebSessionTest, AutoplaysKeysAreLoggedAsTheMachineGetsThem) {
  // The menu's keys, each pressed and released kHoldFrames later, in the machine's order.
  ASSERT_TRUE(Start("?card=sbpro&autoplay"));
  RunUntilFrame(host::Autoplay::kEnterFrame + host::Autoplay::kHoldFrames + 2);
  const auto& got = session.received_keys();
  std::vector<host::KeyEvent> plan;
  host::Autoplay::AppendMenuKeys(&plan);
  ASSERT_EQ(got.size(), plan.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].frame, plan[i].frame) << i;
    EXPECT_EQ(got[i].key.code, plan[i].key.code) << i;
    EXPECT_EQ(got[i].release, plan[i].release) << i;
  }
  EXPECT_EQ(got.back().key.code, 0x1C);  // the last is Enter's release
}

// Going to a frame gives the picture and the sound that follows exactly as a straight run
// does, at moments of every part of the intro, backwards and forwards.
TEST_F(WebSessionTest, SeekingGivesTheStraightRunsPictureAndSound) {
  const char* kQuery = "?card=sbpro&keys=20:enter+3%203100:space";
  const std::vector<uint64_t> moments = {0,    5,    30,   60,   130,  282, 900,
                                         1700, 2500, 3101, 3200, 3302, 3350};
  constexpr uint64_t kSoundFrames = 140;  // two seconds
  ASSERT_TRUE(Start(kQuery));
  std::map<uint64_t, std::vector<uint32_t>> pictures;
  std::vector<size_t> audio_at(1, 0);  // the sound made up to each frame, in values
  std::vector<int16_t> straight;
  const uint64_t last = moments.back() + kSoundFrames;
  // Frame by frame, one retrace each.
  while (session.machine().frame() < last) {
    session.RunFrame();
    const uint64_t f = session.machine().frame();
    straight.insert(straight.end(), session.audio().begin(), session.audio().end());
    session.audio().clear();
    audio_at.push_back(straight.size());
    if (std::find(moments.begin(), moments.end(), f) != moments.end())
      pictures[f] = session.frame().rgb;
  }
  ASSERT_GT(session.reveal_frame(), 0u);
  ASSERT_GT(session.end_frame(), 0u);
  std::vector<uint64_t> order(moments.rbegin(), moments.rend());  // backwards, then forwards
  order.insert(order.end(), moments.begin(), moments.end());
  for (uint64_t f : order) {
    if (f == 0) continue;  // frame 0 is the boot's, covered by Start
    std::string error;
    ASSERT_TRUE(session.Seek(f, &error)) << error;
    session.Resync();
    EXPECT_EQ(session.frame().number, f);
    EXPECT_TRUE(session.frame().rgb == pictures[f]) << "picture of frame " << f;
    std::vector<int16_t> sound;
    while (session.machine().frame() < f + kSoundFrames) {
      session.RunFrame();
      sound.insert(sound.end(), session.audio().begin(), session.audio().end());
      session.audio().clear();
    }
    const std::vector<int16_t> want(straight.begin() + audio_at[f],
                                    straight.begin() + audio_at[f + kSoundFrames]);
    EXPECT_EQ(sound.size(), want.size()) << "sound after frame " << f;
    EXPECT_TRUE(sound == want) << "sound after frame " << f;
  }
}

// After going back, playing on plays the rest of the log; a key from the page then starts a
// new branch that drops it. The log, written as a key script, gives the branch again.
TEST_F(WebSessionTest, AKeyAfterGoingBackStartsABranch) {
  ASSERT_TRUE(Start("?card=none&keys=20:down%2030:down%2040:down%2050:enter%20600:space"));
  RunUntilFrame(700);
  ASSERT_EQ(session.wipe_frame(), 600u);
  std::string error, script;
  ASSERT_TRUE(session.Seek(300, &error)) << error;
  session.Resync();
  RunUntilFrame(650);
  EXPECT_EQ(session.wipe_frame(), 600u) << "the log's Space plays on";
  ASSERT_TRUE(session.Seek(300, &error)) << error;
  session.Resync();
  session.KeyDown(host::UsageForCode("KeyA"));  // a branch: the Space at 600 goes
  RunUntilFrame(310);
  session.KeyUp(host::UsageForCode("KeyA"));
  RunUntilFrame(800);
  EXPECT_EQ(session.wipe_frame(), 0u) << "the show goes on";
  script = session.LogAsKeyScript();
  EXPECT_EQ(script, "20:down+6 30:down+6 40:down+6 50:enter+6 301:a+10");

  host::WebSession again;
  const test_support::TempDir other("qvx-web-again");
  host::PageOptions options;
  ASSERT_TRUE(host::ParsePageQuery("?card=none", &options, &error));
  options.keys = script;
  ASSERT_TRUE(again.Start(options, other.path(), &error)) << error;
  ASSERT_TRUE(again.Seek(800, &error)) << error;
  EXPECT_TRUE(again.frame().rgb == session.frame().rgb);
}

// Autoplay's keys are in the log from the start: going back and playing on ends the show at
// the same frame, and a cold seek past the end finds it over.
TEST_F(WebSessionTest, AutoplaysEscIsPartOfTheSession) {
  ASSERT_TRUE(Start("?card=sbpro&autoplay"));
  while (!session.machine().program_ended()) {
    ASSERT_LT(session.machine().frame(), 10000u) << "autoplay did not end the show";
    session.RunFrame();
  }
  const uint64_t end = session.end_frame(), wipe = session.wipe_frame();
  ASSERT_GT(wipe, session.reveal_frame());
  std::string error;
  ASSERT_TRUE(session.Seek(200, &error)) << error;
  while (!session.machine().program_ended()) session.RunFrame();
  EXPECT_EQ(session.machine().frame(), end);

  host::WebSession cold;
  const test_support::TempDir other("qvx-web-cold");
  host::PageOptions options;
  ASSERT_TRUE(host::ParsePageQuery("?card=sbpro&autoplay", &options, &error));
  ASSERT_TRUE(cold.Start(options, other.path(), &error)) << error;
  ASSERT_TRUE(cold.Seek(end + 10, &error)) << error;
  EXPECT_EQ(cold.reveal_frame(), session.reveal_frame()) << "found by the probe";
  EXPECT_EQ(cold.end_frame(), end) << "found by the probe";
  EXPECT_EQ(session.LinkKeyScript(), "") << "a link's ?autoplay makes autoplay's keys";
}

TEST_F(WebSessionTest, ABadKeyScriptSaysSo) {
  host::PageOptions options;
  options.keys = "20:nokey";
  std::string error;
  EXPECT_FALSE(session.Start(options, drive.path(), &error));
  EXPECT_NE(error.find("nokey"), std::string::npos) << error;
}

}  // namespace
