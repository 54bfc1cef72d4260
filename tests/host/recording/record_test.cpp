// The recorder, end to end: files made by qvx-intro --record, examined with ffprobe and
// ffmpeg, against the headless host's own frames.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>

#include "tests/host/window/test_tools.h"
#include "tests/support/wav_file.h"

namespace {

constexpr double kFrameS = 500.0 / 35043;
constexpr const char* kNoSound = "20:down 28:down 36:down 44:enter";

class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!wt::Have("ffmpeg") || !wt::Have("ffprobe") || !wt::Have("convert")) {
      GTEST_SKIP() << "needs ffmpeg, ffprobe and ImageMagick: scripts/install-deps";
    }
    dir_ = wt::TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  wt::Result Record(const std::string& file, const std::string& args) {
    return wt::Sh("cd " + wt::Quote(dir_) + " && " + wt::Quote(wt::Intro()) +
                  " --headless --record " + file + " " + args);
  }

  // One value of `ffprobe -show_entries stream=ENTRY` for the first stream of `kind`.
  std::string Probe(const std::string& file, const char* kind, const char* entry) {
    const wt::Result r = wt::Sh("ffprobe -v error -select_streams " + std::string(kind) +
                                ":0 -show_entries stream=" + entry + " -of default=nw=1:nk=1 " +
                                wt::Quote(dir_ + "/" + file));
    return r.output.substr(0, r.output.find('\n'));
  }

  static uint64_t RecordedFrames(const std::string& output) {
    std::smatch m;
    const std::regex pattern("recorded [^:]+: ([0-9]+) frames");
    return std::regex_search(output, m, pattern) ? std::stoull(m[1]) : 0;
  }

  std::string dir_;
};

TEST_F(RecordTest, Mp4HasTheExactFrameRateAndItsDuration) {
  // Esc in the menu: the panel rolls in and out and the program ends, some 50 frames.
  const wt::Result r = Record("menu.mp4", "--keys 20:esc --record-size 320x240");
  ASSERT_EQ(r.code, 0) << r.output;
  const uint64_t frames = RecordedFrames(r.output);
  ASSERT_GT(frames, 40u) << r.output;
  EXPECT_EQ(Probe("menu.mp4", "v", "codec_name"), "h264");
  EXPECT_EQ(Probe("menu.mp4", "v", "r_frame_rate"), "35043/500");
  EXPECT_EQ(Probe("menu.mp4", "v", "avg_frame_rate"), "35043/500");
  EXPECT_EQ(Probe("menu.mp4", "v", "nb_frames"), std::to_string(frames));
  EXPECT_EQ(Probe("menu.mp4", "v", "width") + "x" + Probe("menu.mp4", "v", "height"), "320x240");
  EXPECT_NEAR(std::stod(Probe("menu.mp4", "v", "duration")), double(frames) * kFrameS, 0.0005);
  EXPECT_EQ(Probe("menu.mp4", "a", "codec_name"), "aac");
  EXPECT_EQ(Probe("menu.mp4", "a", "sample_rate"), "44100");
  EXPECT_NEAR(std::stod(Probe("menu.mp4", "a", "duration")), double(frames) * kFrameS, kFrameS);
}

TEST_F(RecordTest, BareRecordPlaysTheWholeIntroAndEndsOnTheSignOff) {
  // No --keys: the built-in script takes the first card and watches the show to its end; the
  // video goes on until the prompt with the sign-off has stood for two seconds.
  const wt::Result r = Record("intro.mkv", "");
  ASSERT_EQ(r.code, 0) << r.output;
  const uint64_t frames = RecordedFrames(r.output);
  ASSERT_GT(frames, 2000u) << "not the whole intro: " << r.output;

  // Over the whole run the sound and the picture stay within a frame of each other, and the
  // sound is exactly as long as the picture.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.output, m, std::regex("within ([0-9.]+) ms"))) << r.output;
  EXPECT_LT(std::stod(m[1]), kFrameS * 1000);
  ASSERT_EQ(wt::Sh("ffmpeg -v error -y -i " + wt::Quote(dir_ + "/intro.mkv") +
                   " -map 0:a -f s16le " + wt::Quote(dir_ + "/sound.raw"))
                .code,
            0);
  std::ifstream in(dir_ + "/sound.raw", std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(raw.size() / 4, frames * 500 * 44100 / 35043);
  // The music plays: many samples far above silence.
  size_t loud = 0;
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    int16_t v;
    std::memcpy(&v, &raw[i], 2);
    loud += std::abs(v) > 2000;
  }
  EXPECT_GT(loud, raw.size() / 2 / 20) << "the recording is silent or only clicks";

  // The last two seconds are the prompt with the sign-off, frame for frame as the headless
  // host makes them (the cursor blinks, so both ends are compared).
  const uint64_t last = frames - 1, first_of_tail = frames - 141;
  const wt::Result headless =
      wt::Sh(wt::Quote(wt::Intro()) + " --headless --autoplay --screenshot " +
             std::to_string(last) + ":" + wt::Quote(dir_ + "/last.png") + " --screenshot " +
             std::to_string(first_of_tail) + ":" + wt::Quote(dir_ + "/tail.png"));
  ASSERT_EQ(headless.code, 0) << headless.output;
  for (const auto& [index, name] : {std::pair{last, "last"}, std::pair{first_of_tail, "tail"}}) {
    SCOPED_TRACE(name);
    wt::Image shot, recorded;
    ASSERT_TRUE(wt::ReadImage(dir_ + "/" + name + ".png", &shot));
    ASSERT_EQ(shot.width, 720) << "not the text screen";
    const std::string png = dir_ + "/" + name + "-recorded.png";
    ASSERT_TRUE(wt::ExtractFrame(dir_ + "/intro.mkv", int(index), png));
    ASSERT_TRUE(wt::ReadImage(png, &recorded));
    std::string where;
    EXPECT_EQ(
        wt::Differences(recorded, wt::Place(wt::Repeat(shot, 2, 2), 1440, 1080, 0, 140), &where),
        0u)
        << where;
  }
}

struct LosslessCase {
  const char* name;
  const char* keys;
  const char* size;
  int frames;                // --max-frames
  std::vector<int> checked;  // frames compared
  int width, height;         // of the video
  int x, y;                  // where the picture starts
  int scale;                 // whole-number scale of the picture
};

TEST_F(RecordTest, LosslessMkvFramesEqualTheHeadlessPngs) {
  // Sizes that are whole multiples of the picture, so no pixel is blended: text mode at
  // 720 x 400, and the show's 320 x 200 at the 480-line polarity in a 640 x 480 frame; and
  // the automatic size, 1440 x 1080, where both stand 800 lines high.
  const LosslessCase cases[] = {
      {"text", "20:down", "720x400", 40, {0, 5, 12, 40}, 720, 400, 0, 0, 1},
      {"show", kNoSound, "640x480", 420, {300, 420}, 640, 480, 0, 40, 2},
      {"auto-text", "20:down", "auto", 40, {0, 12, 40}, 1440, 1080, 0, 140, 2},
      {"auto-show", kNoSound, "auto", 420, {300, 420}, 1440, 1080, 80, 140, 4},
  };
  for (const LosslessCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = std::string(c.name) + ".mkv";
    std::string shots;
    for (int f : c.checked)
      shots +=
          " --screenshot " + std::to_string(f) + ":" + c.name + "-" + std::to_string(f) + ".png";
    const wt::Result r =
        Record(file, std::string("--keys ") + wt::Quote(c.keys) + " --record-size " + c.size +
                         " --max-frames " + std::to_string(c.frames) + shots);
    ASSERT_EQ(r.code, 124) << r.output;
    EXPECT_EQ(Probe(file, "v", "codec_name"), "h264");
    EXPECT_EQ(Probe(file, "a", "codec_name"), "flac");
    for (int f : c.checked) {
      SCOPED_TRACE(f);
      wt::Image headless, recorded;
      ASSERT_TRUE(wt::ReadImage(dir_ + "/" + c.name + "-" + std::to_string(f) + ".png", &headless));
      const std::string png = dir_ + "/" + c.name + "-recorded-" + std::to_string(f) + ".png";
      ASSERT_TRUE(wt::ExtractFrame(dir_ + "/" + file, f, png));
      ASSERT_TRUE(wt::ReadImage(png, &recorded));
      const wt::Image want =
          wt::Place(wt::Repeat(headless, c.scale, c.scale), c.width, c.height, c.x, c.y);
      std::string where;
      EXPECT_EQ(wt::Differences(recorded, want, &where), 0u) << where;
    }
  }
}

TEST_F(RecordTest, LosslessSoundIsTheMachinesStreamFromTheFirstFrameOn) {
  // The program starts at time 0 with frame 0, so the file's sound must be the machine's
  // stream from its first sample, as long as the picture, sample for sample (FLAC is lossless).
  const int frames = 601;
  const wt::Result r = Record(
      "music.mkv", "--keys 20:enter --record-size 320x240 --max-frames 600 --wav machine.wav");
  ASSERT_EQ(r.code, 124) << r.output;
  ASSERT_EQ(wt::Sh("ffmpeg -v error -y -i " + wt::Quote(dir_ + "/music.mkv") +
                   " -map 0:a -f s16le " + wt::Quote(dir_ + "/recorded.raw"))
                .code,
            0);
  const std::vector<int16_t> recorded = wt::ReadRawSamples(dir_ + "/recorded.raw");
  const std::vector<int16_t> machine = test_support::ReadWav(dir_ + "/machine.wav").samples;
  const size_t expected = 2 * static_cast<size_t>(uint64_t(frames) * 500 * 44100 / 35043);
  ASSERT_EQ(recorded.size(), expected);
  // The run stops at frame 600's retrace: the last frame's own sound is not made yet, and the
  // file fills it with silence.
  const size_t made = std::min(machine.size(), expected);
  EXPECT_LE(expected - made, 2 * size_t(44100 * 500 / 35043 + 1));
  size_t first_difference = expected, loud = 0;
  for (size_t i = 0; i < expected; ++i) {
    const int16_t want = i < made ? machine[i] : 0;
    if (recorded[i] != want && first_difference == expected) first_difference = i;
    loud += std::abs(want) > 1000;
  }
  EXPECT_EQ(first_difference, expected) << "sample " << first_difference / 2 << " differs";
  EXPECT_GT(loud, expected / 20)
      << "no music in the first 600 frames; the comparison proves little";
}

TEST_F(RecordTest, CrtLookRecordsTheScanLines) {
  // At 1600 x 1200 each of text mode's 400 scan lines takes three lines of the video: the
  // middle one carries the beam's light, the ones at the gaps less of it.
  const wt::Result r =
      Record("crt.mkv", "--keys 20:down --max-frames 12 --record-size 1600x1200 --record-look crt");
  ASSERT_EQ(r.code, 124) << r.output;
  wt::Image got;
  ASSERT_TRUE(wt::ExtractFrame(dir_ + "/crt.mkv", 12, dir_ + "/crt.png"));
  ASSERT_TRUE(wt::ReadImage(dir_ + "/crt.png", &got));
  ASSERT_EQ(got.height, 1200);
  auto light = [&](int y) { return got.RowLight(y); };
  int lit = 0, wrong = 0;
  for (int line = 1; line < 399; ++line) {
    const uint64_t middle = light(3 * line + 1);
    if (middle == 0 || middle < light(3 * line - 2) || middle < light(3 * line + 4)) continue;
    ++lit;
    wrong += !(middle > light(3 * line) && middle > light(3 * line + 2));
  }
  EXPECT_GT(lit, 50);
  EXPECT_EQ(wrong, 0);
}

TEST_F(RecordTest, RefusesFilesAndSizesItCannotWrite) {
  const std::pair<const char*, const char*> bad[] = {{"intro.avi", "1440x1080"},
                                                     {"intro.mp4", "1440"},
                                                     {"intro.mp4", "1441x1080"},
                                                     {"intro.mkv", "8x8"}};
  for (const auto& [file, size] : bad) {
    SCOPED_TRACE(std::string(file) + " " + size);
    const wt::Result r = Record(file, std::string("--keys 20:esc --record-size ") + size);
    EXPECT_EQ(r.code, 2) << r.output;
    EXPECT_NE(r.output.find("--record"), std::string::npos) << r.output;
  }
}

TEST_F(RecordTest, AnInterruptedRecordingIsFinishedAndLeavesNothingBehind) {
  // The menu waits for a key, so the run could go on for a million frames (some twenty
  // minutes of encoding): it is still recording when the signal comes, however slow the
  // machine. The signal goes once frame 60's screenshot is there, so frames 0 to 59 are in.
  constexpr int kSignalFrame = 60;
  for (const auto& [signal, code] : {std::pair{SIGTERM, 143}, std::pair{SIGHUP, 129}}) {
    SCOPED_TRACE(code);
    const std::string tmp = dir_ + "/tmp-" + std::to_string(signal);
    const std::string video = "cut-" + std::to_string(signal) + ".mp4";
    const std::string shot = dir_ + "/under-way-" + std::to_string(signal) + ".png";
    const std::string log = dir_ + "/run-" + std::to_string(signal) + ".log";
    ASSERT_EQ(wt::Sh("mkdir -p " + wt::Quote(tmp)).code, 0);
    wt::Child run;
    wt::Spawn(&run,
              {wt::Intro(), "--headless", "--record", dir_ + "/" + video, "--record-size",
               "640x480", "--keys", "20:down", "--max-frames", "1000000", "--screenshot",
               std::to_string(kSignalFrame) + ":" + shot},
              {"TMPDIR=" + tmp}, log);
    ASSERT_TRUE(wt::WaitForFile(&run, shot, 300000))
        << "the recording never reached frame " << kSignalFrame << ": " << wt::ReadText(log);
    ASSERT_TRUE(run.Signal(signal));
    EXPECT_EQ(run.Wait(300000), code) << wt::ReadText(log);
    const std::string frames = Probe(video, "v", "nb_frames");
    ASSERT_FALSE(frames.empty()) << wt::ReadText(log);
    EXPECT_GE(std::stoi(frames), kSignalFrame);
    EXPECT_EQ(wt::Sh("ls -A " + wt::Quote(tmp)).output, "") << "temporary files left";
  }
}

TEST_F(RecordTest, WithoutADisplayTheWindowlessRunRecords) {
  const wt::Result r =
      wt::Sh("cd " + wt::Quote(dir_) + " && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " +
             wt::Quote(wt::Intro()) + " --record menu.mp4 --keys 20:esc --record-size 320x240");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("recording headless"), std::string::npos) << r.output;
  EXPECT_EQ(Probe("menu.mp4", "v", "r_frame_rate"), "35043/500");
}

}  // namespace
