// The player's UltraSound driver as a program on the virtual PC sees it: each test boots a
// small program that calls Player() or the driver and records what came back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "assets/image_constants.h"
#include "pc/machine.h"
#include "platform/image.h"
#include "platform/platform.h"
#include "player/cards/gus_driver.h"
#include "player/module_format.h"
#include "player/player.h"
#include "player/replayer.h"
#include "tests/support/program_test.h"

namespace fs = std::filesystem;

namespace {

using test_support::InterruptState;
using test_support::ReadInterruptState;

using namespace intro;
using namespace player;

const pc::SoundCardConfig kGus{pc::SoundCardKind::kUltraSound, 0, 0, 0};
const pc::SoundCardConfig kPro{pc::SoundCardKind::kSoundBlasterPro, 0, 0, 0};

class GusDriver : public test_support::ProgramTest {
 protected:
  // Boots a machine with `cards` and runs `body` on it to its end.
  void Run(std::vector<pc::SoundCardConfig> cards, std::function<void()> body) {
    RunProgram(std::move(cards), std::move(body), 30 * pc::kNsPerSecond);
  }
  // Half a tick after each of a set of interrupts, each channel's pitch and volume on the card
  // against a replayer's; `restarted`: the song was started, played a second, and started again.
  void CheckEachTick(bool restarted);
};

uint16_t Call(uint16_t command, uint16_t value = 0) {
  return Player(command, PlayerInput{.value = value});
}

// Replaces the environment block with `vars`.
void SetEnvironment(const std::vector<std::string>& vars) {
  const uint16_t environment =
      platform::Peek16(platform::MakeFar(platform::ProgramSegmentPrefix(), 0x2C));
  uint16_t at = 0;
  for (const std::string& var : vars) {
    for (char ch : var)
      platform::Poke8(platform::MakeFar(environment, at++), static_cast<uint8_t>(ch));
    platform::Poke8(platform::MakeFar(environment, at++), 0);
  }
  platform::Poke8(platform::MakeFar(environment, at), 0);
}

// GF1 access from the program, at 240h.
void Gf1Write8(uint8_t reg, uint8_t v) {
  platform::Out8(0x343, reg);
  platform::Out8(0x345, v);
}
uint8_t Gf1Read8(uint8_t reg) {
  platform::Out8(0x343, reg);
  return platform::In8(0x345);
}
uint16_t Gf1Read16(uint8_t reg) {
  platform::Out8(0x343, reg);
  return platform::In16(0x344);
}
uint8_t Peek(uint32_t address) {
  platform::Out8(0x343, 0x43);
  platform::Out16(0x344, static_cast<uint16_t>(address));
  Gf1Write8(0x44, static_cast<uint8_t>(address >> 16));
  return platform::In8(0x347);
}

TEST_F(GusDriver, TheUltraSoundStringIsReadFieldByField) {
  struct Case {
    std::vector<std::string> environment;
    bool found;
    uint16_t port;
    uint8_t dma, irq;
  } cases[] = {
      {{"PATH=C:\\DOS", "ULTRASND=240,1,1,11,7"}, true, 0x240, 1, 11},
      {{"ULTRASND=260, 5, 6, 15, 5"}, true, 0x260, 5, 15},
      {{"ULTRASND=240,1,1,11"}, false, 0, 0, 0},     // the MIDI line is missing
      {{"ULTRASND=26c,1,1,11,7"}, false, 0, 0, 0},   // no base port
      {{"ULTRASND=240,8,1,11,7"}, false, 0, 0, 0},   // no channel 8
      {{"ULTRASND=240,1,1,1,7"}, false, 0, 0, 0},    // line 1 is the keyboard's
      {{"ULTRASND=240,3,3,8,8"}, false, 0, 0, 0},    // line 8 the clock's
      {{"ULTRASND=240,3,3,14,7"}, false, 0, 0, 0},   // 14 the disk's
      {{"ULTRASND=240,1,1,11,16"}, false, 0, 0, 0},  // no MIDI line 16
      {{"ULTRASND=240 1 1 11 7"}, false, 0, 0, 0},   // not comma-separated
      {{"XULTRASND=240,1,1,11,7"}, false, 0, 0, 0},  // another variable
      {{"PATH=ULTRASND=240,1,1,11,7"}, false, 0, 0, 0},
      {{}, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    bool found = false;
    player::UltraSoundSetting setting;
    Run({}, [&] {
      SetEnvironment(c.environment);
      found = player::ReadUltraSoundSetting(
          platform::Peek16(platform::MakeFar(platform::ProgramSegmentPrefix(), 0x2C)), setting);
    });
    const std::string name = c.environment.empty() ? "(empty)" : c.environment.back();
    EXPECT_EQ(found, c.found) << name;
    if (c.found) {
      EXPECT_EQ(setting.port, c.port) << name;
      EXPECT_EQ(setting.dma_playback, c.dma) << name;
      EXPECT_EQ(setting.irq, c.irq) << name;
    }
  }
}

TEST_F(GusDriver, InitHooksTheCardsLineOnlyWhenTheDramAnswers) {
  struct Case {
    const char* name;
    std::vector<pc::SoundCardConfig> cards;
    std::vector<std::string> environment;  // empty: as the board announces its cards
    uint16_t result;
    uint8_t vector;
    uint8_t master_cleared, slave_cleared;  // mask bits opened
  } cases[] = {
      // The BIOS leaves the cascade (master line 2) open.
      {"UltraSound on 11", {kGus}, {}, 3, 0x73, 0x00, 0x08},
      {"UltraSound on 5", {{pc::SoundCardKind::kUltraSound, 0, 5, 0}}, {}, 3, 0x0D, 0x20, 0x00},
      {"UltraSound on 260h, line 12",
       {{pc::SoundCardKind::kUltraSound, 0x260, 12, 0}},
       {},
       3,
       0x74,
       0x00,
       0x10},
      {"a string but no card", {}, {"ULTRASND=240,1,1,11,7"}, 0, 0x73, 0, 0},
      // The clock's line: taking it would end the BIOS wait's interrupts for the run.
      {"UltraSound on 8", {{pc::SoundCardKind::kUltraSound, 0, 8, 0}}, {}, 0, 0x70, 0, 0},
      {"a string but a Pro",
       {kPro},
       {"ULTRASND=240,1,1,11,7", "BLASTER=A220 I7 D1 T4"},
       2,
       0x73,
       0x80,
       0},
  };
  for (const Case& c : cases) {
    uint16_t result = 0;
    InterruptState before, during, after;
    Run(c.cards, [&] {
      if (!c.environment.empty()) SetEnvironment(c.environment);
      before = ReadInterruptState(c.vector);
      result = Call(kPlayerInit);
      during = ReadInterruptState(c.vector);
      Call(kPlayerClose);
      after = ReadInterruptState(c.vector);
    });
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(before.master & ~during.master, c.master_cleared) << c.name;
    EXPECT_EQ(before.slave & ~during.slave, c.slave_cleared) << c.name;
    if (c.result == 3) {
      EXPECT_FALSE(during.vector.segment == before.vector.segment &&
                   during.vector.offset == before.vector.offset)
          << c.name << ": the vector is hooked";
    } else {
      EXPECT_TRUE(during.vector.segment == before.vector.segment &&
                  during.vector.offset == before.vector.offset)
          << c.name;
    }
    EXPECT_TRUE(after == before) << c.name << ": close puts back the vector and both masks";
  }
}

// The stored module through PlayerLoad: every sample in DRAM in order, each followed by its
// guard byte (the loop's first point after a loop, 0 after a one-shot); then a second of play
// and the close, after which the card is silent and its timer stopped.
TEST_F(GusDriver, LoadPutsTheSamplesIntoDramAndCloseSilencesTheCard) {
  const std::vector<uint8_t> file(ModuleImage, ModuleImage + kModuleImageBytes);
  std::ofstream(dir_ + "/SONG.MOD", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), file.size());
  player::ModuleLayout layout;
  ASSERT_EQ(player::LoadModuleLayout(file.data(), static_cast<uint32_t>(file.size()), layout),
            player::LoadError::kNone);
  const uint8_t* samples = file.data() + layout.body_offset + layout.pattern_bytes;

  uint16_t loaded = 0, largest_before = 0, largest_after = 0, playing = 0;
  std::vector<uint8_t> dram;
  uint32_t dram_bytes = 0;
  int sounding_after_close = 0;
  uint8_t timer_control_after_close = 0xFF;
  Run({kGus}, [&] {
    ASSERT_EQ(Call(kPlayerInit), 3);
    const uint16_t psp = platform::ProgramSegmentPrefix();
    platform::ResizeMemory(psp, static_cast<uint16_t>(PlayerEndSegment() - psp));
    largest_before = platform::AllocateMemory(0xFFFF).largest;
    dram_bytes = player::gus::DramBytes();
    loaded = Player(kPlayerLoad, PlayerInput{.path = "C:\\SONG.MOD"});
    const uint32_t held = layout.sample_bytes + layout.sample_count;
    for (uint32_t a = 0; a < held; ++a) dram.push_back(Peek(a));
    Call(kPlayerStart, 1);
    platform::WaitMicroseconds(1000000);
    playing = Call(kPlayerIsPlaying);
    Call(kPlayerStop);
    Call(kPlayerClose);
    for (uint8_t v = 0; v < 32; ++v) {
      platform::Out8(0x342, v);
      sounding_after_close += (Gf1Read8(0x80) & 0x03) == 0 || (Gf1Read16(0x89) >> 4) != 0;
    }
    timer_control_after_close = Gf1Read8(0x45);
    largest_after = platform::AllocateMemory(0xFFFF).largest;
  });
  EXPECT_EQ(loaded, 4);
  EXPECT_EQ(dram_bytes, 1u << 20);
  uint32_t at = 0;
  for (uint8_t i = 0; i < layout.sample_count; ++i) {
    const player::SampleInfo& s = layout.samples[i];
    if (s.length == 0) continue;
    ASSERT_LE(at + s.length + 1, dram.size());
    std::vector<uint8_t> expected(samples + s.data_offset, samples + s.data_offset + s.length);
    expected.push_back(0);
    if (s.loop_end != 0) expected[s.loop_end] = samples[s.data_offset + s.loop_start];
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), dram.begin() + at))
        << "sample " << i + 1;
    at += s.length + 1;
  }
  EXPECT_EQ(playing, 1);
  EXPECT_EQ(sounding_after_close, 0);
  EXPECT_EQ(timer_control_after_close, 0);
  EXPECT_FALSE(m_->scheduler().IsScheduled(pc::EventSlot::kSoundCard0)) << "the timers stand still";
  EXPECT_EQ(largest_after, largest_before) << "the module's block went back to DOS";
}

// Tick by tick, what the driver wrote into hardware voices 0..3 against the replayer run
// here on the same module: the pitch within the frequency control's 1/512-point steps, and the
// logarithmic volume within its mantissa's step of the linear voice x master volume.
// The driver writes a register only when its value changes, from what it remembers of each
// voice; a song started again after a second of play (the card silenced in between) must get
// every register its notes need all the same.
TEST_F(GusDriver, EachTickPutsTheReplayersPitchAndVolumeIntoItsVoice) {
  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "started again after a second" : "started once");
    CheckEachTick(restarted);
  }
}

void GusDriver::CheckEachTick(bool restarted) {
  const std::vector<uint8_t> file(ModuleImage, ModuleImage + kModuleImageBytes);
  std::ofstream(dir_ + "/SONG.MOD", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), file.size());
  player::ModuleLayout layout;
  ASSERT_EQ(player::LoadModuleLayout(file.data(), static_cast<uint32_t>(file.size()), layout),
            player::LoadError::kNone);
  const uint8_t* patterns = file.data() + layout.body_offset;
  const int8_t* samples = reinterpret_cast<const int8_t*>(patterns + layout.pattern_bytes);

  // After `ticks` timer interrupts the song has played ticks + 1 ticks: the first at the start.
  const std::vector<uint32_t> after_interrupts = {0, 1, 2, 5, 17, 96, 250, 600, 1000};
  struct Seen {
    uint16_t frequency[4];
    uint16_t volume[4];
  };
  std::vector<Seen> seen;
  Run({kGus}, [&] {
    ASSERT_EQ(Call(kPlayerInit), 3);
    const uint16_t psp = platform::ProgramSegmentPrefix();
    platform::ResizeMemory(psp, static_cast<uint16_t>(PlayerEndSegment() - psp));
    ASSERT_EQ(Player(kPlayerLoad, PlayerInput{.path = "C:\\SONG.MOD"}), 4);
    Call(kPlayerStart, 1);
    if (restarted) {
      platform::WaitMicroseconds(1000000);
      Call(kPlayerStart, 1);
    }
    uint32_t waited_us = 0;
    for (uint32_t n : after_interrupts) {
      // Half a tick past the n-th interrupt.
      const uint32_t until_us = n * 20000 + 10000;
      platform::WaitMicroseconds(until_us - waited_us);
      waited_us = until_us;
      // Channel k sounds on voice k or k + 4, whichever took its latest note; the other has
      // faded out by now.
      Seen s;
      for (uint8_t k = 0; k < 4; ++k) {
        s.volume[k] = 0;
        for (uint8_t voice : {k, static_cast<uint8_t>(k + 4)}) {
          platform::Out8(0x342, voice);
          const uint16_t volume = static_cast<uint16_t>(Gf1Read16(0x89) >> 4);
          if (volume < s.volume[k] || (volume == 0 && voice != k)) continue;
          s.volume[k] = volume;
          s.frequency[k] = Gf1Read16(0x81);
        }
      }
      seen.push_back(s);
    }
    Call(kPlayerClose);
  });
  ASSERT_EQ(seen.size(), after_interrupts.size());

  player::Replayer song;
  song.Load(layout, patterns, samples);
  song.Start(true);
  uint32_t ticked = 0;
  int sounding = 0;
  for (size_t i = 0; i < after_interrupts.size(); ++i) {
    while (ticked < after_interrupts[i] + 1) {
      song.Tick();
      for (player::Voice& v : song.voices) v.trigger = false;
      ++ticked;
    }
    for (uint8_t k = 0; k < 4; ++k) {
      SCOPED_TRACE(testing::Message()
                   << "after " << after_interrupts[i] << " interrupts, channel " << int(k));
      const player::Voice& v = song.voices[k];
      const uint16_t volume = seen[i].volume[k];
      // A silent channel: neither of its voices sounds, and its pitch cannot be seen.
      if (v.period == 0 || v.data == nullptr || v.volume == 0) {
        EXPECT_EQ(volume, 0);
        continue;
      }
      const double rate_hz = double(player::kPeriodClock) / std::max<uint16_t>(v.period, 113);
      const double step = (seen[i].frequency[k] >> 1) / 512.0;
      EXPECT_NEAR(step * 44100, rate_hz, 0.5 / 512 * 44100 + 1e-6) << "period " << v.period;
      const double linear = v.volume * song.master_volume / 4096.0;
      const double gain =
          volume == 0 ? 0 : std::ldexp(1.0 + (volume & 0xFF) / 256.0, (volume >> 8) - 15);
      // A ramp ends on a multiple of 16 of the 12-bit volume (1/16 of 6 dB) at or below the
      // target; the next tick writes the rest.
      EXPECT_NEAR(gain, linear, linear * 0.045 + 1e-9) << "volume " << int(v.volume);
      sounding += volume != 0;
    }
  }
  EXPECT_GT(sounding, 12) << "most checks saw a sounding voice";
}

// A note on a looped sample runs from its first byte straight into its loop on the GF1's own
// loop: half a tick after each of these interrupts, the voice that sounds a looped channel is
// moving, with its loop on, between the sample's first byte and its loop's end. A driver that
// started a note one byte early (on the guard byte of the sample before it) would leave the
// first stretch short of the loop's end: the voice would stop there and stand silent until
// the next tick, then start at full level, a click at every note.
TEST_F(GusDriver, LoopedNotesRunStraightIntoTheirLoop) {
  const std::vector<uint8_t> file(ModuleImage, ModuleImage + kModuleImageBytes);
  std::ofstream(dir_ + "/SONG.MOD", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), file.size());
  player::ModuleLayout layout;
  ASSERT_EQ(player::LoadModuleLayout(file.data(), static_cast<uint32_t>(file.size()), layout),
            player::LoadError::kNone);
  const uint8_t* patterns = file.data() + layout.body_offset;
  const int8_t* samples = reinterpret_cast<const int8_t*>(patterns + layout.pattern_bytes);

  const std::vector<uint32_t> after_interrupts = {0, 3, 12, 24, 50, 97, 200, 390};
  struct Seen {
    uint8_t control[4];
  };
  std::vector<Seen> seen;
  Run({kGus}, [&] {
    ASSERT_EQ(Call(kPlayerInit), 3);
    const uint16_t psp = platform::ProgramSegmentPrefix();
    platform::ResizeMemory(psp, static_cast<uint16_t>(PlayerEndSegment() - psp));
    ASSERT_EQ(Player(kPlayerLoad, PlayerInput{.path = "C:\\SONG.MOD"}), 4);
    Call(kPlayerStart, 1);
    uint32_t waited_us = 0;
    for (uint32_t n : after_interrupts) {
      const uint32_t until_us = n * 20000 + 10000;
      platform::WaitMicroseconds(until_us - waited_us);
      waited_us = until_us;
      Seen s;
      for (uint8_t k = 0; k < 4; ++k) {
        uint16_t loudest = 0;
        s.control[k] = 0;
        for (uint8_t voice : {k, static_cast<uint8_t>(k + 4)}) {
          platform::Out8(0x342, voice);
          const uint16_t volume = static_cast<uint16_t>(Gf1Read16(0x89) >> 4);
          if (volume < loudest) continue;
          loudest = volume;
          s.control[k] = Gf1Read8(0x80);
        }
      }
      seen.push_back(s);
    }
    Call(kPlayerClose);
  });
  ASSERT_EQ(seen.size(), after_interrupts.size());

  player::Replayer song;
  song.Load(layout, patterns, samples);
  song.Start(true);
  uint32_t ticked = 0;
  int looped = 0;
  for (size_t i = 0; i < after_interrupts.size(); ++i) {
    while (ticked < after_interrupts[i] + 1) {
      song.Tick();
      for (player::Voice& v : song.voices) v.trigger = false;
      ++ticked;
    }
    for (uint8_t k = 0; k < 4; ++k) {
      const player::Voice& v = song.voices[k];
      if (v.loop == nullptr || v.period == 0 || v.volume == 0) continue;
      SCOPED_TRACE(testing::Message()
                   << "after " << after_interrupts[i] << " interrupts, channel " << int(k));
      EXPECT_EQ(seen[i].control[k] & 0x01, 0) << "the voice stands still";
      EXPECT_EQ(seen[i].control[k] & 0x08, 0x08) << "the voice's loop is off";
      ++looped;
    }
  }
  EXPECT_GT(looped, 10) << "most checks saw a looped note";
}

// Read every 100 us through the first four seconds of the stored tune, no voice's volume moves
// by more than 3 dB between two reads, except from or to near silence (below -54 dB, where the
// fade-ins begin): notes start and end on ramps, and volume changes glide, so nothing clicks.
// A driver that wrote volumes straight away would jump by 20 dB and more at every note start.
TEST_F(GusDriver, VolumesGlideOnRampsWithoutJumps) {
  const std::vector<uint8_t> file(ModuleImage, ModuleImage + kModuleImageBytes);
  std::ofstream(dir_ + "/SONG.MOD", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), file.size());
  constexpr uint16_t kNearSilence = 0x600;  // 12-bit log volume: -54 dB
  constexpr int kStep = 128;                // 3 dB
  int jumps = 0, rises = 0, sounding = 0;
  std::string first_jump;
  Run({kGus}, [&] {
    ASSERT_EQ(Call(kPlayerInit), 3);
    const uint16_t psp = platform::ProgramSegmentPrefix();
    platform::ResizeMemory(psp, static_cast<uint16_t>(PlayerEndSegment() - psp));
    ASSERT_EQ(Player(kPlayerLoad, PlayerInput{.path = "C:\\SONG.MOD"}), 4);
    Call(kPlayerStart, 1);
    uint16_t last[8] = {};
    for (int read = 0; read < 40000; ++read) {
      platform::WaitMicroseconds(100);
      for (uint8_t v = 0; v < 8; ++v) {
        platform::Out8(0x342, v);
        const uint16_t volume = static_cast<uint16_t>(Gf1Read16(0x89) >> 4);
        const int change = int(volume) - int(last[v]);
        if (std::abs(change) > kStep && std::max(volume, last[v]) > kNearSilence + kStep) {
          if (jumps++ == 0) {
            first_jump = "voice " + std::to_string(v) + " from " + std::to_string(last[v]) +
                         " to " + std::to_string(volume) + " at " + std::to_string(read * 100) +
                         " us";
          }
        }
        rises += change > 0;
        sounding += volume >= kNearSilence;
        last[v] = volume;
      }
    }
    Call(kPlayerClose);
  });
  EXPECT_EQ(jumps, 0) << "first: " << first_jump;
  EXPECT_GT(rises, 1000) << "the voices' volumes moved";
  EXPECT_GT(sounding, 40000) << "the song sounded";
}

}  // namespace
