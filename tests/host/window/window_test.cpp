// The window under a private X server (Xvfb): its picture against the headless frames of the
// same key script, keys typed with xdotool, the ways a run ends, and --stats.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#ifdef QVX_HAVE_X11
#include <X11/Xlib.h>
#endif

#include "tests/host/window/test_tools.h"
#include "tests/support/mp4_fragments.h"
#include "tests/support/wav_file.h"

namespace {

constexpr const char* kNoSound = "20:down 28:down 36:down 44:enter";

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!wt::Have("Xvfb") || !wt::Have("xdotool") || !wt::Have("import") || !wt::Have("convert"))
      return;
    x_ = std::make_unique<wt::XServer>();
    if (!x_->Start(1700, 1300)) x_.reset();
  }
  static void TearDownTestSuite() { x_.reset(); }

  void SetUp() override {
    if (!x_)
      GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick (import, convert): scripts/install-deps";
    dir_ = wt::TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  void StartWindow(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {wt::Intro()};
    argv.insert(argv.end(), args.begin(), args.end());
    wt::Spawn(&window_, argv, {x_->Env(), "SDL_AUDIODRIVER=dummy"}, dir_ + "/window.log");
  }

  std::string X(const std::string& command) { return x_->Env() + " " + command; }

  // The window's X id, once it is mapped.
  std::string WaitForWindow() {
    const wt::Result r =
        wt::Sh(X("timeout 20 xdotool search --sync --onlyvisible --name '^qvx-intro$'"));
    std::string id = r.output.substr(0, r.output.find('\n'));
    return r.code == 0 ? id : "";
  }

  // Takes screenshots of the window until one equals `want` or `timeout_ms` passes.
  ::testing::AssertionResult ShowsPicture(const std::string& id, const wt::Image& want,
                                          int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string where = "no screenshot";
    size_t diff = 0;
    const std::string shot = dir_ + "/shot.png";
    do {
      wt::Image got;
      if (wt::Sh(X("import -window " + id + " " + wt::Quote(shot))).code == 0 &&
          wt::ReadImage(shot, &got)) {
        diff = wt::Differences(got, want, &where);
        if (diff == 0) return ::testing::AssertionSuccess();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < end);
    return ::testing::AssertionFailure()
           << diff << " pixels differ (" << where << "); last screenshot " << shot << ", log "
           << dir_ << "/window.log";
  }

  wt::Image Headless(const std::string& keys, int frame, int max_frames) {
    const std::string png = dir_ + "/headless-" + std::to_string(frame) + ".png";
    const wt::Result r = wt::Sh(wt::Quote(wt::Intro()) + " --headless --keys " + wt::Quote(keys) +
                                " --max-frames " + std::to_string(max_frames) + " --screenshot " +
                                std::to_string(frame) + ":" + wt::Quote(png));
    wt::Image image;
    EXPECT_TRUE(wt::ReadImage(png, &image)) << r.output;
    return image;
  }

  // Waits until the window's log has a line matching `pattern`; its first group, or "".
  std::vector<std::string> WaitForLog(const std::string& pattern, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    const std::regex re(pattern);
    do {
      const std::string log = wt::ReadText(dir_ + "/window.log");
      std::smatch m;
      if (std::regex_search(log, m, re)) return std::vector<std::string>(m.begin(), m.end());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return {};
  }

  std::string Title(const std::string& id) {
    const wt::Result r = wt::Sh(X("xdotool getwindowname " + id));
    return r.output.substr(0, r.output.find('\n'));
  }

  // Focuses the window and types `keys` (xdotool's names) into it.
  void Type(const std::string& id, const std::string& keys) {
    ASSERT_EQ(wt::Sh(X("xdotool windowfocus --sync " + id + " key " + keys)).code, 0);
  }

  // The machine's sound stream for a run of `keys` to `frames`, headless.
  std::vector<int16_t> HeadlessSound(const std::string& keys, int frames) {
    const std::string wav = dir_ + "/machine.wav";
    wt::Sh(wt::Quote(wt::Intro()) + " --headless --keys " + wt::Quote(keys) + " --max-frames " +
           std::to_string(frames) + " --wav " + wt::Quote(wav));
    return test_support::ReadWav(wav).samples;
  }

  static inline std::unique_ptr<wt::XServer> x_;
  std::string dir_;
  wt::Child window_;
};

TEST_F(WindowTest, ShowsTheHeadlessFramesAndTypedKeysDriveTheMenu) {
  // The menu after the script's Down, then after a Down typed into the window: each still
  // until the next key, so a screenshot at any moment must match.
  const wt::Image second_entry = wt::Repeat(Headless("20:down 200:down", 100, 300), 2, 2);
  const wt::Image third_entry = wt::Repeat(Headless("20:down 200:down", 299, 300), 2, 2);

  StartWindow({"--aspect", "square", "--scale", "2", "--keys", "20:down", "--capture-dir", dir_});
  const std::string id = WaitForWindow();
  ASSERT_FALSE(id.empty()) << "no window";
  EXPECT_TRUE(ShowsPicture(id, second_entry, 10000));

  ASSERT_EQ(wt::Sh(X("xdotool windowfocus --sync " + id)).code, 0);
  ASSERT_EQ(wt::Sh(X("xdotool key Down")).code, 0);
  EXPECT_TRUE(ShowsPicture(id, third_entry, 5000));

  // Ctrl+F5 writes the frame on screen, at the machine's own size, and says where.
  ASSERT_EQ(wt::Sh(X("xdotool key ctrl+F5")).code, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const wt::Result listed = wt::Sh("ls " + wt::Quote(dir_) + " | grep '^qvx-intro-.*[.]png$'");
  ASSERT_EQ(listed.code, 0) << "no screenshot in " << dir_;
  const std::string name = listed.output.substr(0, listed.output.find('\n'));
  wt::Image captured;
  ASSERT_TRUE(wt::ReadImage(dir_ + "/" + name, &captured));
  std::string where;
  EXPECT_EQ(wt::Differences(wt::Repeat(captured, 2, 2), third_entry, &where), 0u) << where;
  EXPECT_NE(wt::Sh("cat " + wt::Quote(dir_ + "/window.log"))
                .output.find("screenshot " + dir_ + "/" + name),
            std::string::npos);

  // Esc leaves the menu and the program ends; the window keeps the prompt until a key.
  ASSERT_EQ(wt::Sh(X("xdotool key Escape")).code, 0);
  EXPECT_EQ(window_.Wait(1500), -1) << "the window closed without a key";
  ASSERT_EQ(wt::Sh(X("xdotool key space")).code, 0);
  EXPECT_EQ(window_.Wait(5000), 0);
}

TEST_F(WindowTest, FourThreeWindowPutsTheShowBetweenBlackBands) {
  // The show runs with the 480-line polarity: at scale 3 the 4:3 window is 1600 x 1200 and
  // the 320 x 200 picture takes 1600 x 1000 of it, five times each pixel, 100 lines of black
  // above and below. Frames 600 to 800 are the pause after the first page, all alike.
  const wt::Image show = Headless(kNoSound, 700, 701);
  std::string where;
  ASSERT_EQ(wt::Differences(show, Headless(kNoSound, 610, 611), &where), 0u)
      << "the first page's pause is not still any more; pick other frames";
  wt::Image want;
  want.width = 1600;
  want.height = 1200;
  want.rgb.assign(size_t(1600) * 1200 * 3, 0);
  const wt::Image picture = wt::Repeat(show, 5, 5);
  std::copy(picture.rgb.begin(), picture.rgb.end(), want.rgb.begin() + 100 * 1600 * 3);

  StartWindow({"--scale", "3", "--keys", kNoSound});
  const std::string id = WaitForWindow();
  ASSERT_FALSE(id.empty()) << "no window";
  EXPECT_TRUE(ShowsPicture(id, want, 20000));
}

TEST_F(WindowTest, RecordsBesideTheWindow) {
  const std::string video = dir_ + "/window.mp4";
  StartWindow(
      {"--record", video, "--record-size", "320x240", "--keys", "20:down", "--max-frames", "100"});
  ASSERT_EQ(window_.Wait(20000), 124) << wt::Sh("cat " + wt::Quote(dir_ + "/window.log")).output;
  const wt::Result r = wt::Sh(
      "ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames,r_frame_rate "
      "-of default=nw=1 " +
      wt::Quote(video));
  EXPECT_NE(r.output.find("r_frame_rate=35043/500"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("nb_frames=101"), std::string::npos) << r.output;
}

struct EndCase {
  const char* name;
  int signal;  // 0: a window manager's close request
  int code;
};

class WindowEndTest : public WindowTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(WindowEndTest, EndsAtOnceWithItsCode) {
  const EndCase& c = GetParam();
  StartWindow({"--keys", "20:down"});
  const std::string id = WaitForWindow();
  ASSERT_FALSE(id.empty()) << "no window";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (c.signal) {
    kill(window_.pid, c.signal);
  } else {
#ifdef QVX_HAVE_X11
    Display* display = XOpenDisplay(x_->display().c_str());
    ASSERT_NE(display, nullptr);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = std::stoul(id);
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, e.xclient.window, False, NoEventMask, &e);
    XCloseDisplay(display);
#else
    GTEST_SKIP() << "needs Xlib to ask the window to close";
#endif
  }
  EXPECT_EQ(window_.Wait(3000), c.code);
}

INSTANTIATE_TEST_SUITE_P(Ends, WindowEndTest,
                         ::testing::Values(EndCase{"Close", 0, 0}, EndCase{"Sigint", SIGINT, 130},
                                           EndCase{"Sigterm", SIGTERM, 143}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, PlaysTheMachinesSoundAtItsVolume) {
  // SDL's disk driver writes what the device plays to a file: a queue's worth of silence,
  // then the machine's stream, every sample scaled by the volume.
  const std::string wav = dir_ + "/machine.wav";
  wt::Sh(wt::Quote(wt::Intro()) + " --headless --keys 20:enter --max-frames 300 --wav " +
         wt::Quote(wav));
  std::ifstream in(wav, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 44u);
  std::vector<int16_t> machine((bytes.size() - 44) / 2);
  std::memcpy(machine.data(), bytes.data() + 44, machine.size() * 2);

  for (int volume : {37, 0}) {
    SCOPED_TRACE(volume);
    const std::string raw = dir_ + "/played-" + std::to_string(volume) + ".raw";
    wt::Child window;
    wt::Spawn(&window,
              {wt::Intro(), "--keys", "20:enter", "--max-frames", "300", "--volume",
               std::to_string(volume)},
              {x_->Env(), "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw},
              dir_ + "/window.log");
    ASSERT_EQ(window.Wait(20000), 124);
    std::ifstream played_in(raw, std::ios::binary);
    std::vector<char> played_bytes((std::istreambuf_iterator<char>(played_in)),
                                   std::istreambuf_iterator<char>());
    std::vector<int16_t> played(played_bytes.size() / 2);
    std::memcpy(played.data(), played_bytes.data(), played.size() * 2);
    // The device plays silence before the stream starts (its queue's lead, and whatever the
    // driver plays while the window opens); from the music's first sample on, what it plays
    // must be the machine's stream with no sample lost, added or changed.
    auto first_sound = [](const std::vector<int16_t>& v) {
      return size_t(std::find_if(v.begin(), v.end(), [](int16_t x) { return x != 0; }) - v.begin());
    };
    const size_t music = first_sound(machine);
    ASSERT_LT(music, machine.size()) << "no sound in the run";
    if (volume == 0) {
      EXPECT_EQ(first_sound(played), played.size()) << "sound at volume 0";
      continue;
    }
    const size_t at = first_sound(played);
    ASSERT_GE(at, music);
    const size_t lead = at - music;
    EXPECT_EQ(lead % 2, 0u);
    EXPECT_LT(lead, 2u * 44100 / 2) << "more than half a second of silence first";
    ASSERT_GT(played.size(), lead + machine.size() / 2)
        << "the device played less than half the run";
    size_t first_difference = 0, compared = 0;
    bool same = true;
    for (size_t i = lead; i < played.size() && i - lead < machine.size(); ++i, ++compared) {
      if (played[i] != static_cast<int16_t>(machine[i - lead] * volume / 100)) {
        first_difference = i;
        same = false;
        break;
      }
    }
    EXPECT_TRUE(same) << "sample " << (first_difference - lead) / 2 << " of " << compared / 2;
  }
}

TEST_F(WindowTest, StatsReportPacingAndUnderruns) {
  // The count of underruns is reported, not required to be 0: a loaded processor can keep
  // the process from the sound device for longer than its queue holds. The pacing that keeps
  // the queue from running dry is PacingClock's test, on simulated devices.
  const wt::Result r = wt::Sh(X("SDL_AUDIODRIVER=dummy " + wt::Quote(wt::Intro()) +
                                " --stats --max-frames 210 --keys " + wt::Quote(kNoSound)));
  EXPECT_EQ(r.code, 124) << r.output;
  EXPECT_NE(r.output.find("211 frames shown"), std::string::npos) << r.output;
  EXPECT_TRUE(std::regex_search(
      r.output,
      std::regex("audio underruns [0-9]+ \\(dummy driver, queue [0-9]+ ms, [0-9]+ resyncs\\)")))
      << r.output;
  EXPECT_NE(r.output.find("p99"), std::string::npos) << r.output;
}

TEST_F(WindowTest, LiveCapturesHoldTheMachinesSoundAndFrames) {
  // Ctrl+F6 and Ctrl+F7 start a WAV and a lossless video in the middle of the music, and stop
  // them a second later; both are what the headless host makes for that span.
  const std::string captures = dir_ + "/captures";
  StartWindow({"--keys", "20:enter", "--capture-dir", captures});
  const std::string id = WaitForWindow();
  ASSERT_FALSE(id.empty()) << "no window";
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  Type(id, "ctrl+F6 ctrl+F7");
  const auto sound_start = WaitForLog("sound capture (\\S+) started at frame ([0-9]+)", 3000);
  const auto video_start = WaitForLog("video capture (\\S+) started at frame ([0-9]+)", 3000);
  ASSERT_FALSE(sound_start.empty() || video_start.empty()) << wt::ReadText(dir_ + "/window.log");
  EXPECT_NE(Title(id).find("capturing video to " + video_start[1]), std::string::npos) << Title(id);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  Type(id, "ctrl+F6 ctrl+F7");
  const auto sound_stop = WaitForLog("sound capture \\S+ stopped: frames [0-9]+ to ([0-9]+)", 3000);
  const auto video_stop =
      WaitForLog("video capture \\S+ stopped: frames [0-9]+ to ([0-9]+)", 10000);
  ASSERT_FALSE(sound_stop.empty() || video_stop.empty()) << wt::ReadText(dir_ + "/window.log");
  kill(window_.pid, SIGINT);
  EXPECT_EQ(window_.Wait(5000), 130);
  EXPECT_EQ(sound_start[1], captures + "/qvx-sound-001.wav");
  EXPECT_EQ(video_start[1], captures + "/qvx-video-001.mkv");

  const int first_video = std::stoi(video_start[2]), last_video = std::stoi(video_stop[1]);
  const int end = std::max(std::stoi(sound_stop[1]), last_video) + 10;
  const std::vector<int16_t> machine = HeadlessSound("20:enter", end);
  const double samples_per_frame = 44100.0 * 500 / 35043;

  // The WAV: a stretch of the machine's stream, from the frame it was started at.
  const std::vector<int16_t> wav = test_support::ReadWav(sound_start[1]).samples;
  ASSERT_GT(wav.size(), 2u * 44100) << "less than a second";
  EXPECT_GT(std::count_if(wav.begin(), wav.end(), [](int16_t v) { return std::abs(v) > 1000; }),
            long(wav.size() / 20))
      << "no music in the capture; the comparison proves little";
  const long at = wt::FindSamples(machine, wav);
  ASSERT_GE(at, 0) << "the WAV is not the machine's sound";
  EXPECT_NEAR(double(at) / 2, std::stoi(sound_start[2]) * samples_per_frame, 2 * samples_per_frame);

  // The video: its frames are the machine's frames from the first one on, scaled by whole
  // numbers; its sound is the machine's stream from that frame's time, as long as the picture.
  const std::string video = video_start[1];
  const std::string shots = " --screenshot " + std::to_string(first_video) + ":" +
                            wt::Quote(dir_ + "/first.png") + " --screenshot " +
                            std::to_string(last_video) + ":" + wt::Quote(dir_ + "/last.png");
  ASSERT_EQ(wt::Sh(wt::Quote(wt::Intro()) + " --headless --keys 20:enter --max-frames " +
                   std::to_string(end) + shots)
                .code,
            124);
  const int frames = last_video - first_video + 1;
  for (const auto& [index, name] : {std::pair{0, "first"}, std::pair{frames - 1, "last"}}) {
    SCOPED_TRACE(name);
    wt::Image headless, recorded;
    ASSERT_TRUE(wt::ReadImage(dir_ + "/" + name + ".png", &headless));
    ASSERT_TRUE(wt::ExtractFrame(video, index, dir_ + "/" + name + "-video.png"));
    ASSERT_TRUE(wt::ReadImage(dir_ + "/" + name + "-video.png", &recorded));
    const wt::Image want = headless.width == 320
                               ? wt::Place(wt::Repeat(headless, 4, 4), 1440, 1080, 80, 140)
                               : wt::Place(wt::Repeat(headless, 2, 2), 1440, 1080, 0, 140);
    std::string where;
    EXPECT_EQ(wt::Differences(recorded, want, &where), 0u) << where;
  }
  ASSERT_EQ(wt::Sh("ffmpeg -v error -y -i " + wt::Quote(video) + " -map 0:a -f s16le " +
                   wt::Quote(dir_ + "/video.raw"))
                .code,
            0);
  const std::vector<int16_t> sound = wt::ReadRawSamples(dir_ + "/video.raw");
  EXPECT_EQ(sound.size() / 2, size_t(uint64_t(frames) * 500 * 44100 / 35043));
  // Its last frame's sound is not made yet when the capture stops: that much is silence.
  const std::vector<int16_t> made(sound.begin(), sound.end() - 2 * long(samples_per_frame + 1));
  const long sound_at = wt::FindSamples(machine, made);
  ASSERT_GE(sound_at, 0) << "the video's sound is not the machine's";
  EXPECT_NEAR(double(sound_at) / 2, first_video * samples_per_frame, 2 * samples_per_frame);
}

// Captures go to the videos folder when no --capture-dir is given: $XDG_VIDEOS_DIR, or
// ~/Videos/qvx-intro without it.
TEST_F(WindowTest, CapturesGoToTheVideosFolder) {
  const struct {
    std::vector<std::string> env;
    std::string folder;
  } kCases[] = {
      {{"XDG_VIDEOS_DIR=" + dir_ + "/videos", "HOME=" + dir_ + "/home"}, dir_ + "/videos"},
      {{"XDG_VIDEOS_DIR=", "HOME=" + dir_ + "/home"}, dir_ + "/home/Videos/qvx-intro"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.folder);
    std::vector<std::string> env = c.env;
    env.insert(env.end(), {x_->Env(), "SDL_AUDIODRIVER=dummy"});
    wt::Spawn(&window_, {wt::Intro(), "--keys", "20:down"}, env, dir_ + "/window.log");
    const std::string id = WaitForWindow();
    ASSERT_FALSE(id.empty()) << "no window";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Type(id, "ctrl+F5");
    const auto shot = WaitForLog("screenshot (\\S+)", 3000);
    kill(window_.pid, SIGTERM);
    EXPECT_EQ(window_.Wait(5000), 143);
    ASSERT_FALSE(shot.empty()) << wt::ReadText(dir_ + "/window.log");
    EXPECT_EQ(shot[1].substr(0, c.folder.size() + 1), c.folder + "/") << shot[1];
    EXPECT_FALSE(wt::ReadText(shot[1]).empty());
  }
}

// Two windows on one capture folder: the second's video takes a name of its own while the
// first's is still being made.
TEST_F(WindowTest, TwoWindowsOnOneCaptureFolderTakeNamesOfTheirOwn) {
  if (!wt::Have("ffprobe")) GTEST_SKIP() << "needs ffmpeg: scripts/install-deps";
  const std::string captures = dir_ + "/captures";
  StartWindow({"--keys", "20:down", "--capture-dir", captures, "--drive-c", dir_ + "/c1"});
  const std::string first = WaitForWindow();
  ASSERT_FALSE(first.empty()) << "no window";
  Type(first, "ctrl+F7");
  ASSERT_FALSE(WaitForLog("video capture (\\S+) started", 3000).empty());
  wt::Child second;
  wt::Spawn(
      &second,
      {wt::Intro(), "--keys", "20:down", "--capture-dir", captures, "--drive-c", dir_ + "/c2"},
      {x_->Env(), "SDL_AUDIODRIVER=dummy"}, dir_ + "/second.log");
  std::string other;
  for (int i = 0; i < 100 && other.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const wt::Result r = wt::Sh(X("xdotool search --onlyvisible --name '^qvx-intro'"));
    std::istringstream ids(r.output);
    for (std::string id; std::getline(ids, id);)
      if (!id.empty() && id != first) other = id;
  }
  ASSERT_FALSE(other.empty()) << "no second window";
  Type(other, "ctrl+F7");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  Type(other, "ctrl+F7");
  Type(first, "ctrl+F7");
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  kill(window_.pid, SIGTERM);
  kill(second.pid, SIGTERM);
  window_.Wait(10000);
  second.Wait(10000);
  const std::regex stopped("video capture (\\S+) stopped");
  std::smatch a, b;
  const std::string log_a = wt::ReadText(dir_ + "/window.log");
  const std::string log_b = wt::ReadText(dir_ + "/second.log");
  ASSERT_TRUE(std::regex_search(log_a, a, stopped)) << log_a;
  ASSERT_TRUE(std::regex_search(log_b, b, stopped)) << log_b;
  EXPECT_NE(a[1].str(), b[1].str());
  for (const std::string& video : {a[1].str(), b[1].str()}) {
    const wt::Result probe = wt::Sh(
        "ffprobe -v error -show_entries format=format_name -of "
        "default=nw=1:nk=1 " +
        wt::Quote(video));
    EXPECT_EQ(probe.output, "matroska,webm\n") << video;
  }
}

// Captures into a folder that cannot be written are refused when the key is pressed, by name,
// and start nothing (root writes any folder whatever its mode: /proc/sys/kernel stands for it).
TEST_F(WindowTest, CapturesIntoAFolderThatCannotBeWrittenAreRefusedAtOnce) {
  StartWindow({"--keys", "20:down", "--capture-dir", "/proc/sys/kernel"});
  const std::string id = WaitForWindow();
  ASSERT_FALSE(id.empty()) << "no window";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Type(id, "ctrl+F7 ctrl+F6 ctrl+F5");
  const auto refused = WaitForLog("screenshot: cannot write captures into /proc/sys/kernel", 3000);
  kill(window_.pid, SIGTERM);
  EXPECT_EQ(window_.Wait(5000), 143);
  const std::string log = wt::ReadText(dir_ + "/window.log");
  EXPECT_FALSE(refused.empty()) << log;
  EXPECT_NE(log.find("video capture: cannot write captures into"), std::string::npos) << log;
  EXPECT_NE(log.find("sound capture: cannot write captures into"), std::string::npos) << log;
  EXPECT_EQ(log.find("started"), std::string::npos) << log;
}

// A sound capture into a disk that fills (a file size limit stands for it) says so at once and
// stops, and its WAV holds what reached the disk, with a header that says as much.
TEST_F(WindowTest, ASoundCaptureOnAFullDiskStopsAtOnceAndKeepsWhatItWrote) {
  const std::string captures = dir_ + "/captures";
  wt::Spawn(&window_,
            {"/bin/sh", "-c", "ulimit -f 1024; trap '' XFSZ; exec \"$@\"", "sh", wt::Intro(),
             "--keys", "20:enter", "--capture-dir", captures},
            {x_->Env(), "SDL_AUDIODRIVER=dummy"}, dir_ + "/window.log");
  const std::string id = WaitForWindow();
  ASSERT_FALSE(id.empty()) << "no window";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Type(id, "ctrl+F6");
  const auto failed = WaitForLog("sound capture (\\S+) failed", 15000);
  kill(window_.pid, SIGTERM);
  EXPECT_EQ(window_.Wait(5000), 143);
  ASSERT_FALSE(failed.empty()) << wt::ReadText(dir_ + "/window.log");
  EXPECT_EQ(wt::ReadText(dir_ + "/window.log").find("stopped"), std::string::npos);
  const std::string wav = wt::ReadText(failed[1]);
  ASSERT_GT(wav.size(), 44100u);
  uint32_t riff = 0, data = 0;
  std::memcpy(&riff, wav.data() + 4, 4);
  std::memcpy(&data, wav.data() + 40, 4);
  EXPECT_EQ(riff, wav.size() - 8);
  EXPECT_EQ(data, wav.size() - 44);
}

TEST_F(WindowTest, PauseStopsTheMachineAndItGoesOnWhereItStopped) {
  // SDL's disk driver plays silence while the device is paused: the sound played is the
  // machine's stream with one gap of the pause's length in it, and the frames after the pause
  // are the headless frames.
  const std::vector<int16_t> machine = HeadlessSound("20:enter", 500);
  const wt::Image after = Headless("20:enter", 450, 500);
  const std::string raw = dir_ + "/played.raw";
  wt::Spawn(&window_,
            {wt::Intro(), "--keys", "20:enter", "--max-frames", "500", "--stats", "--screenshot",
             "450:" + dir_ + "/after.png"},
            {x_->Env(), "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw}, dir_ + "/window.log");
  const std::string id = WaitForWindow();
  ASSERT_FALSE(id.empty()) << "no window";
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  const auto start = std::chrono::steady_clock::now();
  Type(id, "Pause");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NE(Title(id).find("paused"), std::string::npos) << Title(id);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  Type(id, "alt+Pause");
  ASSERT_EQ(window_.Wait(20000), 124) << wt::ReadText(dir_ + "/window.log");
  const double paused_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NE(wt::ReadText(dir_ + "/window.log").find("501 frames shown"), std::string::npos)
      << wt::ReadText(dir_ + "/window.log");

  wt::Image got;
  ASSERT_TRUE(wt::ReadImage(dir_ + "/after.png", &got));
  std::string where;
  EXPECT_EQ(wt::Differences(got, after, &where), 0u) << where;

  // The longest run of silence after the music's start is the pause.
  const std::vector<int16_t> played = wt::ReadRawSamples(raw);
  auto first_sound = [](const std::vector<int16_t>& v) {
    return size_t(std::find_if(v.begin(), v.end(), [](int16_t x) { return x != 0; }) - v.begin());
  };
  const size_t music = first_sound(machine), lead = first_sound(played) - music;
  ASSERT_LT(music, machine.size()) << "no sound in the run";
  size_t gap_start = 0, gap_length = 0;
  for (size_t i = lead + music, run = 0; i < played.size(); ++i) {
    run = played[i] == 0 ? run + 1 : 0;
    if (run > gap_length) {
      gap_length = run;
      gap_start = i + 1 - run;
    }
  }
  EXPECT_GT(double(gap_length) / 2 / 44100, 1.2) << "no pause in the sound";
  EXPECT_LT(double(gap_length) / 2 / 44100, paused_s + 0.1);
  // Before the gap, the stream; after it, the stream again, from where it stopped (the
  // stream's own zeros at the gap's edges are in the run as well).
  const size_t before = gap_start - lead;
  ASSERT_TRUE(
      std::equal(played.begin() + long(lead), played.begin() + long(gap_start), machine.begin()))
      << "the sound before the pause is not the machine's";
  const size_t resume = gap_start + gap_length;
  const size_t check = std::min<size_t>(20000, played.size() - resume);
  bool found = false;
  for (size_t k = before; k <= before + gap_length && k + check <= machine.size() && !found; ++k) {
    found = std::equal(played.begin() + long(resume), played.begin() + long(resume + check),
                       machine.begin() + long(k)) &&
            std::all_of(machine.begin() + long(before), machine.begin() + long(k),
                        [](int16_t v) { return v == 0; });
  }
  EXPECT_TRUE(found) << "the sound after the pause does not go on where it stopped";
}

TEST_F(WindowTest, VolumeKeysStepTheLevel) {
  // From 50: Ctrl+F9 twice and Ctrl+F10 once give 40, 30 and 40; every sample played is the
  // machine's, scaled by the level of its time, and the levels come in that order.
  const std::vector<int16_t> machine = HeadlessSound("20:enter", 700);
  const std::string raw = dir_ + "/played.raw";
  wt::Spawn(&window_, {wt::Intro(), "--keys", "20:enter", "--max-frames", "700", "--volume", "50"},
            {x_->Env(), "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw}, dir_ + "/window.log");
  const std::string id = WaitForWindow();
  ASSERT_FALSE(id.empty()) << "no window";
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  for (const char* key : {"ctrl+F9", "ctrl+F9", "ctrl+F10"}) {
    Type(id, key);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  EXPECT_NE(Title(id).find("volume 40%"), std::string::npos) << Title(id);
  ASSERT_EQ(window_.Wait(20000), 124);

  const std::vector<int16_t> played = wt::ReadRawSamples(raw);
  auto first_sound = [](const std::vector<int16_t>& v) {
    return size_t(std::find_if(v.begin(), v.end(), [](int16_t x) { return x != 0; }) - v.begin());
  };
  const size_t lead = first_sound(played) - first_sound(machine);
  const int levels[] = {50, 40, 30, 40};
  auto at = [&](size_t stage, int16_t m) { return static_cast<int16_t>(m * levels[stage] / 100); };
  // While its queue is empty (an underrun, or the last frames on a loaded processor) the
  // device plays silence, then goes on with the next sample: the zeros put in are skipped.
  size_t stage = 0, in_stage = 0, long_stages = 0, silence = 0, j = 0;
  for (size_t i = lead; i < played.size() && j < machine.size(); ++i) {
    if (played[i] == at(stage, machine[j])) {
      ++in_stage;
      ++j;
      continue;
    }
    // The next level, for this sample and the one after it.
    const bool next = stage + 1 < std::size(levels) && played[i] == at(stage + 1, machine[j]) &&
                      (i + 1 == played.size() || j + 1 == machine.size() ||
                       played[i + 1] == at(stage + 1, machine[j + 1]));
    if (!next && played[i] == 0) {
      ++silence;
      continue;
    }
    long_stages += in_stage > 44100;
    ASSERT_TRUE(next) << "sample " << j / 2 << " is at no level; after " << levels[stage] << "%";
    ++stage;
    in_stage = 1;
    ++j;
  }
  long_stages += in_stage > 44100;
  EXPECT_EQ(stage, std::size(levels) - 1) << "not every step was heard";
  EXPECT_EQ(long_stages, std::size(levels)) << "a step was heard only for a moment";
  EXPECT_LT(silence, 2u * 44100 * 2) << "more than two seconds of silence put in";
}

TEST_F(WindowTest, FullscreenWithoutAWindowManagerLeavesThePictureWhole) {
  // The test's X server has no window manager. Alt+Enter gives the window the whole screen;
  // twice gives it back its size, with the whole picture in it.
  const wt::Image menu = Headless("20:down", 100, 101);
  StartWindow({"--aspect", "square", "--scale", "1", "--keys", "20:down"});
  const std::string id = WaitForWindow();
  ASSERT_FALSE(id.empty()) << "no window";
  ASSERT_TRUE(ShowsPicture(id, menu, 10000));
  auto size = [&] {
    const wt::Result r = wt::Sh(X("xdotool getwindowgeometry --shell " + id));
    std::smatch w, h;
    std::regex_search(r.output, w, std::regex("WIDTH=([0-9]+)"));
    std::regex_search(r.output, h, std::regex("HEIGHT=([0-9]+)"));
    return w.size() > 1 && h.size() > 1 ? w[1].str() + "x" + h[1].str() : r.output;
  };
  Type(id, "alt+Return");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(size(), "1700x1300");
  // At scale 3 the 720 x 400 dots fill 2160 x 1200; they fit only at 2, centred.
  wt::Image full =
      wt::Place(wt::Repeat(menu, 2, 2), 1700, 1300, (1700 - 1440) / 2, (1300 - 800) / 2);
  EXPECT_TRUE(ShowsPicture(id, full, 5000));
  Type(id, "alt+Return");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(size(), "720x400");
  EXPECT_TRUE(ShowsPicture(id, menu, 5000));
}

TEST_F(WindowTest, CrtLookDrawsTheScanLines) {
  // At scale 3 each of text mode's 400 scan lines takes three rows of the window: the middle
  // row carries the beam's light, the rows at the gaps less of it.
  StartWindow({"--scale", "3", "--look", "crt", "--keys", "20:down"});
  const std::string id = WaitForWindow();
  ASSERT_FALSE(id.empty()) << "no window";
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const std::string shot = dir_ + "/crt.png";
  wt::Image got;
  ASSERT_EQ(wt::Sh(X("import -window " + id + " " + wt::Quote(shot))).code, 0);
  ASSERT_TRUE(wt::ReadImage(shot, &got));
  ASSERT_EQ(got.width, 1600);
  ASSERT_EQ(got.height, 1200);
  auto light = [&](int y) { return got.RowLight(y); };
  // Lines at least as bright as their neighbours, so that no gap gets more light from the
  // line beside it than from its own.
  int lit = 0, wrong = 0;
  for (int line = 1; line < 399; ++line) {
    const uint64_t top = light(3 * line), middle = light(3 * line + 1),
                   bottom = light(3 * line + 2);
    if (middle == 0 || middle < light(3 * line - 2) || middle < light(3 * line + 4)) continue;
    ++lit;
    wrong += !(middle > top && middle > bottom);
  }
  EXPECT_GT(lit, 50) << "too little on the screen to see its lines";
  EXPECT_EQ(wrong, 0) << "scan lines whose middle is not their brightest row";
}

TEST_F(WindowTest, WritesWhatTheHeadlessHostWrites) {
  // --wav, --trace, --screenshot and --snapshot from the window are the headless host's own
  // files, byte for byte, for the same keys and frames.
  auto args = [&](const std::string& where) {
    return std::vector<std::string>{"--keys",       "20:enter",
                                    "--max-frames", "300",
                                    "--wav",        where + "/sound.wav",
                                    "--trace",      where + "/trace.jsonl",
                                    "--screenshot", "250:" + where + "/shot.png",
                                    "--snapshot",   "260:" + where + "/snap"};
  };
  ASSERT_EQ(
      wt::Sh("mkdir -p " + wt::Quote(dir_ + "/headless") + " " + wt::Quote(dir_ + "/window")).code,
      0);
  std::string headless = wt::Quote(wt::Intro()) + " --headless";
  for (const std::string& a : args(dir_ + "/headless")) headless += " " + wt::Quote(a);
  ASSERT_EQ(wt::Sh(headless).code, 124);
  std::vector<std::string> window = args(dir_ + "/window");
  StartWindow(window);
  ASSERT_EQ(window_.Wait(20000), 124) << wt::ReadText(dir_ + "/window.log");
  for (const char* file : {"sound.wav", "trace.jsonl", "shot.png", "snap/text.bin", "snap/vram.bin",
                           "snap/dac.bin", "snap/state.json"}) {
    SCOPED_TRACE(file);
    const std::string ours = wt::ReadText(dir_ + "/window/" + file);
    EXPECT_FALSE(ours.empty());
    EXPECT_TRUE(ours == wt::ReadText(dir_ + "/headless/" + file)) << "differs from the headless";
  }
}

// The window scans a frame out only when the VGA's picture moved, and shows the one before
// otherwise. Its screenshots of a run of frames (the prompt's cursor blinking on and off, the
// menu, the show's typed text standing and moving) are still the headless host's, byte for byte.
TEST_F(WindowTest, FramesItDidNotScanOutAgainAreTheHeadlessOnes) {
  struct Run {
    const char* keys;
    int max_frames;
    std::vector<int> frames;
  };
  const Run runs[] = {
      {"20:esc", 140, {95, 96, 97, 100, 103, 104, 105, 111, 112, 113, 139}},
      {"20:enter", 420, {2, 3, 10, 21, 22, 281, 282, 286, 290, 291, 310, 311, 410}},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.keys);
    auto args = [&](const std::string& where) {
      std::vector<std::string> a = {"--keys", run.keys, "--max-frames",
                                    std::to_string(run.max_frames)};
      for (int f : run.frames) {
        a.push_back("--screenshot");
        a.push_back(std::to_string(f) + ":" + where + "/" + std::to_string(f) + ".png");
      }
      return a;
    };
    ASSERT_EQ(
        wt::Sh("rm -rf " + wt::Quote(dir_ + "/headless") + " " + wt::Quote(dir_ + "/window") +
               " && mkdir -p " + wt::Quote(dir_ + "/headless") + " " + wt::Quote(dir_ + "/window"))
            .code,
        0);
    std::string headless = wt::Quote(wt::Intro()) + " --headless";
    for (const std::string& a : args(dir_ + "/headless")) headless += " " + wt::Quote(a);
    const int code = wt::Sh(headless).code;
    StartWindow(args(dir_ + "/window"));
    ASSERT_EQ(window_.Wait(30000), code) << wt::ReadText(dir_ + "/window.log");
    std::set<std::string> pictures;
    for (int f : run.frames) {
      SCOPED_TRACE(f);
      const std::string ours = wt::ReadText(dir_ + "/window/" + std::to_string(f) + ".png");
      EXPECT_FALSE(ours.empty());
      EXPECT_TRUE(ours == wt::ReadText(dir_ + "/headless/" + std::to_string(f) + ".png"))
          << "differs from the headless";
      pictures.insert(ours);
    }
    // Runs of equal frames and changes between them, or the check proves little.
    EXPECT_GE(pictures.size(), 2u);
    EXPECT_LE(pictures.size(), run.frames.size() - 3);
  }
}

// The host's own lines in a log (the sanitizer build adds lines of its own).
int HostLines(const std::string& log) {
  int lines = 0;
  for (size_t at = 0; at < log.size(); at = log.find('\n', at) + 1) {
    if (log.compare(at, 11, "qvx-intro: ") == 0) ++lines;
    if (log.find('\n', at) == std::string::npos) break;
  }
  return lines;
}

// The window's outputs fail as the headless host's do: exit 2 and one line naming the file,
// whether the file refuses the first write or the disk fills during the run (a file size limit
// stands for the full disk). Among them the drive in use, with a trace: the trace is the
// machine's once it is opened, and closed once.
TEST_F(WindowTest, OutputsThatFailEndTheRunWithTwoAsHeadless) {
  const std::string busy = dir_ + "/busy";
  wt::Child holder;
  wt::Spawn(&holder,
            {wt::Intro(), "--headless", "--drive-c", busy, "--keys", "20:enter", "--max-frames",
             "4000000"},
            {}, dir_ + "/holder.log");
  for (int i = 0; i < 500 && wt::ReadText(busy + "/TMP.$$$").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const struct {
    std::vector<std::string> args;
    std::string named;
    bool filling = false;  // the file size limit is on
  } kCases[] = {
      // (The window waits at the prompt for a key: the frame limit ends these runs.)
      {{"--keys", "20:esc", "--max-frames", "100", "--trace", "/dev/full"}, "/dev/full"},
      {{"--cpu", "8086", "--max-frames", "100", "--stdout", "/dev/full"}, "/dev/full"},
      {{"--keys", "20:enter", "--max-frames", "300", "--screenshot", "5:/dev/full"}, "/dev/full"},
      {{"--keys", "20:enter", "--max-frames", "3000", "--wav", dir_ + "/big.wav"},
       dir_ + "/big.wav",
       true},
      {{"--keys", "20:enter", "--max-frames", "3000", "--trace", dir_ + "/big.jsonl"},
       dir_ + "/big.jsonl",
       true},
      {{"--drive-c", busy, "--keys", "20:esc", "--max-frames", "100", "--trace", dir_ + "/t.jsonl"},
       busy},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> argv = {wt::Intro()};
    if (c.filling)
      argv = {"/bin/sh", "-c", "ulimit -f 1024; trap '' XFSZ; exec \"$@\"", "sh", wt::Intro()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    wt::Child window;
    wt::Spawn(&window, argv, {x_->Env(), "SDL_AUDIODRIVER=dummy"}, dir_ + "/window.log");
    const int code = window.Wait(30000);
    const std::string log = wt::ReadText(dir_ + "/window.log");
    EXPECT_EQ(code, 2) << log;
    EXPECT_NE(log.find(c.named), std::string::npos) << log;
    EXPECT_EQ(HostLines(log), 1) << log;
  }
}

// Stopped before the program's end, by the frame limit or a signal, the window removes the
// hand-off file as the program's shutdown would, as the headless host does.
TEST_F(WindowTest, AnOrderlyStopInTheShowRemovesTheHandOffFile) {
  const std::string drive = dir_ + "/c";
  StartWindow({"--drive-c", drive, "--keys", "20:enter", "--max-frames", "500"});
  EXPECT_EQ(window_.Wait(30000), 124) << wt::ReadText(dir_ + "/window.log");
  EXPECT_TRUE(wt::ReadText(drive + "/TMP.$$$").empty());
  EXPECT_NE(wt::Sh("test -e " + wt::Quote(drive + "/TMP.$$$")).code, 0);
  StartWindow({"--drive-c", drive, "--keys", "20:enter"});
  for (int i = 0; i < 1000 && wt::Sh("test -e " + wt::Quote(drive + "/TMP.$$$")).code != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(window_.pid, SIGTERM);
  EXPECT_EQ(window_.Wait(5000), 143) << wt::ReadText(dir_ + "/window.log");
  EXPECT_NE(wt::Sh("test -e " + wt::Quote(drive + "/TMP.$$$")).code, 0);
}

// A closed stdout pipe: the sign-off meets it, and the run ends as SIGPIPE asks, in order, with
// the trace whole and the WAV's header true.
TEST_F(WindowTest, AClosedStdoutPipeEndsInOrder) {
  {
    std::ofstream script(dir_ + "/run.sh");
    script << "(" << wt::Quote(wt::Intro()) << " --keys '20:enter 900:space' --wav "
           << wt::Quote(dir_ + "/w.wav") << " --trace " << wt::Quote(dir_ + "/t.jsonl") << " 2>"
           << wt::Quote(dir_ + "/err.txt") << "; echo $? > " << wt::Quote(dir_ + "/code.txt")
           << ") | true\n";
  }
  wt::Sh(X("SDL_AUDIODRIVER=dummy sh " + wt::Quote(dir_ + "/run.sh")));
  // The shell's own status is true's; the window's is in code.txt.
  for (int i = 0; i < 3000 && wt::ReadText(dir_ + "/code.txt").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(wt::ReadText(dir_ + "/code.txt"), "141\n") << wt::ReadText(dir_ + "/err.txt");
  const std::string trace = wt::ReadText(dir_ + "/t.jsonl");
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), '\n') << "the trace cut mid-line";
  const std::string wav = wt::ReadText(dir_ + "/w.wav");
  ASSERT_GT(wav.size(), 44u);
  uint32_t data = 0;
  std::memcpy(&data, wav.data() + 40, 4);
  EXPECT_EQ(data, wav.size() - 44) << "the WAV's header is stale";
}

// The default drive in use: the window gets a private one and says so in one line.
TEST_F(WindowTest, ABusyDefaultDriveGivesTheWindowAPrivateOne) {
  wt::Child holder;
  wt::Spawn(&holder, {wt::Intro(), "--headless", "--keys", "20:enter", "--max-frames", "4000000"},
            {}, dir_ + "/holder.log");
  const std::string drive = std::string(std::getenv("XDG_STATE_HOME")) + "/qvx-intro/drive-c";
  for (int i = 0; i < 500 && wt::Sh("test -e " + wt::Quote(drive + "/TMP.$$$")).code != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  StartWindow({"--keys", "20:esc", "--max-frames", "100"});
  EXPECT_EQ(window_.Wait(20000), 0);
  const std::string log = wt::ReadText(dir_ + "/window.log");
  EXPECT_NE(log.find("private drive C:"), std::string::npos) << log;
  EXPECT_EQ(HostLines(log), 1) << log;
}

// --record beside the window whose picture encoder dies: the run ends then, with 1 and one
// line, and the video keeps what was encoded before.
TEST_F(WindowTest, ARecordingWhoseEncoderDiesEndsTheRunAndKeepsWhatItHas) {
  if (!wt::Have("ffprobe")) GTEST_SKIP() << "needs ffmpeg: scripts/install-deps";
  const std::string video = dir_ + "/cut.mkv";
  StartWindow({"--keys", "20:enter", "--record", video});
  ASSERT_FALSE(WaitForWindow().empty()) << "no window";
  const test_support::PictureEncoder encoder = test_support::FindPictureEncoder(window_.pid);
  ASSERT_NE(encoder.pid, 0) << "no picture encoder";
  const std::string& picture = encoder.file;
  // Past the second key frame (every 250 frames): the file's top-level boxes hold a moof and,
  // after it, its whole mdat. A loaded machine only makes the wait longer.
  ASSERT_TRUE(test_support::WaitForWholeFragment(picture)) << "no whole fragment in " << picture;
  ASSERT_EQ(kill(encoder.pid, SIGKILL), 0);
  EXPECT_EQ(window_.Wait(10000), 1);
  const std::string log = wt::ReadText(dir_ + "/window.log");
  EXPECT_NE(log.find("kept in " + video), std::string::npos) << log;
  EXPECT_EQ(HostLines(log), 1) << log;
  const wt::Result probe = wt::Sh(
      "ffprobe -v error -show_entries format=duration -of "
      "default=nw=1:nk=1 " +
      wt::Quote(video));
  EXPECT_GT(std::atof(probe.output.c_str()), 0.5) << probe.output;
}
// No display, and a display that does not answer (where SDL would fall back to a driver that
// shows nothing and the run would never end), are the same to the user. The second gets as
// far as SDL's video start, whose D-Bus back end keeps an allocation to the end of the
// process, which the sanitizer build's leak checker would report.
const char* const kNoDisplays[] = {
    "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER ",
    "env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:55 ASAN_OPTIONS=detect_leaks=0 "};

TEST(NoDisplay, SaysWhatToUseInOneLineAndExits3) {
  for (const char* env : kNoDisplays) {
    SCOPED_TRACE(env);
    const wt::Result r = wt::Sh(std::string("timeout -s KILL 60 ") + env + wt::Quote(wt::Intro()));
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.output.find("--headless --record FILE"), std::string::npos) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  }
}

TEST(NoDisplay, BadOptionsAreNamedFirst) {
  // Every option is checked before the display: a bad one is named, with exit 2, and a bad
  // recording never starts headless.
  for (const char* args : {"--keys 20:entr", "--record-size abc", "--record x.avi",
                           "--record x.mp4 --record-size 1441x1080"}) {
    SCOPED_TRACE(args);
    const wt::Result r = wt::Sh("env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " +
                                wt::Quote(wt::Intro()) + " " + args);
    EXPECT_EQ(r.code, 2) << r.output;
    EXPECT_EQ(r.output.find("display"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("recording headless"), std::string::npos) << r.output;
  }
}

TEST(NoDisplay, MakeRunRecordsTheIntroInstead) {
  // scripts/run-intro (what `make run` runs) records to intro.mp4 in the build directory and
  // says where it is. Here the build directory is a stand-in, and Esc in the menu keeps the
  // recording short; the whole intro is the bare --record test's.
  if (!wt::Have("ffprobe")) GTEST_SKIP() << "needs ffmpeg: scripts/install-deps";
  const std::string build = wt::TempDir("MakeRunRecordsTheIntroInstead");
  ASSERT_EQ(wt::Sh("ln -s " + wt::Quote(wt::Intro()) + " " + wt::Quote(build + "/qvx-intro")).code,
            0);
  for (const char* env : kNoDisplays) {
    SCOPED_TRACE(env);
    wt::Sh("rm -f " + wt::Quote(build + "/intro.mp4"));
    const wt::Result r = wt::Sh(std::string("timeout -s KILL 120 ") + env +
                                wt::Quote(std::string(QVX_SOURCE_DIR) + "/scripts/run-intro") +
                                " " + wt::Quote(build) + " --keys 20:esc");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find(build + "/intro.mp4"), std::string::npos) << r.output;
    const wt::Result probe = wt::Sh(
        "ffprobe -v error -select_streams v:0 -show_entries "
        "stream=r_frame_rate -of default=nw=1:nk=1 " +
        wt::Quote(build + "/intro.mp4"));
    EXPECT_EQ(probe.output, "35043/500\n");
  }
}

}  // namespace

namespace {

// A session typed live into the window: the keys reach the machine at retraces and go into
// the key log, which replayed headless gives the window's screenshots and sound, byte for
// byte.
TEST_F(WindowTest, KeyLogReplayedHeadlessGivesTheSameFramesAndSound) {
  // The last at the last frame: a headless run ends at the program's end, unless a capture
  // is still to come.
  const std::vector<std::string> frames = {"60", "240", "420", "600", "800"};
  auto outputs = [&](const std::string& where) {
    std::vector<std::string> args = {"--card", "gus",   "--max-frames",
                                     "800",    "--wav", where + "/sound.wav"};
    for (const std::string& f : frames) {
      args.push_back("--screenshot");
      args.push_back(f + ":" + where + "/" + f + ".png");
    }
    return args;
  };
  ASSERT_EQ(
      wt::Sh("mkdir -p " + wt::Quote(dir_ + "/headless") + " " + wt::Quote(dir_ + "/window")).code,
      0);
  std::vector<std::string> args = outputs(dir_ + "/window");
  args.insert(args.end(), {"--key-log", dir_ + "/keys.txt"});
  StartWindow(args);
  const std::string id = WaitForWindow();
  ASSERT_FALSE(id.empty()) << "no window";
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  Type(id, "Down");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  Type(id, "Up Return");
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));
  Type(id, "space");
  // The show ended with the Space, and the run at its last frame, after the program's end.
  ASSERT_EQ(window_.Wait(30000), 0) << wt::ReadText(dir_ + "/window.log");
  const std::string keys = wt::ReadText(dir_ + "/keys.txt");
  ASSERT_NE(keys.find("enter"), std::string::npos) << keys;
  ASSERT_NE(keys.find("space"), std::string::npos) << keys;

  std::string headless = wt::Quote(wt::Intro()) + " --headless --keys " + wt::Quote(keys);
  for (const std::string& a : outputs(dir_ + "/headless")) headless += " " + wt::Quote(a);
  ASSERT_EQ(wt::Sh(headless).code, 0);
  std::vector<std::string> files = {"sound.wav"};
  for (const std::string& f : frames) files.push_back(f + ".png");
  for (const std::string& file : files) {
    SCOPED_TRACE(file + ", keys " + keys);
    const std::string ours = wt::ReadText(dir_ + "/window/" + file);
    EXPECT_FALSE(ours.empty());
    EXPECT_TRUE(ours == wt::ReadText(dir_ + "/headless/" + file)) << "differs from the headless";
  }
}

// While paused the arrows step (one frame, Shift a second, Ctrl ten), Home goes to frame 0,
// the title says where, and Ctrl+F5 writes the frame stepped to: the headless one.
TEST_F(WindowTest, PausedArrowsStepThroughTheFrames) {
  StartWindow({"--keys", "20:enter", "--card", "gus", "--capture-dir", dir_});
  const std::string id = WaitForWindow();
  ASSERT_FALSE(id.empty()) << "no window";
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  Type(id, "Pause");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto frame_in_title = [&]() -> long {
    const std::string title = Title(id);
    const size_t at = title.find("frame ");
    return at == std::string::npos ? -1 : std::stol(title.substr(at + 6));
  };
  const long paused = frame_in_title();
  ASSERT_GT(paused, 0) << Title(id);
  EXPECT_NE(Title(id).find(":"), std::string::npos) << "the time, m:ss.cc: " << Title(id);
  struct Step {
    const char* key;
    long to;  // from the frame paused at
  };
  const Step steps[] = {{"Right", 1},       {"shift+Right", 71}, {"ctrl+Right", 771},
                        {"Left", 770},      {"shift+Left", 700}, {"ctrl+Left", 0},
                        {"ctrl+Right", 700}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.key);
    Type(id, s.key);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(frame_in_title(), paused + s.to) << Title(id);
  }
  const long shown = paused + 700;
  Type(id, "ctrl+F5");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  char name[64];
  std::snprintf(name, sizeof name, "/qvx-intro-%06ld.png", shown);
  wt::Image captured;
  ASSERT_TRUE(wt::ReadImage(dir_ + name, &captured)) << name;
  const std::string png = dir_ + "/headless.png";
  // Drive C: is the window's while it runs: the headless run takes another.
  wt::Sh(wt::Quote(wt::Intro()) + " --headless --drive-c " + wt::Quote(dir_ + "/c") +
         " --card gus --keys 20:enter --max-frames " + std::to_string(shown + 1) +
         " --screenshot " + std::to_string(shown) + ":" + wt::Quote(png));
  wt::Image want;
  ASSERT_TRUE(wt::ReadImage(png, &want));
  std::string where;
  EXPECT_EQ(wt::Differences(captured, want, &where), 0u) << where;
  Type(id, "Home");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(frame_in_title(), 0) << Title(id);
  Type(id, "alt+F4");
  window_.Kill();
}

}  // namespace

namespace {

// After a step the sound goes on from the shown frame's retrace: what SDL's disk driver
// plays after the pause is the headless run's sound --from that frame, sample for sample.
TEST_F(WindowTest, AfterAStepTheSoundGoesOnFromTheShownFrame) {
  const std::string raw = dir_ + "/played.raw";
  wt::Spawn(&window_, {wt::Intro(), "--keys", "20:enter", "--card", "gus"},
            {x_->Env(), "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw}, dir_ + "/window.log");
  const std::string id = WaitForWindow();
  ASSERT_FALSE(id.empty()) << "no window";
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  Type(id, "Pause");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Type(id, "shift+Left");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string title = Title(id);
  const size_t at = title.find("frame ");
  ASSERT_NE(at, std::string::npos) << title;
  const long shown = std::stol(title.substr(at + 6));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const size_t paused_bytes = wt::ReadText(raw).size();
  Type(id, "Pause");
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  Type(id, "alt+F4");
  window_.Wait(5000);

  const std::string wav = dir_ + "/from.wav";
  ASSERT_EQ(wt::Sh(wt::Quote(wt::Intro()) + " --headless --drive-c " + wt::Quote(dir_ + "/c") +
                   " --card gus --keys 20:enter --max-frames " + std::to_string(shown + 140) +
                   " --from " + std::to_string(shown) + " --wav " + wt::Quote(wav))
                .code,
            124);
  const std::vector<int16_t> from = test_support::ReadWav(wav).samples;
  const std::vector<int16_t> played = wt::ReadRawSamples(raw);
  // Past what was played by the end of the pause, the first sound is the stream's first.
  auto first_sound = [](const std::vector<int16_t>& v, size_t start) {
    size_t i = start;
    while (i < v.size() && v[i] == 0) ++i;
    return i & ~size_t{1};  // a stereo frame's start
  };
  const size_t p = first_sound(played, paused_bytes / 2), m = first_sound(from, 0);
  ASSERT_LT(m, from.size()) << "the show plays music there";
  const size_t n = std::min<size_t>(44100, from.size() - m);
  ASSERT_LE(p + n, played.size()) << "too little was played after the pause";
  EXPECT_TRUE(
      std::equal(from.begin() + long(m), from.begin() + long(m + n), played.begin() + long(p)))
      << "the sound after the step is not the stream from frame " << shown;
}

}  // namespace
