// The window under a private X server (Xvfb): its picture against the headless frames of the
// same key script, keys typed with xdotool, the ways a run ends, and --stats.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#ifdef QVX_HAVE_X11
#include <X11/Xlib.h>
#endif

#include "tests/host/window/test_tools.h"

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
  ASSERT_EQ(wt::Differences(show, Headless(kNoSound, 610, 611), new std::string), 0u)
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

TEST_F(WindowTest, StatsReportPacingWithoutUnderruns) {
  const wt::Result r = wt::Sh(X("SDL_AUDIODRIVER=dummy " + wt::Quote(wt::Intro()) +
                                " --stats --max-frames 210 --keys " + wt::Quote(kNoSound)));
  EXPECT_EQ(r.code, 124) << r.output;
  EXPECT_NE(r.output.find("211 frames shown"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("audio underruns 0 (dummy driver"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("p99"), std::string::npos) << r.output;
}

TEST(NoDisplay, SaysWhatToUseInOneLineAndExits3) {
  const wt::Result r =
      wt::Sh("env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " + wt::Quote(wt::Intro()));
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.output.find("--headless --record FILE"), std::string::npos) << r.output;
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
}

}  // namespace
