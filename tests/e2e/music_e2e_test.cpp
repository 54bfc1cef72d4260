// The music end to end: the intro runs in the headless host with a sound card, and the trace,
// the hand-off file, the sound stream and the level bars are checked against each other.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "assets/image_constants.h"
#include "host/headless/session.h"
#include "player/cards/sb_driver.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_file.h"
#include "tests/support/wav_file.h"

namespace fs = std::filesystem;

namespace {

using namespace intro;
using namespace player;

using test_support::Field;
using test_support::Slurp;

constexpr uint64_t kSpaceFrame = 1500;  // well into the show: the logo is up, the text typing
constexpr uint64_t kMaxFrames = 4000;

using test_support::ReadTrace;
using test_support::TraceLine;

// The steps of a run that these tests follow, one word each, in trace order:
// "create", "write 65535", "close", "delete", "resize 1B00", "player 0=2", "irq".
std::vector<std::string> Steps(const std::vector<TraceLine>& trace, bool with_irqs = false) {
  std::vector<std::string> steps;
  for (const TraceLine& l : trace) {
    if (l.ev == "player") {
      steps.push_back("player " + Field(l.text, "command") + "=" + Field(l.text, "result"));
    } else if (l.ev == "irq" && with_irqs) {
      steps.push_back("irq " + Field(l.text, "vector"));
    } else if (l.ev == "int" && Field(l.text, "int") == "21") {
      const std::string ah = Field(l.text, "ah");
      if (ah == "3C") steps.push_back(Field(l.text, "cf") == "true" ? "create failed" : "create");
      if (ah == "40") steps.push_back("write " + Field(l.text, "ax"));
      if (ah == "3E") steps.push_back("close");
      if (ah == "41") steps.push_back("delete");
      if (ah == "4A") steps.push_back("resize " + Field(l.text, "bx"));
    }
  }
  return steps;
}

// The trace's steps without the level queries of the show, which come once a frame.
std::vector<std::string> WithoutLevels(std::vector<std::string> steps) {
  steps.erase(std::remove_if(steps.begin(), steps.end(),
                             [](const std::string& s) { return s.rfind("player 8=", 0) == 0; }),
              steps.end());
  return steps;
}

bool ModuleImageIsThere() {
  return std::any_of(ModuleImage, ModuleImage + kModuleImageBytes,
                     [](uint8_t b) { return b != 0; });
}

class MusicRun : public testing::Test {
 protected:
  void SetUp() override { fs::create_directory(drive()); }

  std::string drive() const { return dir_ + "/c"; }
  std::string temp_file() const { return drive() + "/TMP.$$$"; }
  std::string trace_path() const { return dir_ + "/trace.jsonl"; }
  std::string wav_path() const { return dir_ + "/sound.wav"; }

  void ExpectTicksJustAfterRetraces(pc::SoundCardKind kind);

  host::HostOptions Options(const std::string& keys, pc::SoundCardKind kind, uint8_t irq = 0,
                            bool card = true) const {
    host::HostOptions o;
    o.headless = true;
    o.keys = keys;
    o.max_frames = kMaxFrames;
    o.trace_path = trace_path();
    o.wav_path = wav_path();
    o.profile.drive_c = drive();
    if (card) o.profile.sound_cards.push_back({kind, 0, irq, 0});
    return o;
  }

  // The WAV's samples, stereo.
  std::vector<int16_t> Wav() const { return test_support::ReadWav(wav_path()).samples; }

  test_support::TempDir temp_{"qvx-music"};
  std::string dir_ = temp_.path();
};

// The frame and time of the first trace line that matches.
const TraceLine* First(const std::vector<TraceLine>& trace, const std::string& ev,
                       const std::string& key, const std::string& value) {
  for (const TraceLine& l : trace) {
    if (l.ev == ev && Field(l.text, key) == value) return &l;
  }
  return nullptr;
}

struct Entry {
  const char* name;
  const char* keys;
};

class CardEntry : public MusicRun, public testing::WithParamInterface<Entry> {};

TEST_P(CardEntry, TheModuleGoesThroughTheFileAndPlaysAllThroughTheShow) {
  ASSERT_TRUE(ModuleImageIsThere()) << "ModuleImage is all zeros: the build did not embed the tune";
  host::HeadlessSession session(
      Options(std::string(GetParam().keys) + " " + std::to_string(kSpaceFrame) + ":space",
              pc::SoundCardKind::kSoundBlasterPro));

  // During the show: the file as written, and the bars.
  bool file_checked = false;
  std::array<int, 4> bar_frames{};  // frames in which bar row 0, 2, 4, 6 was lit
  int frames_seen = 0, frames_lit = 0;
  session.on_frame = [&](pc::Machine& m, uint64_t frame) {
    if (frame < 400 || frame >= kSpaceFrame) return;
    if (!file_checked) {
      const std::string file = Slurp(temp_file());
      EXPECT_EQ(file.size(), 65535u);
      EXPECT_EQ(std::memcmp(file.data(), ModuleImage, kModuleImageBytes), 0);
      file_checked = true;
    }
    bool any = false;
    for (int bar = 0; bar < 4; ++bar) {
      const uint8_t* row = m.memory() + 0xA0000 + bar * 2 * 320;
      const bool lit = std::any_of(row, row + 320, [](uint8_t p) { return p != 0; });
      bar_frames[bar] += lit;
      any = any || lit;
    }
    ++frames_seen;
    frames_lit += any;
  };
  ASSERT_EQ(session.Run(), 0) << session.error();
  EXPECT_TRUE(file_checked);
  EXPECT_FALSE(fs::exists(temp_file())) << "the file is removed after the show";

  // The trace, in order.
  const std::vector<TraceLine> trace = ReadTrace(trace_path());
  // The resident player ends behind the image (10h + 16F0h paragraphs) and the DMA area.
  const std::string resize = "resize 1B00";
  const std::vector<std::string> expected = {
      "create",     "write 65535", "close",      "player 0=2", resize,  "player 2=4",
      "player 3=1", "player 4=1",  "player 1=1", "create",     "close", "delete"};
  std::vector<std::string> steps = WithoutLevels(Steps(trace));
  // The player's own file work during the load (open, reads, close) is not one of the steps.
  auto load = std::find(steps.begin(), steps.end(), "player 2=4");
  ASSERT_NE(load, steps.end());
  steps.erase(std::remove(steps.begin() + 5, load, std::string("close")), load);
  EXPECT_EQ(steps, expected);

  // Music all through the show: from the start command to the stop, no quiet half second.
  const TraceLine* start = First(trace, "player", "command", "3");
  const TraceLine* stop = First(trace, "player", "command", "4");
  ASSERT_TRUE(start && stop);
  const std::vector<int16_t> wav = Wav();
  const uint64_t first = start->t_ns * pc::kAudioRateHz / pc::kNsPerSecond;
  const uint64_t last = stop->t_ns * pc::kAudioRateHz / pc::kNsPerSecond;
  ASSERT_LE(last * 2, wav.size());
  for (uint64_t window = first; window + pc::kAudioRateHz / 2 <= last;
       window += pc::kAudioRateHz / 2) {
    double sum = 0;
    for (uint64_t f = window; f < window + pc::kAudioRateHz / 2; ++f)
      sum += double(wav[2 * f]) * wav[2 * f];
    const double rms = std::sqrt(sum / (pc::kAudioRateHz / 2));
    EXPECT_GT(rms, 300) << "quiet at " << double(window) / pc::kAudioRateHz << " s";
  }

  // The bars move with the music: lit in most frames of the show, every one of them at times.
  EXPECT_GT(frames_lit * 10, frames_seen * 9);
  for (int bar = 0; bar < 4; ++bar) EXPECT_GT(bar_frames[bar], 0) << "bar " << bar;
}

INSTANTIATE_TEST_SUITE_P(EachEntry, CardEntry,
                         testing::Values(Entry{"SoundBlaster", "20:enter"},
                                         Entry{"SoundBlasterPro", "20:down 30:enter"},
                                         Entry{"GravisUltraSound", "20:down 30:down 40:enter"}),
                         [](const testing::TestParamInfo<Entry>& info) {
                           return std::string(info.param.name);
                         });

// A card on line 5 would be masked by the show's interrupt mask; the run keeps the player's
// line open, so the ticks go on through the whole show, each just after a retrace: on the
// Sound Blaster (auto-init blocks of a length set each block) and on the Pro (high-speed
// single-cycle blocks, each started by the interrupt of the one before).
TEST_F(MusicRun, ACardOnLine5KeepsTickingThroughTheShow) {
  ASSERT_TRUE(ModuleImageIsThere()) << "ModuleImage is all zeros: the build did not embed the tune";
  for (const pc::SoundCardKind kind :
       {pc::SoundCardKind::kSoundBlaster, pc::SoundCardKind::kSoundBlasterPro}) {
    SCOPED_TRACE(kind == pc::SoundCardKind::kSoundBlaster ? "Sound Blaster" : "Pro");
    ExpectTicksJustAfterRetraces(kind);
  }
}

void MusicRun::ExpectTicksJustAfterRetraces(pc::SoundCardKind kind) {
  host::HeadlessSession session(
      Options("20:enter " + std::to_string(kSpaceFrame) + ":space", kind, 5));
  std::vector<uint64_t> retraces;  // the starts of vertical retrace
  session.on_frame = [&](pc::Machine& m, uint64_t) { retraces.push_back(m.now()); };
  ASSERT_EQ(session.Run(), 0) << session.error();
  const std::vector<TraceLine> trace = ReadTrace(trace_path());
  const TraceLine* show = First(trace, "int", "al", "13");  // mode 13h: the show begins
  const TraceLine* stop = First(trace, "player", "command", "4");
  ASSERT_TRUE(show && stop);
  // One interrupt a tick, 50 a second at tempo 125. The card's blocks are planned to end
  // just after retraces, so a single gap lies anywhere up to a tick and a retrace, but the
  // rate holds: the blocks keep within half a retrace of the ticks mixed, at both ends.
  constexpr uint64_t kTickNs = 20 * pc::kNsPerMs;
  constexpr uint64_t kRetraceNs = pc::kNsPerSecond * 500 / 35043;
  std::vector<uint64_t> ticks;
  for (const TraceLine& l : trace) {
    if (l.ev == "irq" && Field(l.text, "vector") == "0D" && l.t_ns >= show->t_ns &&
        l.t_ns <= stop->t_ns) {
      ticks.push_back(l.t_ns);
    }
  }
  ASSERT_GT(ticks.size(), 2u);
  EXPECT_LE(ticks.front() - show->t_ns, kTickNs + kRetraceNs);
  EXPECT_LE(stop->t_ns - ticks.back(), kTickNs + kRetraceNs);
  uint64_t longest = 0;
  for (size_t i = 1; i < ticks.size(); ++i) longest = std::max(longest, ticks[i] - ticks[i - 1]);
  EXPECT_LE(longest, kTickNs + kRetraceNs);
  EXPECT_NEAR(static_cast<double>(ticks.back() - ticks.front()),
              static_cast<double>((ticks.size() - 1) * kTickNs), static_cast<double>(kRetraceNs));
  // Once the show has asked for the levels (right after each retrace), every interrupt comes
  // about 2 ms after one, long before the next. While it asks for none (the wipe after the
  // last call; the reveal, before the first, where the card looks for the retraces itself from
  // the wait before it on), the blocks aim at the middle between two retraces (the virtual
  // PC's handler takes no time), so that a card whose clock drifts against the VGA's stays
  // clear of them longest.
  const TraceLine* settle = First(trace, "int", "ah", "86");
  ASSERT_TRUE(settle && settle->t_ns >= show->t_ns);
  const uint64_t reveal = settle->t_ns + 131072 * pc::kNsPerUs;
  const TraceLine* first_levels = First(trace, "player", "command", "8");
  const TraceLine* last_levels = nullptr;
  for (const TraceLine& l : trace) {
    if (l.ev == "player" && Field(l.text, "command") == "8") last_levels = &l;
  }
  ASSERT_TRUE(first_levels && last_levels);
  size_t aligned = 0, late = 0, middle = 0, off_middle = 0, in_reveal = 0, in_wipe = 0;
  for (uint64_t t : ticks) {
    auto next = std::upper_bound(retraces.begin(), retraces.end(), t);
    ASSERT_NE(next, retraces.begin());
    const uint64_t since = t - *(next - 1);
    // Two blocks were planned before a change of aim.
    if (t > first_levels->t_ns + 2 * kTickNs && t <= last_levels->t_ns) {
      (since >= 1 * pc::kNsPerMs && since <= 3 * pc::kNsPerMs ? aligned : late)++;
    } else if ((t >= reveal && t < first_levels->t_ns) ||
               t > last_levels->t_ns + 6 * kTickNs) {  // four interrupts, and two blocks
      (since >= 6 * pc::kNsPerMs && since <= 8 * pc::kNsPerMs ? middle : off_middle)++;
      (t < first_levels->t_ns ? in_reveal : in_wipe)++;
    }
  }
  EXPECT_GT(aligned, 500u);
  EXPECT_EQ(late, 0u);
  EXPECT_EQ(off_middle, 0u);
  EXPECT_GT(in_reveal, 100u);
  EXPECT_GT(in_wipe, 100u);
  EXPECT_GT(stop->t_ns - show->t_ns, 10 * pc::kNsPerSecond) << "the show is long enough to tell";
  // The card looks at the VGA itself (its status reads spaced by reads of the controller's
  // mask) only while the show asks for no levels: in the reveal and the wipe, never while it
  // types.
  size_t looks_typing = 0, looks_quiet = 0;
  for (const TraceLine& l : trace) {
    if (l.ev != "in" || Field(l.text, "port") != "021" || l.t_ns < show->t_ns) continue;
    (l.t_ns > first_levels->t_ns && l.t_ns < last_levels->t_ns ? looks_typing : looks_quiet)++;
  }
  EXPECT_EQ(looks_typing, 0u);
  EXPECT_GT(looks_quiet, 0u);
  // A look returns at the first read that shows the retrace, with no port read after it: the
  // show has only the retrace's two lines to see it once the interrupt is over, and on a slow
  // machine each further read takes a good part of them. (The virtual PC's VGA shows bit 0
  // only within the retrace, so there the look always ends at the retrace's start.)
  constexpr uint64_t kRetraceLinesNs = 64 * pc::kNsPerUs;
  size_t reads_in_retrace = 0;
  for (const TraceLine& l : trace) {
    if (l.ev != "in" || Field(l.text, "port") != "021" || l.t_ns < show->t_ns) continue;
    auto next = std::upper_bound(retraces.begin(), retraces.end(), l.t_ns);
    if (next != retraces.begin() && l.t_ns - *(next - 1) < kRetraceLinesNs) ++reads_in_retrace;
  }
  EXPECT_EQ(reads_in_retrace, 0u);
}

TEST_F(MusicRun, NoSoundWritesNoFileAndStillStopsAndClosesThePlayer) {
  host::HeadlessSession session(
      Options("20:down 30:down 40:down 50:enter " + std::to_string(kSpaceFrame) + ":space",
              pc::SoundCardKind::kSoundBlasterPro));
  bool file_seen = false;
  session.on_frame = [&](pc::Machine&, uint64_t) {
    file_seen = file_seen || fs::exists(temp_file());
  };
  ASSERT_EQ(session.Run(), 0) << session.error();
  EXPECT_FALSE(file_seen);
  EXPECT_FALSE(fs::exists(temp_file()));
  const std::vector<std::string> expected = {"player 4=0", "player 1=0", "create", "close",
                                             "delete"};
  EXPECT_EQ(WithoutLevels(Steps(ReadTrace(trace_path()))), expected);
}

// The fatal ends of the sound set-up: which message, whether the panel rolled away first,
// and what is left on the disk.
TEST_F(MusicRun, FatalSetUpsEndWith255AndTheirMessage) {
  struct Case {
    const char* name;
    bool card;
    bool read_only_file;
    uint64_t disk_free;
    const char* message;
    bool rolls_out;     // the panel's 25 frames pass between the failure and the message
    int64_t file_left;  // bytes of TMP.$$$ afterwards; -1: none
  } cases[] = {
      {"no card", false, false, 64u << 20, "Cannot initialize sound driver...", false, 65535},
      {"read-only file", true, true, 64u << 20, "Disk full/access denied.", true, 5},
      {"full disk", true, false, 1000, "Disk full/access denied.", false, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(drive());
    fs::create_directory(drive());
    if (c.read_only_file) {
      std::ofstream(temp_file()) << "older";
      chmod(temp_file().c_str(), 0444);
    }
    host::HostOptions options = Options("20:enter", pc::SoundCardKind::kSoundBlasterPro, 0, c.card);
    options.profile.disk_free_bytes = c.disk_free;
    host::HeadlessSession session(options);
    ASSERT_EQ(session.Run(), 255) << session.error();
    EXPECT_NE(
        session.machine().stdout_bytes().find(std::string("FATAL ERROR: ") + c.message + "\r\n"),
        std::string::npos)
        << session.machine().stdout_bytes();

    const std::vector<TraceLine> trace = ReadTrace(trace_path());
    const TraceLine* create = First(trace, "int", "ah", "3C");
    const TraceLine* message = First(trace, "int", "ah", "09");
    ASSERT_TRUE(create && message);
    EXPECT_EQ(message->frame - create->frame >= 25, c.rolls_out)
        << message->frame - create->frame << " frames";
    if (c.file_left < 0) {
      EXPECT_FALSE(fs::exists(temp_file()));
    } else {
      EXPECT_EQ(static_cast<int64_t>(fs::file_size(temp_file())), c.file_left);
    }
    if (!c.card) {
      // Text mode again: only the fatal line and the prompt are left on the screen.
      const uint8_t* text = session.machine().memory() + 0xB8000;
      int written_rows = 0;
      for (int row = 0; row < 25; ++row) {
        bool blank = true;
        for (int col = 0; col < 80; ++col) blank = blank && text[(row * 80 + col) * 2] == ' ';
        written_rows += !blank;
      }
      EXPECT_LE(written_rows, 3);
    }
    chmod(temp_file().c_str(), 0644);
  }
}

}  // namespace
