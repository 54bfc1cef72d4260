// The command line under bad input, faults and signals: each ends with a documented exit code
// and one line naming what was wrong, and no output is lost or reported as written when it
// was not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/trace_file.h"

namespace fs = std::filesystem;

namespace {

using test_support::Slurp;

struct Outcome {
  int code = -1;
  std::string err;
  long max_rss_kb = 0;
};

// A running qvx-intro; its stderr goes to a file. `stdout_fd` < 0 sends stdout to /dev/null.
class Child {
 public:
  Child(const std::string& args, const std::string& err_path, int stdout_fd = -1)
      : err_path_(err_path) {
    const std::string command = "exec " + std::string(QVX_INTRO_BINARY) + " " + args;
    pid_ = fork();
    if (pid_ == 0) {
      const int out = stdout_fd >= 0 ? stdout_fd : open("/dev/null", O_WRONLY);
      dup2(out, 1);
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  void Signal(int number) const { kill(pid_, number); }
  Outcome Wait() {
    int status = 0;
    rusage usage{};
    wait4(pid_, &status, 0, &usage);
    Outcome r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    r.err = Slurp(err_path_);
    r.max_rss_kb = usage.ru_maxrss;
    return r;
  }

 private:
  std::string err_path_;
  pid_t pid_ = -1;
};

class Hardening : public testing::Test {
 protected:
  std::string Headless(const std::string& more) const {
    return "--headless --drive-c " + (dir_ / "c") + " " + more;
  }
  Outcome Intro(const std::string& args) { return Child(args, dir_ / "err.txt").Wait(); }
  test_support::TempDir dir_{"qvx-hardening"};
};

// The host's own lines on stderr (the sanitizer build adds warnings of its own).
int MessageLines(const std::string& err) {
  int lines = 0;
  for (size_t at = 0; at < err.size(); at = err.find('\n', at) + 1) {
    if (err.compare(at, 11, "qvx-intro: ") == 0) ++lines;
    if (err.find('\n', at) == std::string::npos) break;
  }
  return lines;
}

// Sanitizers slow a run down about twentyfold: an hour of show is then cut to six minutes,
// which still shows sound kept without bound (1.25 GB an hour) far above the limit.
// AddressSanitizer's shadow memory and quarantine about double a run's own memory, so there
// the bound is 80 MB: sound kept for the six minutes would still be 125 MB above it.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kHourDivisor = 10;
constexpr long kRssLimitKb = 80 * 1024;
#else
constexpr uint64_t kHourDivisor = 1;
constexpr long kRssLimitKb = 40 * 1024;
#endif

// The size the header gives and the size on the disk agree, and there is sound.
void ExpectCompleteWav(const std::string& path, const std::string& what) {
  const std::string wav = Slurp(path);
  ASSERT_GE(wav.size(), 44u) << what;
  auto le32 = [&](size_t at) {
    return uint32_t(uint8_t(wav[at])) | uint32_t(uint8_t(wav[at + 1])) << 8 |
           uint32_t(uint8_t(wav[at + 2])) << 16 | uint32_t(uint8_t(wav[at + 3])) << 24;
  };
  EXPECT_EQ(le32(4), wav.size() - 8) << what;
  EXPECT_EQ(le32(40), wav.size() - 44) << what;
  EXPECT_GT(le32(40), 44100u * 4) << what;  // more than a second
}

TEST_F(Hardening, BadNumbersNamesAndFilesEndWithExit2AndNameTheItem) {
  const struct {
    std::string args;
    std::string named;  // in the one line on stderr
  } kCases[] = {
      {"--keys 99999999999999999999:enter", "99999999999999999999:enter"},
      {"--keys 5:enter+99999999999999999999", "5:enter+99999999999999999999"},
      {"--keys 20:f99999999999", "f99999999999"},
      {"--keys 20:f1x", "f1x"},
      {"--keys 18446744073709551615:a", "18446744073709551615:a"},
      {"--screenshot 99999999999999999999999:x.png", "99999999999999999999999:x.png"},
      {"--snapshot 99999999999999999999999:x", "99999999999999999999999:x"},
      {"--screenshot 10:x.jpg", "must end in .png, got '10:x.jpg'"},
      {"--screenshot 10:png", "must end in .png, got '10:png'"},
      {"--snapshot -1:x", "-1:x"},
      {"--dos-screen .", "--dos-screen: cannot read ."},
      {"--dos-screen /dev/zero", "/dev/zero holds more than a screen"},
      {"--disk-free -1", "--disk-free: '-1'"},
      {"--disk-free 1e6", "--disk-free: '1e6'"},
      {"--disk-free 99999999999999999999", "--disk-free: '99999999999999999999'"},
      {"--max-frames -1", "--max-frames: '-1'"},
      {"--max-frames 0", "--max-frames: '0'"},
      {"--max-frames 99999999999999999999", "--max-frames: '99999999999999999999'"},
      {"--card sb,sb", "'sb,sb'"},
      {"--card sb,sbpro", "'sb,sbpro'"},
      {"--card gus,gus", "'gus,gus'"},
      {"--card sb,gus,sbpro,gus,sb", "'sb,gus,sbpro,gus,sb'"},
      {"--card ''", "--card: an empty card name"},
      {"--card gus,", "--card: an empty card name in 'gus,'"},
      {"--card none,gus", "'none'"},
  };
  for (const auto& c : kCases) {
    // (The frame limit ends a run that took the bad item for a good one.)
    const bool limited = c.args.find("--max-frames") != std::string::npos;
    const Outcome r = Intro(Headless(c.args + (limited ? "" : " --max-frames 100")));
    EXPECT_EQ(r.code, 2) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_EQ(MessageLines(r.err), 1) << c.args << "\n" << r.err;
  }
  // A full screen's worth is still taken.
  const std::string screen = dir_ / "screen.bin";
  std::FILE* f = std::fopen(screen.c_str(), "wb");
  for (int i = 0; i < 4002; ++i) std::fputc(i < 4000 ? 'x' : 1, f);
  std::fclose(f);
  EXPECT_EQ(Intro(Headless("--dos-screen " + screen + " --keys 20:esc")).code, 0);
}

TEST_F(Hardening, OutputsThatCannotBeWrittenEndWithExit2AndNameTheFile) {
  const struct {
    std::string args;
    std::string file;
  } kCases[] = {
      {"--wav /dev/full --keys 20:esc", "/dev/full"},
      {"--trace /dev/full --keys 20:esc", "/dev/full"},
      {"--stdout /dev/full --cpu 8086 --max-frames 50", "/dev/full"},
      {"--stdout /nonexistent/x --keys 20:esc", "/nonexistent/x"},
      {"--wav /nonexistent/x.wav --keys 20:esc", "/nonexistent/x.wav"},
      {"--trace /nonexistent/x --keys 20:esc", "/nonexistent/x"},
      {"--wav " + dir_.path() + " --keys 20:esc", dir_.path()},
      {"--screenshot 5:/nonexistent/x.png --keys 20:esc", "/nonexistent/x.png"},
      {"--snapshot 5:/proc/qvx-none/snap --keys 20:esc", "/proc/qvx-none/snap"},
      {"--record /nonexistent/x.mp4", "/nonexistent/x.mp4"},
  };
  for (const auto& c : kCases) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome r = Intro(Headless(c.args));
    EXPECT_EQ(r.code, 2) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.file), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_EQ(MessageLines(r.err), 1) << c.args << "\n" << r.err;
    // At once, not after the run (a whole recorded intro takes many seconds).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.args;
  }
  // --snapshot makes its folder, parents included.
  const std::string deep = dir_ / "a/b/snap";
  EXPECT_EQ(Intro(Headless("--keys 20:esc --snapshot 5:" + deep)).code, 0);
  EXPECT_TRUE(fs::exists(deep + "/state.json"));
}

TEST_F(Hardening, ZeroFreeBytesIsAFullDisk) {
  // Nothing of the module fits, DOS writes short without an error, and the load fails.
  const Outcome full = Intro(Headless("--disk-free 0 --keys 20:enter --max-frames 3000"));
  EXPECT_EQ(full.code, 255) << full.err;
  const Outcome room = Intro(Headless("--disk-free 65535 --keys '20:enter 900:space'"));
  EXPECT_EQ(room.code, 0) << room.err;
}

// A hard link planted at the hand-off file's name leads outside the drive: the create is
// refused, the program says so the usual way, and the file outside keeps its bytes.
TEST_F(Hardening, AHardLinkAtTheHandOffFileIsNotWrittenThrough) {
  fs::create_directories(dir_ / "c");
  const std::string outside = dir_ / "outside.txt";
  std::FILE* f = std::fopen(outside.c_str(), "wb");
  std::fputs("not the module", f);
  std::fclose(f);
  ASSERT_EQ(link(outside.c_str(), (dir_ / "c/TMP.$$$").c_str()), 0);
  const Outcome r = Intro(Headless("--keys 20:enter --max-frames 3000 --stdout " + (dir_ / "out")));
  EXPECT_EQ(r.code, 255) << r.err;
  EXPECT_EQ(Slurp(dir_ / "out"), "\aFATAL ERROR: Disk full/access denied.\r\n");
  EXPECT_EQ(Slurp(outside), "not the module");
}

TEST_F(Hardening, ASecondRunOnTheSameDriveFailsAtOnceNamingItAndTheOption) {
  Child first(Headless("--keys 20:enter --max-frames 4000000"), dir_ / "first.txt");
  // The first run holds the drive once it has booted; its hand-off file shows that.
  for (int i = 0; i < 500 && !fs::exists(dir_ / "c/TMP.$$$"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const Outcome second = Intro(Headless("--keys 20:esc"));
  first.Signal(SIGTERM);
  const Outcome ended = first.Wait();
  EXPECT_EQ(second.code, 2) << second.err;
  EXPECT_NE(second.err.find(dir_ / "c"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("--drive-c"), std::string::npos) << second.err;
  EXPECT_EQ(ended.code, 128 + SIGTERM) << ended.err;
  // Free again once the first has gone.
  EXPECT_EQ(Intro(Headless("--keys 20:esc")).code, 0);
}

TEST_F(Hardening, TheFrameLimitInTheShowRemovesTheHandOffFileAFatalErrorLeavesIt) {
  EXPECT_EQ(Intro(Headless("--keys 20:enter --max-frames 600")).code, 124);
  EXPECT_FALSE(fs::exists(dir_ / "c/TMP.$$$"));
  // No card: "Cannot initialize sound driver..." after the file was written; it stays.
  EXPECT_EQ(Intro(Headless("--card none --keys 20:enter")).code, 255);
  EXPECT_EQ(fs::file_size(dir_ / "c/TMP.$$$"), 65535u);
}

// SIGINT, SIGTERM and SIGHUP during the show: exit 128 + N, a WAV whose header holds all of
// its sound, and no hand-off file.
TEST_F(Hardening, StopSignalsFinishTheWavAndRemoveTheHandOffFile) {
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(number);
    const std::string wav = dir_ / "run.wav";
    fs::remove(wav);
    Child run(Headless("--keys 20:enter --max-frames 4000000 --wav " + wav), dir_ / "err.txt");
    // Two seconds of sound on the disk: well into the show.
    for (int i = 0; i < 1000; ++i) {
      std::error_code ignored;
      if (fs::exists(wav) && fs::file_size(wav, ignored) > 44100u * 4 * 10) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.Signal(number);
    const Outcome r = run.Wait();
    EXPECT_EQ(r.code, 128 + number) << r.err;
    ExpectCompleteWav(wav, "signal " + std::to_string(number));
    EXPECT_FALSE(fs::exists(dir_ / "c/TMP.$$$"));
  }
}

// SIGTERM and SIGHUP during a recording: the video keeps what there is, the run stops in
// order (exit 128 + N), and neither the hand-off file nor the recorder's temporary files stay.
TEST_F(Hardening, AStoppedRecordingKeepsItsFileAndLeavesNoHandOffFile) {
  for (const int number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(number);
    const std::string video = dir_ / "run.mkv";
    fs::remove(video);
    Child run(Headless("--keys 20:enter --max-frames 4000000 --record " + video), dir_ / "err.txt");
    for (int i = 0; i < 1000 && !fs::exists(dir_ / "c/TMP.$$$"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(dir_ / "c/TMP.$$$")) << "the sound set-up never came";
    run.Signal(number);
    const Outcome r = run.Wait();
    EXPECT_EQ(r.code, 128 + number) << r.err;
    EXPECT_NE(r.err.find("interrupted; recorded"), std::string::npos) << r.err;
    EXPECT_GT(fs::file_size(video), 0u);
    EXPECT_FALSE(fs::exists(dir_ / "c/TMP.$$$"));
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename();
      EXPECT_TRUE(name == "c" || name == "run.mkv" || name == "err.txt") << "left behind: " << name;
    }
  }
}

// A closed stdout pipe, as in `qvx-intro ... | true`: the sign-off meets it.
TEST_F(Hardening, AClosedStdoutPipeEndsLikeSigintWithTheWavComplete) {
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);  // the child keeps only the write end, as fd 1
  const std::string wav = dir_ / "piped.wav";
  Child run(Headless("--keys '20:enter 900:space' --wav " + wav), dir_ / "err.txt", pipe_fds[1]);
  close(pipe_fds[1]);
  close(pipe_fds[0]);
  const Outcome r = run.Wait();
  EXPECT_EQ(r.code, 128 + SIGPIPE) << r.err;
  ExpectCompleteWav(wav, "closed pipe");
}

// Sound nobody asked for is dropped as it is made: an hour of show stays small, with and
// without a WAV.
TEST_F(Hardening, AnHourHeadlessStaysUnderFortyMegabytes) {
  const uint64_t hour = 35043ull * 3600 / 500 / kHourDivisor;
  if (kHourDivisor != 1)
    std::printf("sanitizer build: %llu frames in place of an hour\n",
                static_cast<unsigned long long>(hour));
  for (const std::string& wav : {std::string(), std::string(" --wav /dev/null")}) {
    const Outcome r = Intro(Headless("--keys 20:enter --max-frames " + std::to_string(hour) + wav));
    EXPECT_EQ(r.code, 124) << r.err;
    EXPECT_LT(r.max_rss_kb, kRssLimitKb) << wav;
  }
}

}  // namespace
