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

#include "tests/support/mp4_fragments.h"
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
  // `prefix`: words before the binary, such as "cd DIR && exec env -u HOME".
  Child(const std::string& args, const std::string& err_path, int stdout_fd = -1,
        const std::string& prefix = "exec")
      : err_path_(err_path) {
    const std::string command = prefix + " " + std::string(QVX_INTRO_BINARY) + " " + args;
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
  pid_t pid() const { return pid_; }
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

// The size the header gives and the size on the disk agree (the WAV may be short).
void ExpectWavHeaderMatches(const std::string& path) {
  const std::string wav = Slurp(path);
  ASSERT_GE(wav.size(), 44u) << path;
  auto le32 = [&](size_t at) {
    return uint32_t(uint8_t(wav[at])) | uint32_t(uint8_t(wav[at + 1])) << 8 |
           uint32_t(uint8_t(wav[at + 2])) << 16 | uint32_t(uint8_t(wav[at + 3])) << 24;
  };
  EXPECT_EQ(le32(4), wav.size() - 8) << path;
  EXPECT_EQ(le32(40), wav.size() - 44) << path;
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
      // Two outputs in one file would mix, or the last would replace the first.
      {"--wav " + (dir_ / "same") + " --trace " + (dir_ / "same") + " --keys 20:esc",
       dir_ / "same"},
      {"--stdout " + (dir_ / "x") + " --trace " + (dir_ / "./x") + " --keys 20:esc", dir_ / "x"},
      {"--screenshot 5:" + (dir_ / "a.png") + " --screenshot 9:" + (dir_ / "a.png") +
           " --keys 20:esc",
       dir_ / "a.png"},
      {"--snapshot 5:" + (dir_ / "s") + " --snapshot 9:" + (dir_ / "s/") + " --keys 20:esc",
       dir_ / "s"},
      {"--record " + (dir_ / "v.mkv") + " --wav " + (dir_ / "v.mkv"), dir_ / "v.mkv"},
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

// A folder that cannot be drive C: is refused before the run, by name, and not by the program's
// "Disk full/access denied." after the menu: the host's root, a folder that cannot be written.
TEST_F(Hardening, AFolderThatCannotBeDriveCIsRefusedByName) {
  std::vector<std::string> folders = {"/", "/proc/sys/kernel"};
  const std::string locked = dir_ / "locked";
  fs::create_directories(locked);
  chmod(locked.c_str(), 0555);
  // (root writes a folder whatever its mode says; /proc/sys/kernel stands for it there.)
  if (geteuid() != 0) folders.push_back(locked);
  for (const std::string& folder : folders) {
    const Outcome r =
        Intro("--headless --drive-c " + folder + " --keys 20:enter --max-frames 3000");
    EXPECT_EQ(r.code, 2) << folder << "\n" << r.err;
    EXPECT_NE(r.err.find(folder), std::string::npos) << r.err;
    EXPECT_EQ(MessageLines(r.err), 1) << r.err;
  }
  EXPECT_FALSE(fs::exists("/TMP.$$$"));
}

// With neither XDG_STATE_HOME nor HOME the run gets a private drive, and leaves nothing in the
// folder it was started from.
TEST_F(Hardening, WithoutAHomeTheDriveIsPrivateAndNotInTheWorkingFolder) {
  const std::string work = dir_ / "work";
  fs::create_directories(work);
  const Outcome r =
      Child("--headless --keys '20:enter 900:space'", dir_ / "err.txt", -1,
            "cd " + work + " && TMPDIR=" + (dir_ / "") + " exec env -u HOME -u XDG_STATE_HOME")
          .Wait();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("private drive C:"), std::string::npos) << r.err;
  EXPECT_EQ(MessageLines(r.err), 1) << r.err;
  EXPECT_TRUE(fs::is_empty(work));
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

// A second run while the first holds the drive. On the default drive it gets a private one
// and says so in one line; on a drive named with --drive-c it fails at once with one line, and
// the files it was given keep every byte (nothing was opened before the drive was refused).
TEST_F(Hardening, ASecondRunOnABusyDriveTakesAPrivateOneOrFailsTouchingNothing) {
  const std::string state = std::getenv("XDG_STATE_HOME");
  const std::string default_drive = state + "/qvx-intro/drive-c";
  // The runs' temporary folders go where this test alone looks.
  const std::string tmp = dir_ / "tmp";
  fs::create_directories(tmp);
  const char* tmp_before = std::getenv("TMPDIR");
  const std::string tmp_saved = tmp_before ? tmp_before : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  const struct {
    bool named;  // the busy drive was given with --drive-c
    int code;
    std::string said;
  } kCases[] = {
      {false, 0, "private drive C:"},
      {true, 2, "--drive-c"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.named ? "named drive" : "default drive");
    const std::string drive = c.named ? (dir_ / "c") : default_drive;
    const std::string drive_option = c.named ? "--drive-c " + drive + " " : "";
    Child first("--headless " + drive_option + "--keys 20:enter --max-frames 4000000",
                dir_ / "first.txt");
    // The first run holds the drive once it has booted; its hand-off file shows that.
    for (int i = 0; i < 500 && !fs::exists(drive + "/TMP.$$$"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(drive + "/TMP.$$$")) << Slurp(dir_ / "first.txt");
    const std::vector<std::string> kept = {dir_ / "keep.wav", dir_ / "keep.jsonl",
                                           dir_ / "keep.mkv"};
    for (const std::string& path : kept) {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      std::fputs("precious", f);
      std::fclose(f);
    }
    const std::string outputs = " --wav " + kept[0] + " --trace " + kept[1];
    const Outcome second = Intro("--headless " + drive_option + "--keys 20:esc" + outputs +
                                 (c.named ? " --record " + kept[2] : ""));
    first.Signal(SIGTERM);
    const Outcome ended = first.Wait();
    EXPECT_EQ(second.code, c.code) << second.err;
    EXPECT_EQ(MessageLines(second.err), 1) << second.err;
    EXPECT_NE(second.err.find(drive), std::string::npos) << second.err;
    EXPECT_NE(second.err.find(c.said), std::string::npos) << second.err;
    EXPECT_EQ(ended.code, 128 + SIGTERM) << ended.err;
    if (c.named) {
      for (const std::string& path : kept) EXPECT_EQ(Slurp(path), "precious") << path;
    } else {
      ExpectWavHeaderMatches(kept[0]);
      EXPECT_NE(Slurp(kept[1]).find("\"exit\""), std::string::npos) << "the trace is whole";
    }
    // Free again once the first has gone; the private drive has gone with its run.
    EXPECT_EQ(Intro("--headless " + drive_option + "--keys 20:esc").code, 0);
    for (const auto& entry : fs::directory_iterator(tmp))
      EXPECT_NE(entry.path().filename().string().rfind("qvx-drive-c-", 0), 0u) << entry.path();
  }
  if (tmp_before) {
    setenv("TMPDIR", tmp_saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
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

// ffmpeg takes the names it is given as files, whatever they look like to it (a protocol, an
// option), and the suffix in any case; and it is looked for before the run, not after it.
TEST_F(Hardening, RecordingNamesAreFilesAndAMissingFfmpegIsSaidAtOnce) {
  if (std::system("command -v ffprobe >/dev/null") != 0) GTEST_SKIP() << "needs ffprobe";
  const struct {
    std::string option;  // as typed
    std::string file;    // what must be made, in dir_
    std::string format;  // ffprobe's format_name
  } kCases[] = {
      {"--record file:x.mp4", "file:x.mp4", "mov,mp4,m4a,3gp,3g2,mj2"},
      {"--record=-y.MP4", "-y.MP4", "mov,mp4,m4a,3gp,3g2,mj2"},
      {"--record pipe:1.mkv", "pipe:1.mkv", "matroska,webm"},
      {"--record Z.MKV", "Z.MKV", "matroska,webm"},
  };
  for (const auto& c : kCases) {
    const Outcome r = Child("--headless --drive-c c --keys 20:esc " + c.option, dir_ / "err.txt",
                            -1, "cd " + dir_.path() + " && exec")
                          .Wait();
    EXPECT_EQ(r.code, 0) << c.option << "\n" << r.err;
    const std::string probe =
        "ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 " + (dir_ / "") +
        "'" + c.file + "' > " + (dir_ / "probe.txt");
    EXPECT_EQ(std::system(probe.c_str()), 0) << c.option;
    EXPECT_EQ(Slurp(dir_ / "probe.txt"), c.format + "\n") << c.option;
  }
  EXPECT_FALSE(fs::exists(dir_ / "x.mp4"));
  EXPECT_FALSE(fs::exists(dir_ / "1.mkv"));

  const auto start = std::chrono::steady_clock::now();
  const Outcome none = Child(Headless("--record " + (dir_ / "a.mp4")), dir_ / "err.txt", -1,
                             "exec env PATH=/nonexistent")
                           .Wait();
  EXPECT_EQ(none.code, 2) << none.err;
  EXPECT_NE(none.err.find("ffmpeg"), std::string::npos) << none.err;
  EXPECT_EQ(MessageLines(none.err), 1) << none.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A recording onto a disk that fills (a file size limit stands for it, for ffmpeg too) stops the
// run at once with 1 and one line, instead of going on to the frame limit. What was encoded is
// kept and plays: under the video's name, or, when the final mux is what the disk refused (an
// MP4's index moved to its front needs a second copy), as the picture and the sound beside it.
// No broken file stays under the video's name, and no temporary folder stays behind.
TEST_F(Hardening, ARecordingOntoAFullDiskStopsTheRunAtOnceAndKeepsWhatItHas) {
  if (std::system("command -v ffprobe >/dev/null") != 0) GTEST_SKIP() << "needs ffprobe";
  const struct {
    std::string video;
    int limit_kib;
  } kCases[] = {{"full.mkv", 1024}, {"full.mp4", 4096}};
  for (const auto& c : kCases) {
    const Outcome r =
        Child(Headless("--keys 20:enter --max-frames 30000 --record " + (dir_ / c.video)),
              dir_ / "err.txt", -1,
              "ulimit -f " + std::to_string(c.limit_kib) + "; trap '' XFSZ; exec")
            .Wait();
    EXPECT_EQ(r.code, 1) << c.video << "\n" << r.err;
    EXPECT_NE(r.err.find("recording failed"), std::string::npos) << r.err;
    EXPECT_EQ(MessageLines(r.err), 1) << r.err;
    const size_t kept_at = r.err.find("kept in ");
    ASSERT_NE(kept_at, std::string::npos) << c.video << ": nothing kept\n" << r.err;
    std::vector<std::string> kept;
    std::istringstream names(r.err.substr(kept_at + 8));
    for (std::string word; names >> word;) {
      if (word != "and") kept.push_back(word);
    }
    for (const std::string& file : kept) {
      const std::string probe = "ffprobe -v error '" + file + "' 2>/dev/null";
      EXPECT_EQ(std::system(probe.c_str()), 0) << file << " does not play\n" << r.err;
    }
    const bool video_kept = kept.size() == 1 && kept[0] == dir_ / c.video;
    EXPECT_EQ(fs::exists(dir_ / c.video), video_kept) << r.err;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename();
      EXPECT_EQ(name.rfind(".qvx-record-", 0), std::string::npos) << "left behind: " << name;
    }
    EXPECT_FALSE(fs::exists(dir_ / "c/TMP.$$$"));
  }
}

// The picture's encoder dies in the middle of a recording: the run stops with 1, says so, and
// the video keeps what was encoded before, playable, under its own name.
TEST_F(Hardening, ARecordingWhoseEncoderDiesKeepsWhatItHas) {
  if (std::system("command -v ffprobe >/dev/null") != 0) GTEST_SKIP() << "needs ffprobe";
  const std::string video = dir_ / "cut.mkv";
  Child run(Headless("--keys 20:enter --max-frames 4000000 --record " + video), dir_ / "err.txt");
  test_support::PictureEncoder encoder;
  for (int i = 0; i < 1000 && encoder.pid == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    encoder = test_support::FindPictureEncoder(run.pid());
  }
  ASSERT_NE(encoder.pid, 0) << "no picture encoder";
  const std::string& picture = encoder.file;
  // The first fragment is whole once the file's top-level boxes hold a moof and, after it, its
  // mdat to the last byte; however slowly a loaded machine encodes, the kill comes after that.
  ASSERT_TRUE(test_support::WaitForWholeFragment(picture)) << "no whole fragment in " << picture;
  kill(encoder.pid, SIGKILL);
  const Outcome r = run.Wait();
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("kept in " + video), std::string::npos) << r.err;
  EXPECT_EQ(MessageLines(r.err), 1) << r.err;
  const std::string probe =
      "ffprobe -v error -show_entries format=duration -of "
      "default=nw=1:nk=1 " +
      video + " > " + (dir_ / "probe.txt");
  ASSERT_EQ(std::system(probe.c_str()), 0);
  EXPECT_GT(std::stod(Slurp(dir_ / "probe.txt")), 0.5);
}

// A recorder killed before its end leaves its temporary folder beside the video; the next one
// into that folder clears it away.
TEST_F(Hardening, ARecordingClearsTheFoldersOfKilledRecorders) {
  const std::string videos = dir_ / "videos";
  fs::create_directories(videos);
  auto left = [&] {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(videos))
      n += entry.path().filename().string().rfind(".qvx-record-", 0) == 0;
    return n;
  };
  Child killed(Headless("--keys 20:enter --max-frames 4000000 --record " + videos + "/k.mkv"),
               dir_ / "err.txt");
  for (int i = 0; i < 1000 && !fs::exists(dir_ / "c/TMP.$$$"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  killed.Signal(SIGKILL);
  killed.Wait();
  ASSERT_EQ(left(), 1) << "the killed recorder left nothing to clear";
  const Outcome next = Intro(Headless("--keys 20:esc --record " + videos + "/n.mkv"));
  EXPECT_EQ(next.code, 0) << next.err;
  EXPECT_EQ(left(), 0);
  EXPECT_TRUE(fs::exists(videos + "/n.mkv"));
}

// A WAV into a pipe cannot have its sizes put in afterwards: its header says "a stream", which
// readers read to its end, and the program's own output keeps out of it.
TEST_F(Hardening, AWavIntoAPipeIsReadWholeAndHoldsNothingElse) {
  const std::string keys = "--keys '20:enter 900:space' ";
  ASSERT_EQ(Intro(Headless(keys + "--wav " + (dir_ / "file.wav"))).code, 0);
  const std::string file = Slurp(dir_ / "file.wav");
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  Child run(Headless(keys + "--wav /dev/stdout"), dir_ / "err.txt", pipe_fds[1]);
  close(pipe_fds[1]);
  std::string piped;
  char buffer[1 << 16];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) piped.append(buffer, n);
  close(pipe_fds[0]);
  EXPECT_EQ(run.Wait().code, 0);
  ASSERT_GT(file.size(), 44u + 44100 * 4);
  ASSERT_EQ(piped.size(), file.size());
  EXPECT_EQ(piped.substr(44), file.substr(44)) << "the sound, and nothing but the sound";
  EXPECT_EQ(piped.substr(4, 4), std::string(4, '\xFF'));
  EXPECT_EQ(piped.substr(40, 4), std::string(4, '\xFF'));
  if (std::system("command -v sox >/dev/null") == 0) {
    std::FILE* f = std::fopen((dir_ / "piped.wav").c_str(), "wb");
    std::fwrite(piped.data(), 1, piped.size(), f);
    std::fclose(f);
    const std::string command =
        "sox " + (dir_ / "piped.wav") + " -t s16 " + (dir_ / "read.raw") + " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(fs::file_size(dir_ / "read.raw"), file.size() - 44) << "sox reads every sample";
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
