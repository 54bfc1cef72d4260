// The UltraSound end to end: the intro runs in the headless host with the card, and its trace,
// level bars and sound are held against a run of the same script on the Sound Blaster Pro.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/headless/session.h"
#include "intro/show/level_bars.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_file.h"
#include "tests/support/wav_file.h"

namespace fs = std::filesystem;

namespace {

using namespace intro;

using test_support::Field;
using test_support::Slurp;

constexpr uint64_t kSpaceFrame = 1500;  // well into the show
constexpr uint64_t kShowFrame = 400;    // the show is on from here
constexpr uint64_t kMaxFrames = 4000;
constexpr pc::Nanoseconds kTick = 20 * pc::kNsPerMs;  // tempo 125
// The third menu entry; the player finds whatever card the machine has.
const std::string kKeys = "20:down 30:down 40:enter " + std::to_string(kSpaceFrame) + ":space";

using test_support::TraceLine;

using Levels = std::array<uint8_t, 4>;

// One headless run of kKeys with the named cards ("gus", "sbpro,gus", "gus@5" on line 5).
struct IntroRun {
  int exit_code = -1;
  std::vector<TraceLine> trace;
  std::vector<int16_t> wav;  // stereo
  uint32_t wav_rate_hz = 0;
  std::vector<Levels> levels;  // LevelBuffer in each frame of the show
  int frames_lit = 0;          // show frames with a bar pixel lit
  bool file_left = true;

  const TraceLine* First(const std::string& ev, const std::string& key,
                         const std::string& value) const {
    for (const TraceLine& l : trace) {
      if (l.ev == ev && Field(l.text, key) == value) return &l;
    }
    return nullptr;
  }
  // Times of the interrupts through `vector` from `from` to `to`.
  std::vector<uint64_t> Irqs(const std::string& vector, uint64_t from = 0,
                             uint64_t to = ~0ull) const {
    std::vector<uint64_t> times;
    for (const TraceLine& l : trace) {
      if (l.ev == "irq" && Field(l.text, "vector") == vector && l.t_ns >= from && l.t_ns <= to) {
        times.push_back(l.t_ns);
      }
    }
    return times;
  }
};

std::unique_ptr<IntroRun> Execute(const std::string& cards) {
  auto run = std::make_unique<IntroRun>();
  const test_support::TempDir temp("qvx-gus");
  const std::string& dir = temp.path();
  fs::create_directory(dir + "/c");
  host::HostOptions o;
  o.headless = true;
  o.keys = kKeys;
  o.max_frames = kMaxFrames;
  o.trace_path = dir + "/trace.jsonl";
  o.wav_path = dir + "/sound.wav";
  o.profile.drive_c = dir + "/c";
  std::stringstream list(cards);
  for (std::string one; std::getline(list, one, ',');) {
    pc::SoundCardConfig c;
    const size_t at = one.find('@');  // "gus@5": on line 5
    if (at != std::string::npos) {
      c.irq = static_cast<uint8_t>(std::stoi(one.substr(at + 1)));
      one.resize(at);
    }
    c.kind = one == "gus"  ? pc::SoundCardKind::kUltraSound
             : one == "sb" ? pc::SoundCardKind::kSoundBlaster
                           : pc::SoundCardKind::kSoundBlasterPro;
    o.profile.sound_cards.push_back(c);
  }
  host::HeadlessSession session(o);
  session.on_frame = [&](pc::Machine& m, uint64_t frame) {
    if (frame < kShowFrame || frame >= kSpaceFrame) return;
    run->levels.push_back({LevelBuffer[0], LevelBuffer[1], LevelBuffer[2], LevelBuffer[3]});
    bool lit = false;
    for (int bar = 0; bar < 4; ++bar) {
      const uint8_t* row = m.memory() + 0xA0000 + bar * 2 * 320;
      lit = lit || std::any_of(row, row + 320, [](uint8_t p) { return p != 0; });
    }
    run->frames_lit += lit;
  };
  run->exit_code = session.Run();
  run->file_left = fs::exists(dir + "/c/TMP.$$$");

  run->trace = test_support::ReadTrace(o.trace_path);
  test_support::Wav wav = test_support::ReadWav(o.wav_path);
  run->wav_rate_hz = wav.rate_hz;
  run->wav = std::move(wav.samples);
  return run;
}

// Each card set is run once for all tests.
const IntroRun& RunWith(const std::string& cards) {
  static std::map<std::string, std::unique_ptr<IntroRun>> runs;
  auto& run = runs[cards];
  if (!run) run = Execute(cards);
  return *run;
}

// The run's steps in trace order: DOS file and memory calls and player commands, without
// the show's level query once a frame and the player's own file work during the load.
std::vector<std::string> Steps(const IntroRun& run) {
  std::vector<std::string> steps;
  bool loading = false;  // between PlayerInit and PlayerLoad's result
  for (const TraceLine& l : run.trace) {
    if (l.ev == "player") {
      const std::string command = Field(l.text, "command");
      if (command == "0") loading = true;
      if (command == "2") loading = false;
      if (command != "8") steps.push_back("player " + command + "=" + Field(l.text, "result"));
    } else if (l.ev == "int" && Field(l.text, "int") == "21") {
      const std::string ah = Field(l.text, "ah");
      if (ah == "3E" && loading) continue;  // the module file's own close
      if (ah == "3C") steps.push_back("create");
      if (ah == "40") steps.push_back("write " + Field(l.text, "ax"));
      if (ah == "3E") steps.push_back("close");
      if (ah == "41") steps.push_back("delete");
      if (ah == "4A") steps.push_back("resize " + Field(l.text, "bx"));
    }
  }
  return steps;
}

TEST(GusEndToEnd, TheRunTakesTheSoundBlastersStepsWithTheUltraSoundFound) {
  const IntroRun& gus = RunWith("gus");
  const IntroRun& sbpro = RunWith("sbpro");
  ASSERT_EQ(gus.exit_code, 0);
  ASSERT_EQ(sbpro.exit_code, 0);
  EXPECT_FALSE(gus.file_left);
  std::vector<std::string> expected = Steps(sbpro);
  auto init = std::find(expected.begin(), expected.end(), "player 0=2");
  ASSERT_NE(init, expected.end());
  *init = "player 0=3";
  EXPECT_EQ(Steps(gus), expected);
  EXPECT_GE(expected.size(), 12u);
}

TEST(GusEndToEnd, TheUltraSoundWinsWhenBothCardsAreThere) {
  struct Case {
    const char* cards;
    const char* init_result;
    const char* vector;  // the card's interrupts during the show
    const char* other;   // never taken
  } cases[] = {
      {"gus", "3", "73", "0F"},
      {"sbpro,gus", "3", "73", "0F"},
      {"gus,sbpro", "3", "73", "0F"},
      {"sbpro", "2", "0F", "73"},
  };
  for (const Case& c : cases) {
    const IntroRun& run = RunWith(c.cards);
    ASSERT_EQ(run.exit_code, 0) << c.cards;
    const TraceLine* init = run.First("player", "command", "0");
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(Field(init->text, "result"), c.init_result) << c.cards;
    EXPECT_GT(run.Irqs(c.vector).size(), 500u) << c.cards;
    EXPECT_TRUE(run.Irqs(c.other).empty()) << c.cards;
  }
}

// Collapses repeats: the levels once per change, which is once per tick while any channel
// sounds or decays.
std::vector<Levels> Changes(const std::vector<Levels>& frames) {
  std::vector<Levels> out;
  for (const Levels& l : frames) {
    if (out.empty() || out.back() != l) out.push_back(l);
  }
  return out;
}

TEST(GusEndToEnd, TheSongsTickTimelineIsTheSoundBlastersOne) {
  const IntroRun& gus = RunWith("gus");
  const IntroRun& sbpro = RunWith("sbpro");
  const TraceLine* gus_start = gus.First("player", "command", "3");
  const TraceLine* sb_start = sbpro.First("player", "command", "3");
  const TraceLine* gus_stop = gus.First("player", "command", "4");
  const TraceLine* sb_stop = sbpro.First("player", "command", "4");
  ASSERT_TRUE(gus_start && sb_start && gus_stop && sb_stop);

  // The interrupts, one tick each: the UltraSound's timer every 20 ms; the Pro's blocks end
  // just after retraces, so each of its interrupts moves by up to half a retrace, but they keep
  // the rate: within one of the same count over the same time.
  std::vector<uint64_t> gus_ticks = gus.Irqs("73", gus_start->t_ns, gus_stop->t_ns);
  std::vector<uint64_t> sb_ticks = sbpro.Irqs("0F", sb_start->t_ns, sb_stop->t_ns);
  for (uint64_t& t : gus_ticks) t -= gus_start->t_ns;
  for (uint64_t& t : sb_ticks) t -= sb_start->t_ns;
  ASSERT_GT(gus_ticks.size(), 500u);
  for (size_t i = 0; i < gus_ticks.size(); ++i) ASSERT_EQ(gus_ticks[i], (i + 1) * kTick) << i;
  const uint64_t span = std::min(gus_ticks.back(), sb_ticks.back());
  auto ticks_within = [span](const std::vector<uint64_t>& ticks) {
    return static_cast<int>(std::upper_bound(ticks.begin(), ticks.end(), span) - ticks.begin());
  };
  EXPECT_NEAR(ticks_within(sb_ticks), ticks_within(gus_ticks), 1);

  // The song behind them: the same levels tick by tick. Which tick's levels the show's frame
  // finds depends on where the card's interrupts fall against the retraces (and the Sound
  // Blaster mixes each tick one block before it is heard), so the two sequences may start a
  // tick apart; from there on they agree change for change.
  const std::vector<Levels> g = Changes(gus.levels), s = Changes(sbpro.levels);
  ASSERT_GT(g.size(), 300u);
  const size_t n = std::min(g.size() - 1, s.size()) - 2;
  size_t same = 0;
  for (size_t ahead : {0, 1}) {
    size_t agree = 0;
    for (size_t i = 0; i < n; ++i) agree += g[i + ahead] == s[i];
    same = std::max(same, agree);
  }
  EXPECT_EQ(same, n) << "of " << n << " level changes";
}

TEST(GusEndToEnd, TheLevelBarsFollowTheMusic) {
  const IntroRun& gus = RunWith("gus");
  ASSERT_GT(gus.levels.size(), 1000u);
  EXPECT_GT(gus.frames_lit * 10, static_cast<int>(gus.levels.size()) * 9);
  for (int channel = 0; channel < 4; ++channel) {
    int moving = 0;
    for (size_t f = 1; f < gus.levels.size(); ++f)
      moving += gus.levels[f][channel] != gus.levels[f - 1][channel];
    EXPECT_GT(moving, 100) << "channel " << channel;
  }
}

// Line 11 is on the slave controller behind the master's line 2, which the show's mask 7Ah
// leaves open: the ticks go on through the show, and the player's masks come back at the end.
TEST(GusEndToEnd, TheShowsMasterMaskDoesNotStopTheCard) {
  const IntroRun& gus = RunWith("gus");
  const TraceLine* mask = nullptr;
  for (const TraceLine& l : gus.trace) {
    if (l.ev == "out" && Field(l.text, "port") == "021" && Field(l.text, "value") == "7A") {
      mask = &l;
      break;
    }
  }
  const TraceLine* stop = gus.First("player", "command", "4");
  ASSERT_TRUE(mask && stop);
  const std::vector<uint64_t> ticks = gus.Irqs("73", mask->t_ns, stop->t_ns);
  ASSERT_GT(stop->t_ns - mask->t_ns, 10 * pc::kNsPerSecond);
  EXPECT_NEAR(double(ticks.size()), double(stop->t_ns - mask->t_ns) / kTick, 1.0);
  for (size_t i = 1; i < ticks.size(); ++i) ASSERT_EQ(ticks[i] - ticks[i - 1], kTick) << i;

  // The slave mask: read once at init, line 3 opened, put back by the close.
  std::vector<std::string> slave;
  std::string read_at_init;
  for (const TraceLine& l : gus.trace) {
    if (Field(l.text, "port") != "0A1") continue;
    if (l.ev == "in" && read_at_init.empty()) read_at_init = Field(l.text, "value");
    if (l.ev == "out") slave.push_back(Field(l.text, "value"));
  }
  ASSERT_EQ(slave.size(), 2u);
  EXPECT_EQ(std::stoi(slave[0], nullptr, 16), std::stoi(read_at_init, nullptr, 16) & ~0x08);
  EXPECT_EQ(slave[1], read_at_init);
}

// On line 5 the card is on the master controller, where the show's mask would close it: the
// program leaves open what the player opened, and the ticks go on.
TEST(GusEndToEnd, OnLine5TheCardKeepsTickingThroughTheShow) {
  const IntroRun& gus = RunWith("gus@5");
  ASSERT_EQ(gus.exit_code, 0);
  const TraceLine* mask = nullptr;
  for (const TraceLine& l : gus.trace) {
    if (l.ev == "out" && Field(l.text, "port") == "021" && Field(l.text, "value") == "5A") {
      mask = &l;
      break;
    }
  }
  const TraceLine* stop = gus.First("player", "command", "4");
  ASSERT_TRUE(mask && stop) << "the show's mask 7Ah without line 5";
  const std::vector<uint64_t> ticks = gus.Irqs("0D", mask->t_ns, stop->t_ns);
  EXPECT_NEAR(double(ticks.size()), double(stop->t_ns - mask->t_ns) / kTick, 1.0);
  EXPECT_TRUE(gus.Irqs("73").empty());
}

// The power spectrum's floor: the 10th percentile of the bins from 200 Hz to 9 kHz, in dB,
// averaged over 1024-frame windows (23 ms, short enough that the notes stand still) of the
// right channels (bass and lead, pitched only: the drums with their noise play on the left)
// through the show. Between the music's partials lies the noise: on an 8-bit card, the
// output's quantisation noise, white and as loud in quiet passages as in loud ones. Each side
// carries the other side's channels too, at the UltraSound's pans 3 and 12 (243 and 79 of
// 256); 243 x right - 79 x left cancels the left channels and leaves the right ones as a
// hard pan would (the noise of both sides stays).
double NoiseFloorDb(const IntroRun& run) {
  constexpr double kOwn = 243, kOther = 79;
  constexpr double kUnmix = 256 / (kOwn * kOwn - kOther * kOther);
  constexpr double kPercentile = 0.1;
  const TraceLine* start = run.First("player", "command", "3");
  const TraceLine* stop = run.First("player", "command", "4");
  const size_t first = start->t_ns * pc::kAudioRateHz / pc::kNsPerSecond + pc::kAudioRateHz;
  const size_t last = stop->t_ns * pc::kAudioRateHz / pc::kNsPerSecond - pc::kAudioRateHz / 2;
  constexpr size_t kWindow = 1024;
  double total = 0;
  int windows = 0;
  for (size_t at = first; at + kWindow <= last && 2 * (at + kWindow) <= run.wav.size();
       at += kWindow * 4) {
    std::vector<std::complex<double>> x(kWindow);
    for (size_t i = 0; i < kWindow; ++i) {
      const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * i / (kWindow - 1));
      const double left = run.wav[2 * (at + i)], right = run.wav[2 * (at + i) + 1];
      x[i] = hann * (kOwn * right - kOther * left) * kUnmix / 32768.0;
    }
    // Radix-2 FFT, in place.
    for (size_t i = 1, j = 0; i < kWindow; ++i) {
      size_t bit = kWindow >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= kWindow; len <<= 1) {
      const std::complex<double> w = std::polar(1.0, -2 * M_PI / len);
      for (size_t i = 0; i < kWindow; i += len) {
        std::complex<double> wk = 1;
        for (size_t k = 0; k < len / 2; ++k, wk *= w) {
          const std::complex<double> u = x[i + k], v = x[i + k + len / 2] * wk;
          x[i + k] = u + v;
          x[i + k + len / 2] = u - v;
        }
      }
    }
    const size_t lo = 200 * kWindow / pc::kAudioRateHz, hi = 9000 * kWindow / pc::kAudioRateHz;
    std::vector<double> power;
    for (size_t b = lo; b < hi; ++b) power.push_back(std::norm(x[b]) + 1e-30);
    const size_t rank = static_cast<size_t>(power.size() * kPercentile);
    std::nth_element(power.begin(), power.begin() + rank, power.end());
    total += 10 * std::log10(power[rank]);
    ++windows;
  }
  return windows == 0 ? 0 : total / windows;
}

TEST(GusEndToEnd, TheSoundIs44kHzMaterialWithoutThe8BitNoiseFloor) {
  const IntroRun& gus = RunWith("gus");
  const IntroRun& sbpro = RunWith("sbpro");
  EXPECT_EQ(gus.wav_rate_hz, 44100u);
  // 14 active voices: the GF1 itself runs at 617,400 / 14 = 44,100 frames a second.
  bool fourteen_voices = false;
  for (size_t i = 1; i < gus.trace.size(); ++i) {
    const TraceLine& select = gus.trace[i - 1];
    const TraceLine& data = gus.trace[i];
    fourteen_voices =
        fourteen_voices || (select.ev == "out" && Field(select.text, "port") == "343" &&
                            Field(select.text, "value") == "0E" && data.ev == "out" &&
                            Field(data.text, "port") == "345" && Field(data.text, "value") == "CD");
  }
  EXPECT_TRUE(fourteen_voices);
  const double gus_floor = NoiseFloorDb(gus), sb_floor = NoiseFloorDb(sbpro);
  RecordProperty("gus_floor_db", std::to_string(gus_floor));
  RecordProperty("sbpro_floor_db", std::to_string(sb_floor));
  EXPECT_LT(gus_floor, sb_floor - 10)
      << "UltraSound " << gus_floor << " dB, SB Pro " << sb_floor << " dB";
}

}  // namespace
