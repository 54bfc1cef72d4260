// QVX.EXE in DOSBox, set side by side with the intro on the virtual PC: the test build of the
// executable (QVXTEST.EXE) takes a key script and captures frames to drive C:, the virtual PC
// runs the same script from DOSBox's own DOS screen, and every capture must be one of the
// virtual PC's frames. DOSBox runs in real time, so each run is one short pass through the
// intro and every test uses as few runs as it can.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/headless/session.h"
#include "host/options.h"
#include "pc/machine.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::TempDir;

constexpr uint8_t kModeText = 0x03;
constexpr uint8_t kModeGraphics = 0x13;
constexpr size_t kTextBytes = 4000;
constexpr size_t kGraphicsBytes = 64000;
constexpr size_t kDacBytes = 768;
constexpr uint32_t kAudioRateHz = 44100;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string DosBox() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/usr/games"}) {
    const std::string path = std::string(dir) + "/dosbox";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// One card as DOSBox and the virtual PC each configure it.
struct Card {
  const char* name;
  const char* dosbox;   // lines of dosbox.conf
  const char* vpc;      // --card
  const char* entries;  // menu keys: Enter on a card entry or No Sound
};

const char kDosBoxNoCard[] = "[sblaster]\nsbtype=none\n[gus]\ngus=false\n";

// The player finds the card from BLASTER or ULTRASND, which DOSBox sets from these.
const Card kCards[] = {
    {"sb", "[sblaster]\nsbtype=sb2\nsbbase=220\nirq=7\ndma=1\n[gus]\ngus=false\n", "sb",
     "20:enter"},
    {"sbpro", "[sblaster]\nsbtype=sbpro1\nsbbase=220\nirq=7\ndma=1\n[gus]\ngus=false\n", "sbpro",
     "20:enter"},
    {"sb16", "[sblaster]\nsbtype=sb16\nsbbase=220\nirq=7\ndma=1\nhdma=5\n[gus]\ngus=false\n",
     "sbpro", "20:enter"},
    {"gus",
     "[sblaster]\nsbtype=none\n[gus]\ngus=true\ngusrate=44100\ngusbase=240\ngusirq=5\ngusdma=3\n"
     "ultradir=C:\\ULTRASND\n",
     "gus", "20:enter"},
};

// A DOSBox run of QVXTEST.EXE: its return code, standard output, the captures by frame, the
// DOS screen it started from, and the sound as DOSBox played it (stereo, 44.1 kHz).
struct DosRun {
  int return_code = -1;
  std::string stdout_text;
  std::map<uint32_t, std::string> captures;  // mode byte, then the screen
  std::string end_capture;
  std::string screen_path;
  std::vector<int16_t> audio;
  std::string log;
};

struct DosBoxSetup {
  std::string machine = "svga_s3";
  std::string card_lines = kDosBoxNoCard;
  std::string keys;
  std::string shots;
  // A fixed count keeps DOSBox's own timeline (which retraces the program sees, which ticks
  // the player takes) the same on a loaded machine; only how it meets the wall clock moves.
  std::string cycles = "fixed 20000";
  std::string set;  // a NAME=VALUE put into the environment over DOSBox's own
};

DosRun RunDosBox(const TempDir& dir, const DosBoxSetup& setup) {
  DosRun run;
  const std::string drive = dir / "c";
  std::filesystem::create_directories(drive);
  std::filesystem::copy_file(QVX_DOS_TEST_EXE, drive + "/QVXTEST.EXE",
                             std::filesystem::copy_options::overwrite_existing);
  std::ofstream conf(dir / "dosbox.conf");
  conf << "[sdl]\nfullscreen=false\n"
       << "[dosbox]\nmachine=" << setup.machine << "\nmemsize=16\n"
       << "[cpu]\ncore=auto\ncputype=auto\ncycles=" << setup.cycles << "\n"
       << "[mixer]\nnosound=false\nrate=44100\nblocksize=1024\nprebuffer=20\n"
       << "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
       << "[midi]\nmpu401=none\nmididevice=none\n"
       << setup.card_lines << "[autoexec]\n"
       << "mount c " << drive << "\nc:\n"
       << "set QVXKEYS=" << setup.keys << "\n"
       << "set QVXSHOTS=" << setup.shots << "\n"
       << (setup.set.empty() ? "" : "set " + setup.set + "\n")
       << "QVXTEST.EXE > OUT.TXT\n"
       // The shell opens a redirection's file before it looks at the condition: one file for
       // each return code that matters, and only the true one has text in it.
       << "if errorlevel 255 echo 255 > RC255.TXT\n"
       << "if not errorlevel 1 echo 0 > RC0.TXT\n"
       << "exit\n";
  conf.close();
  const std::string command =
      "cd " + dir.path() +
      " && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + (dir / "audio.raw") +
      " SDL_DISKAUDIODELAY=23 timeout 120 " + DosBox() + " -conf " + (dir / "dosbox.conf") +
      " -noconsole > " + (dir / "dosbox.log") + " 2>&1";
  const int status = std::system(command.c_str());
  run.log = Slurp(dir / "dosbox.log");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "DOSBox: " << run.log;

  if (!Slurp(drive + "/RC255.TXT").empty()) run.return_code = 255;
  if (!Slurp(drive + "/RC0.TXT").empty()) run.return_code = 0;
  run.stdout_text = Slurp(drive + "/OUT.TXT");
  run.end_capture = Slurp(drive + "/FEND.BIN");
  run.screen_path = drive + "/SCREEN.BIN";
  for (const auto& entry : std::filesystem::directory_iterator(drive)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == 10 && name[0] == 'F' && name.substr(6) == ".BIN") {
      run.captures[static_cast<uint32_t>(std::stoul(name.substr(1, 5)))] = Slurp(entry.path());
    }
  }
  const std::string audio = Slurp(dir / "audio.raw");
  run.audio.resize(audio.size() / 2);
  std::memcpy(run.audio.data(), audio.data(), run.audio.size() * 2);
  return run;
}

// What a capture holds, read from the virtual PC's memory and DAC.
std::string CaptureOf(pc::Machine& m) {
  const uint8_t mode = m.Read8(0x449);
  std::string bytes(1, static_cast<char>(mode));
  if (mode == kModeGraphics) {
    bytes.append(reinterpret_cast<const char*>(m.memory() + 0xA0000), kGraphicsBytes);
    bytes.append(reinterpret_cast<const char*>(m.vga().dac().data()), kDacBytes);
  } else {
    bytes.append(reinterpret_cast<const char*>(m.memory() + 0xB8000), kTextBytes);
  }
  return bytes;
}

// Blanks the level bars' fields: rows 0..7, columns 0..63 and 256..319.
std::string WithoutBars(std::string capture) {
  if (static_cast<uint8_t>(capture[0]) != kModeGraphics) return capture;
  for (int row = 0; row < 8; ++row) {
    for (int x = 0; x < 64; ++x) {
      capture[1 + row * 320 + x] = 0;
      capture[1 + row * 320 + 256 + x] = 0;
    }
  }
  return capture;
}

// The virtual PC's run: every frame's capture goes through `keep`, which says whether the
// frame matters (it is one of the DOS captures); those are kept by frame.
struct VpcRun {
  int exit_code = -1;
  std::map<std::string, std::vector<uint64_t>> frames_by_capture;
  std::vector<int16_t> audio;
};

VpcRun RunVirtualPc(const TempDir& dir, const std::string& card, const std::string& keys,
                    const std::string& screen_path, bool mask_bars,
                    const std::map<std::string, int>& wanted) {
  std::vector<std::string> args = {"qvx-intro", "--headless",  "--card",       card,
                                   "--keys",    keys,          "--dos-screen", screen_path,
                                   "--drive-c", dir / "vpc-c", "--max-frames", "3000"};
  std::filesystem::create_directories(dir / "vpc-c");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  host::HostOptions options;
  std::string message;
  EXPECT_EQ(host::ParseOptions(static_cast<int>(argv.size()), argv.data(), &options, &message),
            host::ParseResult::kRun)
      << message;
  host::HeadlessSession session(options);
  VpcRun run;
  session.on_frame = [&](pc::Machine& m, uint64_t frame) {
    if (m.program_ended()) return;
    std::string capture = CaptureOf(m);
    if (mask_bars) capture = WithoutBars(capture);
    if (wanted.count(capture)) run.frames_by_capture[capture].push_back(frame);
  };
  session.on_audio = [&](const std::vector<int16_t>& stereo) {
    run.audio.insert(run.audio.end(), stereo.begin(), stereo.end());
  };
  run.exit_code = session.Run();
  EXPECT_TRUE(session.error().empty()) << session.error();
  return run;
}

// For each DOS capture, the virtual PC's frame that shows the same: of the frames that do, the
// one nearest to where the previous capture's offset points. Unmatched captures are -1.
struct Match {
  uint32_t dos_frame = 0;
  int64_t vpc_frame = -1;
  uint8_t mode = 0;
};

std::vector<Match> MatchFrames(const DosRun& dos, const VpcRun& vpc, bool mask_bars) {
  std::vector<Match> matches;
  int64_t offset = 0;
  for (const auto& [frame, raw] : dos.captures) {
    Match m{frame, -1, static_cast<uint8_t>(raw[0])};
    const std::string capture = mask_bars ? WithoutBars(raw) : raw;
    const auto found = vpc.frames_by_capture.find(capture);
    if (found != vpc.frames_by_capture.end()) {
      const int64_t aim = frame + offset;
      int64_t best = -1;
      for (uint64_t f : found->second) {
        if (best < 0 || std::llabs(static_cast<int64_t>(f) - aim) < std::llabs(best - aim)) {
          best = static_cast<int64_t>(f);
        }
      }
      m.vpc_frame = best;
      offset = best - frame;
    }
    matches.push_back(m);
  }
  return matches;
}

std::string Describe(const std::vector<Match>& matches) {
  std::ostringstream s;
  for (const Match& m : matches) {
    s << "  DOS frame " << m.dos_frame << " (mode " << std::hex << int{m.mode} << std::dec << "): ";
    if (m.vpc_frame < 0) {
      s << "no virtual-PC frame shows it\n";
    } else {
      s << "virtual-PC frame " << m.vpc_frame << ", offset " << m.vpc_frame - m.dos_frame << "\n";
    }
  }
  return s.str();
}

struct Side {
  DosRun dos;
  VpcRun vpc;
  std::vector<Match> matches;
};

// The key script: Enter on the menu entry that `entries` reaches, Space in the pause after
// the first page. The captures: the DOS screen, the panel rolling in, the menu, the roll-out
// and the slide, the logo reveal, the typing, the pause and the wipe.
constexpr uint32_t kShowKeyFrame = 780;
const char kShots[] = "0 4 8 30 70 90 120 150-330/30 360 450 600 760 800 820 860 900 950";

Side RunBoth(const TempDir& dir, const Card& card, bool mask_bars) {
  Side side;
  DosBoxSetup setup;
  setup.card_lines = card.dosbox;
  setup.keys = std::string(card.entries) + " " + std::to_string(kShowKeyFrame) + ":space";
  setup.shots = kShots;
  side.dos = RunDosBox(dir, setup);
  std::map<std::string, int> wanted;
  for (const auto& [frame, capture] : side.dos.captures) {
    wanted[mask_bars ? WithoutBars(capture) : capture] = 1;
  }
  side.vpc = RunVirtualPc(dir, card.vpc, setup.keys, side.dos.screen_path, mask_bars, wanted);
  side.matches = MatchFrames(side.dos, side.vpc, mask_bars);
  return side;
}

class QvxExeInDosBox : public testing::Test {
 protected:
  void SetUp() override {
    if (DosBox().empty()) GTEST_SKIP() << "dosbox is not installed (scripts/install-deps)";
    ASSERT_TRUE(std::filesystem::exists(QVX_DOS_TEST_EXE))
        << QVX_DOS_TEST_EXE << " is missing: make dos";
  }
};

// The offsets between the two runs come from retraces that the program does not see. The BIOS
// wait of 131,072 us after the switch to mode 13h spans 9 of them: the virtual PC counts them
// as frames, the program's own count (the hooks') cannot, so from there on the virtual PC is 9
// frames ahead. Each side presses the show's key in its own count, so from the key on (the
// wipe) the two agree again. Text mode has no such wait: there the frames agree exactly.
constexpr int64_t kSettleWaitFrames = 9;

void ExpectSameFrames(const Side& side, size_t expected_captures, uint32_t show_key_frame) {
  ASSERT_EQ(side.dos.return_code, 0) << side.dos.log;
  ASSERT_EQ(side.dos.captures.size(), expected_captures);
  const std::string report = Describe(side.matches);
  for (const Match& m : side.matches) {
    ASSERT_GE(m.vpc_frame, 0) << report;
    const int64_t offset = m.vpc_frame - m.dos_frame;
    if (m.mode == kModeText) {
      EXPECT_EQ(offset, 0) << report;
    } else if (m.dos_frame < show_key_frame) {
      EXPECT_EQ(offset, kSettleWaitFrames) << report;
    } else {
      EXPECT_EQ(offset, 0) << report;
    }
  }
  std::printf("%s", report.c_str());
}

TEST_F(QvxExeInDosBox, NoSoundEveryCaptureIsAVirtualPcFrame) {
  TempDir dir("qvx-dosbox");
  const Card no_sound{"none", kDosBoxNoCard, "none", "20:down 30:down 40:down 50:enter"};
  const Side side = RunBoth(dir, no_sound, false);
  ExpectSameFrames(side, 23, kShowKeyFrame);
  EXPECT_EQ(side.vpc.exit_code, 0);
  // Text mode again, cleared (the sign-off went to the redirected standard output).
  ASSERT_EQ(side.dos.end_capture.size(), 1 + kTextBytes);
  EXPECT_EQ(side.dos.end_capture[0], kModeText);
  std::string cleared;
  for (size_t i = 0; i < kTextBytes / 2; ++i) cleared += " \x07";
  EXPECT_EQ(side.dos.end_capture.substr(1), cleared);
  EXPECT_EQ(side.dos.stdout_text, "[1OO%_ASM_by_VaLDoR_of_qVx!]\r\n");
}

// The sound, second by second from its first audible sample: the level (mean power of both
// sides, in dB) and the separation (the power of left minus right against that of both, in
// dB: 0 for hard-panned channels that do not correlate, far below for mono).
//
// DOSBox plays in real time, and its disk audio writes a block of silence whenever the
// emulation falls behind the writer (a loaded machine), or squeezes a block when it runs
// ahead, so its seconds drift against the music. The two streams are therefore compared in
// aligned pieces of 50 ms: each piece of the virtual PC's sound is found in DOSBox's by
// correlation, near where the previous piece was found, and each second sums its pieces on
// both sides alike. A piece that no stretch of DOSBox's sound matches (a gap or a squeeze
// falls into it) counts on neither side; there may be only a few of those. The Sound Blasters
// play the same bytes on both (correlation 0.998 a piece); DOSBox's UltraSound renders the
// voices its own way (0.69 at the lowest).
constexpr size_t kPieceFrames = kAudioRateHz / 20;
constexpr size_t kPiecesPerSecond = 20;
constexpr int64_t kNearFrames = 64;      // the drift from one piece to the next, at most
constexpr int64_t kSearchFrames = 3000;  // after a gap: DOSBox's gaps are 1,024 frames

struct SoundSeconds {
  std::vector<double> level_db;
  std::vector<double> separation_db;
  double mean_level_db = 0;
};

struct AlignedSound {
  SoundSeconds dos, vpc;
  std::vector<size_t> unmatched;  // per second: pieces that matched nowhere
  double lowest_correlation = 1;  // of the pieces that matched
};

size_t Onset(const std::vector<int16_t>& stereo) {
  size_t onset = 0;
  while (2 * onset + 1 < stereo.size() && std::abs(stereo[2 * onset]) < 300 &&
         std::abs(stereo[2 * onset + 1]) < 300) {
    ++onset;
  }
  return onset;
}

// The normalised correlation of the mono sums of `a` from frame `at_a` and `b` from `at_b`,
// over one piece.
double PieceCorrelation(const std::vector<int16_t>& a, size_t at_a, const std::vector<int16_t>& b,
                        size_t at_b) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < kPieceFrames; ++i) {
    const double x = a[2 * (at_a + i)] + a[2 * (at_a + i) + 1];
    const double y = b[2 * (at_b + i)] + b[2 * (at_b + i) + 1];
    ab += x * y;
    aa += x * x;
    bb += y * y;
  }
  return ab / std::sqrt(aa * bb + 1e-9);
}

struct Power {
  double both = 0, difference = 0;
  void Add(const std::vector<int16_t>& stereo, size_t at) {
    for (size_t i = at; i < at + kPieceFrames; ++i) {
      const double l = stereo[2 * i], r = stereo[2 * i + 1];
      both += l * l + r * r;
      difference += (l - r) * (l - r);
    }
  }
};

void AddSecond(SoundSeconds& m, const Power& p, size_t frames) {
  m.level_db.push_back(10 * std::log10(p.both / static_cast<double>(frames) + 1e-9));
  m.separation_db.push_back(10 * std::log10((p.difference + 1e-9) / (p.both + 1e-9)));
}

AlignedSound MeasureAligned(const std::vector<int16_t>& dos, const std::vector<int16_t>& vpc,
                            size_t seconds, double piece_correlation) {
  AlignedSound m;
  const size_t vpc_onset = Onset(vpc);
  const int64_t dos_frames = static_cast<int64_t>(dos.size() / 2);
  int64_t lag = static_cast<int64_t>(Onset(dos)) - static_cast<int64_t>(vpc_onset);
  for (size_t s = 0; s < seconds; ++s) {
    Power dos_power, vpc_power;
    size_t unmatched = 0;
    for (size_t k = 0; k < kPiecesPerSecond; ++k) {
      const size_t v = vpc_onset + (s * kPiecesPerSecond + k) * kPieceFrames;
      if (2 * (v + kPieceFrames) > vpc.size()) return m;
      double best = -1;
      int64_t best_lag = lag;
      for (const int64_t reach : {kNearFrames, kSearchFrames}) {
        for (int64_t l = lag - reach; l <= lag + reach; ++l) {
          const int64_t d = static_cast<int64_t>(v) + l;
          if (d < 0 || d + static_cast<int64_t>(kPieceFrames) > dos_frames) continue;
          const double c = PieceCorrelation(vpc, v, dos, static_cast<size_t>(d));
          if (c > best) {
            best = c;
            best_lag = l;
          }
        }
        if (best >= piece_correlation) break;
      }
      if (best < piece_correlation) {
        ++unmatched;
        continue;
      }
      lag = best_lag;
      m.lowest_correlation = std::min(m.lowest_correlation, best);
      vpc_power.Add(vpc, v);
      dos_power.Add(dos, static_cast<size_t>(static_cast<int64_t>(v) + lag));
    }
    const size_t frames = (kPiecesPerSecond - unmatched) * kPieceFrames;
    AddSecond(m.dos, dos_power, frames);
    AddSecond(m.vpc, vpc_power, frames);
    m.unmatched.push_back(unmatched);
  }
  for (SoundSeconds* side : {&m.dos, &m.vpc}) {
    for (double l : side->level_db) {
      side->mean_level_db += l / static_cast<double>(side->level_db.size());
    }
  }
  return m;
}

std::string Describe(const SoundSeconds& m) {
  std::ostringstream s;
  s.precision(3);
  s << "level";
  for (double l : m.level_db) s << " " << l;
  s << " dB; separation";
  for (double d : m.separation_db) s << " " << d;
  s << " dB";
  return s.str();
}

// Each card: the frames as for No Sound, with the bars' rows left out (their levels follow the
// card's interrupts, which DOSBox and the virtual PC time a little differently); the music's
// level second by second within 1 dB of the virtual PC's course and its mean within 3 dB; and
// the separation: mono on the Sound Blaster, channels mixed 3:1 to their sides on the Pro. On the
// UltraSound the driver pans the channels to positions 3 and 12, which the card's
// documentation gives as 243 and 79 of 256 on the two sides: (243 - 79)^2 / (243^2 + 79^2),
// -3.85 dB, on the virtual PC. DOSBox 0.74 has a pan table of its own (it attenuates neither
// side even at 0 and 15), so there the separation is only reported.
void ExpectCardLikeVirtualPc(const Card& card) {
  constexpr size_t kSeconds = 8;
  // Pieces of a second that may match nowhere: a gap of DOSBox's disk audio spoils one or two
  // (measured with DOSBox stopped for 200 ms every half second: 2 at most); half the second
  // still compares half a second of music.
  constexpr size_t kMostUnmatched = kPiecesPerSecond / 2;
  {
    TempDir dir("qvx-dosbox");
    const Side side = RunBoth(dir, card, true);
    ExpectSameFrames(side, 23, kShowKeyFrame);

    const std::string name = card.name;
    const AlignedSound sound =
        MeasureAligned(side.dos.audio, side.vpc.audio, kSeconds, name == "gus" ? 0.5 : 0.95);
    const SoundSeconds& dos = sound.dos;
    const SoundSeconds& vpc = sound.vpc;
    std::ostringstream unmatched;
    for (size_t u : sound.unmatched) unmatched << " " << u;
    std::printf(
        "%s DOSBox:      %s\n%s virtual PC:  %s\n%s pieces matching nowhere:%s; lowest "
        "correlation %.3f\n",
        card.name, Describe(dos).c_str(), card.name, Describe(vpc).c_str(), card.name,
        unmatched.str().c_str(), sound.lowest_correlation);
    ASSERT_EQ(dos.level_db.size(), kSeconds);
    ASSERT_EQ(vpc.level_db.size(), kSeconds);
    EXPECT_NEAR(dos.mean_level_db, vpc.mean_level_db, 3.0);
    // A single second's separation also depends on how alike the two sides' music is in it
    // (a kick on one side and a bass note on the other can share a phase for a while), so the
    // mix law is checked on the mean over the seconds, and DOSBox against the virtual PC
    // second by second.
    double dos_separation = 0, vpc_separation = 0;
    for (size_t s = 0; s < kSeconds; ++s) {
      dos_separation += dos.separation_db[s] / kSeconds;
      vpc_separation += vpc.separation_db[s] / kSeconds;
    }
    const std::string card_name = card.name;
    if (card_name == "sbpro" || card_name == "sb16") {
      // The player mixes each channel 3:1 to its side: (3 - 1)^2 / (3^2 + 1^2), -3.98 dB.
      EXPECT_NEAR(dos_separation, -3.98, 1.0);
    } else if (card_name == "gus") {
      EXPECT_NEAR(vpc_separation, -3.85, 1.0);
    }
    for (size_t s = 0; s < kSeconds; ++s) {
      EXPECT_LE(sound.unmatched[s], kMostUnmatched) << "second " << s;
      EXPECT_NEAR(dos.level_db[s] - dos.mean_level_db, vpc.level_db[s] - vpc.mean_level_db, 1.0)
          << "second " << s;
      if (name == "sb") {
        EXPECT_LT(dos.separation_db[s], -60) << "second " << s;
        EXPECT_LT(vpc.separation_db[s], -60) << "second " << s;
      } else if (name == "sbpro" || name == "sb16") {
        EXPECT_NEAR(dos.separation_db[s], vpc.separation_db[s], 0.2) << "second " << s;
      }
    }
  }
}

// One test a card, so that ctest runs the three DOSBox runs side by side.
TEST_F(QvxExeInDosBox, SoundBlasterLikeTheVirtualPc) {
  ExpectCardLikeVirtualPc(kCards[0]);
}
TEST_F(QvxExeInDosBox, SoundBlasterProLikeTheVirtualPc) {
  ExpectCardLikeVirtualPc(kCards[1]);
}
TEST_F(QvxExeInDosBox, SoundBlaster16LikeTheVirtualPcsPro) {
  ExpectCardLikeVirtualPc(kCards[2]);
}
TEST_F(QvxExeInDosBox, UltraSoundLikeTheVirtualPc) {
  ExpectCardLikeVirtualPc(kCards[3]);
}

TEST_F(QvxExeInDosBox, WithoutVgaTheFatalMessageAndReturnCode255) {
  for (const char* machine : {"cga", "ega"}) {
    SCOPED_TRACE(machine);
    TempDir dir("qvx-dosbox");
    DosBoxSetup setup;
    setup.machine = machine;
    const DosRun run = RunDosBox(dir, setup);
    EXPECT_EQ(run.return_code, 255) << run.log;
    EXPECT_EQ(run.stdout_text,
              "\aFATAL ERROR: Sorry, VGA card & color monitor required for this realise...\r\n");
  }
}

// A string naming the clock's line (its interrupt ends the BIOS wait) names no card: the
// player refuses it, and the program ends with its own fatal message, not a black screen.
TEST_F(QvxExeInDosBox, TheClocksLineInTheStringEndsWithTheFatalMessage) {
  for (const auto& [card, set] : {std::pair{&kCards[0], "BLASTER=A220 I8 D1"},
                                  std::pair{&kCards[3], "ULTRASND=240,3,3,8,8"}}) {
    SCOPED_TRACE(set);
    TempDir dir("qvx-dosbox");
    DosBoxSetup setup;
    setup.card_lines = card->dosbox;
    setup.keys = card->entries;
    setup.set = set;
    const DosRun run = RunDosBox(dir, setup);
    EXPECT_EQ(run.return_code, 255) << run.log;
    EXPECT_EQ(run.stdout_text, "\aFATAL ERROR: Cannot initialize sound driver...\r\n");
  }
}

// The static addressing check: an object compiled straight with -m16 has both traps (a global
// reached through a 16-bit displacement, a string instruction on SI/DI/CX) and fails it; the
// same source through the DOS build's compile step passes; and so does every object that the
// DOS build linked.
int RunQuiet(const std::string& command, const TempDir& dir) {
  const int status = std::system((command + " > " + (dir / "out.txt") + " 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(QvxExeAddressing, TheCheckFailsOnBothTrapsAndPassesTheFilteredBuild) {
  TempDir dir("qvx-dos-check");
  std::ofstream(dir / "traps.cpp") << "int table[64];\nchar big[70000];\n"
                                      "int Get() { return table[3]; }\n"
                                      "void Clear() { __builtin_memset(big, 0, sizeof big); }\n";
  const std::string flags =
      " -m16 -march=i386 -Os -fno-pie -minline-all-stringops -mstringop-strategy=rep_4byte -c " +
      (dir / "traps.cpp") + " -o ";
  ASSERT_EQ(RunQuiet("g++" + flags + (dir / "plain.o"), dir), 0) << Slurp(dir / "out.txt");
  EXPECT_EQ(RunQuiet(std::string(QVX_DOS_OBJECT_CHECK) + " " + (dir / "plain.o"), dir), 1);
  const std::string report = Slurp(dir / "out.txt");
  EXPECT_NE(report.find("R_386_16 table"), std::string::npos) << report;
  EXPECT_NE(report.find("rep stos"), std::string::npos) << report;

  ASSERT_EQ(RunQuiet(std::string(QVX_DOS_COMPILE) + " g++" + flags + (dir / "filtered.o"), dir), 0)
      << Slurp(dir / "out.txt");
  EXPECT_EQ(RunQuiet(std::string(QVX_DOS_OBJECT_CHECK) + " " + (dir / "filtered.o"), dir), 0)
      << Slurp(dir / "out.txt");
}

TEST(QvxExeAddressing, EveryObjectOfTheDosBuildPasses) {
  std::vector<std::string> objects;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(QVX_DOS_BUILD_DIR)) {
    const std::string path = entry.path().string();
    if (path.find("/qvx_dos_") != std::string::npos && entry.path().extension() == ".o") {
      objects.push_back(path);
    }
  }
  ASSERT_GT(objects.size(), 20u) << "no objects under " << QVX_DOS_BUILD_DIR << ": make dos";
  TempDir dir("qvx-dos-check");
  std::string command = QVX_DOS_OBJECT_CHECK;
  for (const std::string& o : objects) command += " " + o;
  EXPECT_EQ(RunQuiet(command, dir), 0) << Slurp(dir / "out.txt");
}

// Everything before the processor check must run on an 8086: no 386 conditional jumps
// (0F 8x), operand or address size prefixes, or 286 instructions before SMSW.
TEST(QvxExeAddressing, TheEntryIsPlain8086CodeUpToTheProcessorCheck) {
  TempDir dir("qvx-dos-check");
  const std::string exe = std::string(QVX_DOS_BUILD_DIR) + "/QVX.EXE";
  ASSERT_TRUE(std::filesystem::exists(exe)) << exe << " is missing: make dos";
  // The MZ header's entry point, then the instructions from there.
  const std::string header = Slurp(exe).substr(0, 32);
  const unsigned ip = static_cast<uint8_t>(header[20]) | static_cast<uint8_t>(header[21]) << 8;
  ASSERT_EQ(RunQuiet("objdump -D -b binary -mi8086 --start-address=" + std::to_string(32 + ip) +
                         " --stop-address=" + std::to_string(32 + ip + 0x40) + " " + exe,
                     dir),
            0);
  std::istringstream listing(Slurp(dir / "out.txt"));
  std::string line;
  bool reached_check = false;
  int instructions = 0;
  while (std::getline(listing, line) && !reached_check) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || line.find(':') == std::string::npos) continue;
    const std::string bytes = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
    if (line.find("smsw") != std::string::npos) {
      reached_check = true;
      break;
    }
    ++instructions;
    EXPECT_NE(bytes.substr(0, 2), "0f") << line;
    EXPECT_NE(bytes.substr(0, 2), "66") << line;
    EXPECT_NE(bytes.substr(0, 2), "67") << line;
  }
  EXPECT_TRUE(reached_check) << Slurp(dir / "out.txt");
  EXPECT_GT(instructions, 10);
}

}  // namespace
