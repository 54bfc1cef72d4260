// What the card plays against what the player mixes: the stored tune is mixed here a tick at
// a time, the way the player's driver cuts it into blocks, and the machine's sound stream must
// follow those bytes in order at the card's rate. A block lost, repeated or written into the
// ring at the wrong place shows as output outside its neighbouring card frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "assets/image_constants.h"
#include "pc/machine.h"
#include "platform/image.h"
#include "platform/platform.h"
#include "player/cards/sb_driver.h"
#include "player/mixer.h"
#include "player/module_format.h"
#include "player/player.h"
#include "player/replayer.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using namespace intro;
using namespace player;

std::function<void()> stream_body;

const platform::ProgramImage kStreamImage{
    .name = "STREAM",
    .image_paragraphs = 0x1C00,
    .max_alloc_paragraphs = 0xFFFF,
    .entry = [] { stream_body(); },
};

// As the intro starts its music: the player finds the card, the program's block ends where the
// player's code does, and c:\song.mod plays, repeating.
void StartSong() {
  const uint16_t psp = platform::ProgramSegmentPrefix();
  Player(kPlayerInit, PlayerInput{.value = 0});
  platform::ResizeMemory(psp, static_cast<uint16_t>(PlayerEndSegment() - psp));
  Player(kPlayerLoad, PlayerInput{.path = "c:\\song.mod"});
  Player(kPlayerStart, PlayerInput{.value = 1});
}

// The tune as the driver mixes it: `ticks` ticks one after another, as 8-bit bytes (the
// card's blocks need not be ticks).
std::vector<uint8_t> MixedTicks(const std::vector<uint8_t>& file, bool stereo, int ticks) {
  static player::ModuleLayout layout;
  EXPECT_EQ(player::LoadModuleLayout(file.data(), static_cast<uint32_t>(file.size()), layout),
            player::LoadError::kNone);
  static player::Replayer song;
  const uint8_t* body = file.data() + layout.body_offset;
  song.Load(layout, body, reinterpret_cast<const int8_t*>(body + layout.pattern_bytes));
  song.Start(true);
  static player::Mixer mixer;
  mixer.Reset(player::kMixRateHz, stereo ? player::MixFormat::kStereo8 : player::MixFormat::kMono8,
              player::sb::MixSetting(stereo));
  player::TickClock clock;
  std::vector<uint8_t> out;
  for (int t = 0; t < ticks; ++t) {
    song.Tick();
    // The Pro's ticks are whole frames of their tempo; the Sound Blaster's carry the fraction
    // from tick to tick.
    const uint32_t frames = stereo ? player::kMixRateHz * 5 / (song.tempo * 2u)
                                   : clock.NextTickFrames(player::kMixRateHz, song.tempo);
    const size_t at = out.size();
    out.resize(at + frames * (stereo ? 2 : 1));
    mixer.Render(song.voices, layout.channels, song.master_volume, out.data() + at, frames);
  }
  return out;
}

// A one-pattern module whose tempo is not 125: a tick is not a whole number of frames, so the
// Sound Blaster's blocks alternate in length. Channel 0 plays a looped 64-byte saw in arpeggio; row
// 0 sets tempo 145, and with `tempo_change` row 32 sets 112.
std::vector<uint8_t> TempoModule(bool tempo_change) {
  std::vector<uint8_t> m(1084 + 1024 + 64, 0);
  m[20 + 23] = 32;  // sample 1: 32 words, looped from 0 over 32 words
  m[20 + 25] = 64;
  m[20 + 29] = 32;
  m[950] = 1;
  m[951] = 127;
  std::memcpy(&m[1080], "0001", 4);
  auto cell = [&](int row, int channel) { return &m[1084 + (row * 4 + channel) * 4]; };
  uint8_t* note = cell(0, 0);
  note[0] = 0x01;  // period 0x1AC, sample 1
  note[1] = 0xAC;
  note[2] = 0x10;
  uint8_t* tempo = cell(0, 1);
  tempo[2] = 0x0F;
  tempo[3] = 145;
  if (tempo_change) {
    cell(32, 1)[2] = 0x0F;
    cell(32, 1)[3] = 112;
  }
  // An arpeggio on every row changes the pitch each tick, so the stream shows where each
  // tick begins.
  for (int row = 0; row < 64; ++row) cell(row, 0)[3] = 0x37;
  for (int i = 0; i < 64; ++i) m[1084 + 1024 + i] = static_cast<uint8_t>(i * 4 - 128);
  return m;
}

struct Card {
  const char* name;
  pc::SoundCardKind kind;
  bool stereo;
  int module;       // 0 the stored tune, 1 tempo 145, 2 tempo 145 then 112
  uint8_t dma = 0;  // 0: the card's usual channel 1
};

class CardStream : public testing::TestWithParam<Card> {};

TEST_P(CardStream, TheSoundStreamFollowsTheMixedBlocksInOrder) {
  const bool tune = GetParam().module == 0;
  ASSERT_FALSE(tune && std::all_of(ModuleImage, ModuleImage + kModuleImageBytes,
                                   [](uint8_t b) { return b == 0; }))
      << "ModuleImage is all zeros: the build did not embed the tune";
  const test_support::TempDir temp("qvx-stream");
  const std::string& dir = temp.path();
  const std::vector<uint8_t> file =
      tune ? std::vector<uint8_t>(ModuleImage, ModuleImage + kModuleImageBytes)
           : TempoModule(GetParam().module == 2);
  std::ofstream(dir + "/SONG.MOD", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), file.size());

  pc::MachineProfile profile;
  profile.drive_c = dir;
  profile.sound_cards.push_back({GetParam().kind, 0, 0, GetParam().dma});
  pc::Machine m(profile);
  pc::Nanoseconds started_ns = 0;
  constexpr uint32_t kPlayUs = 3'000'000;  // 150 ticks
  stream_body = [&] {
    StartSong();
    started_ns = m.now();  // the program is infinitely fast: the DSP started at this time
    platform::WaitMicroseconds(kPlayUs);
    Player(kPlayerClose, PlayerInput{.value = 0});
    platform::Terminate(0);
  };
  ASSERT_TRUE(m.Boot(kStreamImage)) << m.boot_error();
  m.RunUntil(10 * pc::kNsPerSecond);
  ASSERT_TRUE(m.program_ended());
  std::vector<int16_t> audio;
  m.TakeAudio(&audio);

  const bool stereo = GetParam().stereo;
  const std::vector<uint8_t> bytes = MixedTicks(file, stereo, 200);
  const size_t card_frames = bytes.size() / (stereo ? 2 : 1);
  auto level = [&](size_t frame, int side) {
    return (int(bytes[frame * (stereo ? 2 : 1) + (stereo ? side : 0)]) - 128) * 256;
  };
  // Output frame f sounds at f / 44100 s: between card frames k - 1 and k, where k is the
  // card frame due then.
  size_t checked = 0, outside = 0;
  for (size_t f = 0; f < audio.size() / 2; ++f) {
    const pc::Nanoseconds t = f * pc::kNsPerSecond / pc::kAudioRateHz;
    if (t <= started_ns + 100 * pc::kNsPerUs || t >= started_ns + kPlayUs * pc::kNsPerUs) continue;
    const size_t k = static_cast<size_t>((t - started_ns) * player::kMixRateHz / pc::kNsPerSecond);
    if (k + 1 >= card_frames) break;
    for (int side = 0; side < 2; ++side) {
      const int lo = std::min(level(k - 1, side), level(k, side)),
                hi = std::max(level(k - 1, side), level(k, side));
      const int got = audio[2 * f + side];
      outside += got < lo - 256 || got > hi + 256;
      ++checked;
    }
  }
  EXPECT_GT(checked, 2u * 44100u * 2u);
  EXPECT_EQ(outside, 0u) << "of " << checked;
}

INSTANTIATE_TEST_SUITE_P(
    BothCards, CardStream,
    testing::Values(
        Card{"SoundBlaster", pc::SoundCardKind::kSoundBlaster, false, 0},
        Card{"SoundBlasterPro", pc::SoundCardKind::kSoundBlasterPro, true, 0},
        Card{"SoundBlasterTempo145", pc::SoundCardKind::kSoundBlaster, false, 1},
        Card{"SoundBlasterTempoChange", pc::SoundCardKind::kSoundBlaster, false, 2},
        Card{"SoundBlasterProTempo145", pc::SoundCardKind::kSoundBlasterPro, true, 1},
        // The Pro's chained blocks go on through a new tempo without a reset.
        Card{"SoundBlasterProTempoChange", pc::SoundCardKind::kSoundBlasterPro, true, 2},
        // Each channel has its own page register (81h for 2, 82h for 3).
        Card{"SoundBlasterChannel2", pc::SoundCardKind::kSoundBlaster, false, 1, 2},
        Card{"SoundBlasterProChannel3", pc::SoundCardKind::kSoundBlasterPro, true, 0, 3}),
    [](const testing::TestParamInfo<Card>& info) { return std::string(info.param.name); });

// Where the card's interrupts fall against the retraces, as the show's calls for the levels
// tell the driver: a program that waits for each retrace and then asks, but for stretches asks
// only now and then, as when the card's interrupts hide retraces from the show. A single
// retrace missed now and then leaves the blocks where they are; every other one missed over
// a stretch moves their ends later (1 ms a move), and they stay there afterwards.
TEST(CardPlan, RetracesHiddenAgainAndAgainMoveTheBlockEndsLaterAndOnceInAWhileDoNot) {
  const test_support::TempDir temp("qvx-plan");
  const std::string& dir = temp.path();
  const std::vector<uint8_t> file = TempoModule(false);
  std::ofstream(dir + "/SONG.MOD", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), file.size());
  for (const pc::SoundCardKind kind :
       {pc::SoundCardKind::kSoundBlaster, pc::SoundCardKind::kSoundBlasterPro}) {
    SCOPED_TRACE(kind == pc::SoundCardKind::kSoundBlaster ? "Sound Blaster" : "Pro");
    pc::MachineProfile profile;
    profile.drive_c = dir;
    profile.sound_cards.push_back({kind, 0, 0, 0});
    pc::Machine m(profile);
    const std::string trace_path = dir + "/trace.jsonl";
    m.trace().Open(std::fopen(trace_path.c_str(), "w"));
    // Retraces 0-199 asked at each, 200-399 all but every 40th, 400-499 every other one,
    // 500-799 each again. The calls' times, by stretch.
    std::vector<pc::Nanoseconds> calls[4];
    stream_body = [&] {
      StartSong();
      uint8_t levels[8];
      for (int r = 0; r < 800; ++r) {
        platform::WaitRetrace();
        const int stretch = r < 200 ? 0 : r < 400 ? 1 : r < 500 ? 2 : 3;
        const bool ask = stretch == 1 ? r % 40 != 0 : stretch == 2 ? r % 2 == 0 : true;
        if (!ask) continue;
        calls[stretch].push_back(m.now());
        Player(kPlayerLevels, PlayerInput{.levels = levels});
      }
      Player(kPlayerClose, PlayerInput{.value = 0});
      platform::Terminate(0);
    };
    ASSERT_TRUE(m.Boot(kStreamImage)) << m.boot_error();
    m.RunUntil(20 * pc::kNsPerSecond);
    ASSERT_TRUE(m.program_ended());
    ASSERT_TRUE(m.trace().Close());

    std::vector<pc::Nanoseconds> irqs;
    std::ifstream in(trace_path);
    for (std::string line; std::getline(in, line);) {
      if (line.find("\"ev\":\"irq\"") == std::string::npos ||
          line.find("\"vector\":\"0F\"") == std::string::npos)
        continue;
      irqs.push_back(std::stoull(line.substr(line.find("\"t_ns\":") + 7)));
    }
    // The interrupts of a stretch (from 30 retraces in: the blocks planned before have passed),
    // in ms after the latest call.
    constexpr pc::Nanoseconds kRetraceNs = pc::kNsPerSecond * 500 / 35043;
    auto offsets = [&](int stretch) {
      std::vector<double> out;
      const std::vector<pc::Nanoseconds>& c = calls[stretch];
      for (pc::Nanoseconds t : irqs) {
        if (t < c.front() + 30 * kRetraceNs || t > c.back()) continue;
        const pc::Nanoseconds call = *(std::upper_bound(c.begin(), c.end(), t) - 1);
        out.push_back(double((t - call) % kRetraceNs) / pc::kNsPerMs);
      }
      return out;
    };
    auto all_within = [](const std::vector<double>& v, double lo, double hi) {
      return std::all_of(v.begin(), v.end(), [&](double x) { return x >= lo && x <= hi; });
    };
    const std::vector<double> asked = offsets(0), missed_once = offsets(1), after = offsets(3);
    ASSERT_GT(asked.size(), 80u);
    ASSERT_GT(missed_once.size(), 80u);
    ASSERT_GT(after.size(), 150u);
    EXPECT_TRUE(all_within(asked, 1.8, 2.2));
    EXPECT_TRUE(all_within(missed_once, 1.8, 2.2)) << "single misses moved the blocks";
    // Whole milliseconds, one move at most per window of 8 interrupts and the 2 after a move:
    // some 71 interrupts in the stretch.
    const double moved = after.front() - 2.0;
    EXPECT_GE(moved, 0.9) << "the hidden retraces did not move the blocks";
    EXPECT_NEAR(moved, std::round(moved), 0.2);
    EXPECT_LE(moved, 8.2);
    EXPECT_TRUE(all_within(after, after.front() - 0.2, after.front() + 0.2)) << "they stay";
  }
}

}  // namespace
