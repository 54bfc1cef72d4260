// The player's command entry as a program on the virtual PC sees it: each test boots a small
// program that calls Player() and records what came back, then looks at the machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "platform/image.h"
#include "platform/platform.h"
#include "player/cards/sb_driver.h"
#include "player/dma_area.h"
#include "player/player.h"
#include "tests/support/program_test.h"

namespace fs = std::filesystem;

namespace {

using test_support::InterruptState;
using test_support::ReadInterruptState;

using namespace player;

class PlayerCommands : public test_support::ProgramTest {
 protected:
  // Boots a machine with `cards` and runs `body` on it to its end.
  void Run(std::vector<pc::SoundCardConfig> cards, std::function<void()> body) {
    RunProgram(std::move(cards), std::move(body), 5 * pc::kNsPerSecond);
  }
  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
};

const pc::SoundCardConfig kPro{pc::SoundCardKind::kSoundBlasterPro, 0, 0, 0};
const pc::SoundCardConfig kBlaster{pc::SoundCardKind::kSoundBlaster, 0, 0, 0};

uint16_t Call(uint16_t command, uint16_t value = 0) {
  return Player(command, PlayerInput{.value = value});
}

TEST_F(PlayerCommands, OutsideInitAndCloseEveryCommandGivesZeroAndWritesNothing) {
  struct Record {
    std::vector<uint16_t> before_init;  // commands 1..9
    uint16_t init = 0, second_init = 0, levels = 0, close = 0;
    std::vector<uint16_t> after_close;  // commands 1..9
    bool canary_kept = true;
    bool levels_written = false;
    InterruptState before, during, after;
  } r;
  Run({kPro}, [&r] {
    std::array<uint8_t, 10> levels;
    levels.fill(0xCC);
    auto all_but_init = [&](std::vector<uint16_t>& out) {
      for (uint16_t c = 1; c <= 9; ++c) {
        out.push_back(c == kPlayerLevels ? Player(c, PlayerInput{.levels = levels.data() + 1})
                                         : Call(c, 1));
      }
    };
    r.before = ReadInterruptState(0x0F);
    all_but_init(r.before_init);
    r.canary_kept = std::all_of(levels.begin(), levels.end(), [](uint8_t b) { return b == 0xCC; });
    r.init = Call(kPlayerInit);
    r.during = ReadInterruptState(0x0F);
    r.second_init = Call(kPlayerInit);
    r.levels = Player(kPlayerLevels, PlayerInput{.levels = levels.data() + 1});
    r.levels_written =
        levels[0] == 0xCC && levels[9] == 0xCC &&
        std::all_of(levels.begin() + 1, levels.end() - 1, [](uint8_t b) { return b == 0; });
    r.close = Call(kPlayerClose);
    r.after = ReadInterruptState(0x0F);
    levels.fill(0xCC);
    all_but_init(r.after_close);
    r.canary_kept = r.canary_kept &&
                    std::all_of(levels.begin(), levels.end(), [](uint8_t b) { return b == 0xCC; });
  });
  const std::vector<uint16_t> zeros(9, 0);
  EXPECT_EQ(r.before_init, zeros);
  EXPECT_EQ(r.after_close, zeros);
  EXPECT_TRUE(r.canary_kept);
  EXPECT_EQ(r.init, player::kCardSoundBlasterPro);
  EXPECT_EQ(r.second_init, 0) << "init while ready";
  EXPECT_EQ(r.levels, 1);
  EXPECT_TRUE(r.levels_written) << "eight zero levels, nothing around them";
  EXPECT_EQ(r.close, 1);
  EXPECT_FALSE(r.during == r.before) << "the vector is hooked and line 7 opened";
  EXPECT_EQ(r.during.master & 0x80, 0);
  EXPECT_TRUE(r.after == r.before) << "close puts back the vector and both masks";
}

TEST_F(PlayerCommands, InitFindsTheCardOnItsLineOrNoneAndChangesNothingWithout) {
  struct Case {
    const char* name;
    std::vector<pc::SoundCardConfig> cards;
    uint16_t result;
    uint8_t vector;
  } cases[] = {
      {"Sound Blaster", {kBlaster}, player::kCardSoundBlaster, 0x0F},
      {"Pro on 240h, line 5",
       {{pc::SoundCardKind::kSoundBlasterPro, 0x240, 5, 0}},
       player::kCardSoundBlasterPro,
       0x0D},
      {"Sound Blaster on line 10",
       {{pc::SoundCardKind::kSoundBlaster, 0, 10, 0}},
       player::kCardSoundBlaster,
       0x72},
      // BLASTER's I2 is the AT's line 9: the cascade's own line 2 carries no card.
      {"Sound Blaster on line 2",
       {{pc::SoundCardKind::kSoundBlaster, 0, 2, 0}},
       player::kCardSoundBlaster,
       0x71},
      // Lines of the board, not the bus: taking one would stop the clock, the disk or the
      // coprocessor's interrupt for the run. The string names no card that can be used.
      {"Sound Blaster on line 8, the clock",
       {{pc::SoundCardKind::kSoundBlaster, 0, 8, 0}},
       0,
       0x70},
      {"Pro on line 13, the coprocessor",
       {{pc::SoundCardKind::kSoundBlasterPro, 0, 13, 0}},
       0,
       0x75},
      {"Sound Blaster on line 14, the disk",
       {{pc::SoundCardKind::kSoundBlaster, 0, 14, 0}},
       0,
       0x76},
      {"no card", {}, 0, 0x0F},
  };
  for (const Case& c : cases) {
    uint16_t result = 0;
    InterruptState before, during;
    Run(c.cards, [&] {
      before = ReadInterruptState(c.vector);
      result = Call(kPlayerInit);
      during = ReadInterruptState(c.vector);
    });
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(before == during, c.result == 0) << c.name;
    if (c.vector >= 0x70 && c.result != 0) {
      const uint8_t slave_line = static_cast<uint8_t>(1u << (c.vector - 0x70));
      EXPECT_EQ(during.slave & slave_line, 0) << c.name << ": its line opened on the slave";
      EXPECT_EQ(during.master & 0x04, 0) << c.name << ": and the cascade on the master";
      EXPECT_FALSE(before.vector.segment == during.vector.segment &&
                   before.vector.offset == during.vector.offset)
          << c.name << ": its vector hooked";
    }
  }
}

// A module of one pattern: `samples` headers (31 with the tag, 15 without), one 32-byte
// sample, the pattern's first cell playing it.
std::vector<uint8_t> Module(bool tagged, uint32_t cut_to = 0) {
  const uint32_t header = tagged ? 1084 : 600;
  std::vector<uint8_t> m(header + 1024 + 32, 0);
  m[20 + 22 + 1] = 16;  // sample 1: 16 words
  m[20 + 25] = 64;
  m[20 + 29] = 1;
  const uint32_t song = tagged ? 950 : 470;
  m[song] = 1;
  m[song + 1] = 127;
  if (tagged) std::memcpy(&m[1080], "0001", 4);
  for (uint32_t i = 0; i < 1024; ++i)
    m[header + i] = static_cast<uint8_t>(i * 7 + 3);  // pattern bytes
  m[header + 0] = 0x01;                               // sample 1, period 0x1AC
  m[header + 1] = 0xAC;
  m[header + 2] = 0x10;
  m[header + 3] = 0x00;
  for (uint32_t i = 0; i < 32; ++i) m[header + 1024 + i] = static_cast<uint8_t>(i * 4);
  if (cut_to) m.resize(cut_to);
  return m;
}

TEST_F(PlayerCommands, LoadReadsTheFileIntoOneBlockAndClosesIt) {
  struct Case {
    const char* name;
    const char* path;
    std::vector<uint8_t> file;  // empty: no file
    uint16_t result;
  } cases[] = {
      {"31 samples with the tag", "c:\\song.mod", Module(true), 4},
      {"15 samples: the header read carries pattern bytes", "c:\\song.mod", Module(false), 4},
      {"samples cut to the file", "c:\\song.mod", Module(true, 1084 + 1024 + 10), 4},
      {"the file ends inside the pattern", "c:\\song.mod", Module(true, 1084 + 1000), 0},
      {"no such file", "c:\\none.mod", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    if (!c.file.empty()) Put("SONG.MOD", c.file);
    uint16_t result = 0, started = 0, files_open_after = 0;
    uint16_t block = 0;
    bool dma_area_kept = false;
    Run({kBlaster}, [&] {
      const uint16_t psp = platform::ProgramSegmentPrefix();
      Call(kPlayerInit);
      platform::ResizeMemory(psp, static_cast<uint16_t>(PlayerEndSegment() - psp));
      // The load reads into its own memory only: the card's DMA area, both halves, keeps
      // what was there.
      const platform::FarPtr dma_area = platform::MakeFar(platform::ImageEndSegment(), 0);
      const uint16_t dma_area_bytes = kDmaAreaParagraphs * 16;
      platform::FillFar(dma_area, 0xA5, dma_area_bytes);
      result = Player(kPlayerLoad, PlayerInput{.path = c.path});
      const uint8_t* area = platform::FarData(dma_area, dma_area_bytes);
      dma_area_kept = std::all_of(area, area + dma_area_bytes, [](uint8_t b) { return b == 0xA5; });
      // The module's block is the first that DOS hands out behind the shrunk program.
      block = static_cast<uint16_t>(PlayerEndSegment() + 1);
      // Every handle the player opened is closed again: the next one is the first free.
      const platform::DosResult h = platform::CreateFile("c:\\probe.tmp", 0);
      files_open_after = h.value;
      platform::CloseFile(h.value);
      started = Call(kPlayerStart, 1);
      Call(kPlayerStop);
      Call(kPlayerClose);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(started, c.result ? 1 : 0) << "start needs a loaded module";
    EXPECT_EQ(files_open_after, 5) << "the module file is closed";
    EXPECT_TRUE(dma_area_kept);
    if (result) {
      // Patterns, then samples, as the file holds them from the header's end on.
      const uint32_t header =
          c.file.size() > 1084 && std::memcmp(&c.file[1080], "0001", 4) == 0 ? 1084 : 600;
      const uint8_t* body = m_->memory() + block * 16u;
      EXPECT_EQ(std::memcmp(body, c.file.data() + header, c.file.size() - header), 0);
    }
  }
}

TEST_F(PlayerCommands, CloseFreesTheModuleMemoryAndHaltsTheCard) {
  Put("SONG.MOD", Module(true));
  uint16_t largest_before = 0, largest_after = 0, playing = 0, after_stop = 0;
  Run({kPro}, [&] {
    const uint16_t psp = platform::ProgramSegmentPrefix();
    Call(kPlayerInit);
    platform::ResizeMemory(psp, static_cast<uint16_t>(PlayerEndSegment() - psp));
    largest_before = platform::AllocateMemory(0xFFFF).largest;
    Player(kPlayerLoad, PlayerInput{.path = "c:\\song.mod"});
    Call(kPlayerStart, 1);
    platform::WaitMicroseconds(100000);
    playing = Call(kPlayerIsPlaying);
    Call(kPlayerStop);
    platform::WaitMicroseconds(100000);
    after_stop = Call(kPlayerIsPlaying);
    Call(kPlayerClose);
    largest_after = platform::AllocateMemory(0xFFFF).largest;
  });
  EXPECT_EQ(playing, 1);
  EXPECT_EQ(after_stop, 0);
  EXPECT_EQ(largest_after, largest_before);
  EXPECT_FALSE(m_->scheduler().IsScheduled(pc::EventSlot::kSoundCard0)) << "the DSP stands still";
}

// The Pro's mixer as the user left it: init sets the voice and master volumes, start the
// stereo output without its filter; close gives all three back.
TEST_F(PlayerCommands, CloseGivesTheProMixerBackWhatInitAndStartChanged) {
  struct Register {
    uint8_t index, users, playing, after_close;
  };
  std::array<Register, 3> registers = {
      {{0x04, 0x66, 0, 0}, {0x22, 0xAA, 0, 0}, {0x0E, 0x00, 0, 0}}};
  auto read = [](uint8_t index) {
    platform::Out8(0x224, index);
    return platform::In8(0x225);
  };
  Put("SONG.MOD", Module(true));
  Run({kPro}, [&] {
    for (const Register& r : registers) {
      platform::Out8(0x224, r.index);
      platform::Out8(0x225, r.users);
    }
    const uint16_t psp = platform::ProgramSegmentPrefix();
    Call(kPlayerInit);
    platform::ResizeMemory(psp, static_cast<uint16_t>(PlayerEndSegment() - psp));
    Player(kPlayerLoad, PlayerInput{.path = "c:\\song.mod"});
    Call(kPlayerStart, 1);
    platform::WaitMicroseconds(100000);
    for (Register& r : registers) r.playing = read(r.index);
    Call(kPlayerStop);
    Call(kPlayerClose);
    for (Register& r : registers) r.after_close = read(r.index);
  });
  for (const Register& r : registers) {
    SCOPED_TRACE(r.index);
    EXPECT_NE(r.playing, r.users) << "the player sets this register";
    EXPECT_EQ(r.after_close, r.users);
  }
}

TEST_F(PlayerCommands, TheBlasterStringIsFoundAndReadFieldByField) {
  struct Case {
    std::vector<std::string> environment;
    bool found;
    uint16_t port;
    uint8_t irq, dma;
  } cases[] = {
      {{"PATH=C:\\DOS", "BLASTER=A220 I5 D1 T4"}, true, 0x220, 5, 1},
      {{"BLASTER=A240 I10 D3 H5 P330 T6"}, true, 0x240, 10, 3},
      {{"BLASTER=a280 i7 d0 t3"}, true, 0x280, 7, 0},
      {{"BLASTER=A220 I8 I5 D1"}, true, 0x220, 5, 1},  // the last of a field counts
      {{"BLASTER=I7 D1 T3"}, false, 0, 0, 0},          // no port
      {{"BLASTER=A22C I7 D1 T3"}, false, 0, 0, 0},     // the DSP's write port, not a base
      {{"BLASTER=A0 I7 D1 T3"}, false, 0, 0, 0},       // the DMA controller's ports
      {{"BLASTER=A220 I1 D1 T3"}, false, 0, 0, 0},     // line 1 is the keyboard's
      {{"BLASTER=A220 I8 D1 T3"}, false, 0, 0, 0},     // line 8 the clock's
      {{"BLASTER=A220 I13 D1 T3"}, false, 0, 0, 0},    // 13 the coprocessor's
      {{"BLASTER=A220 I14 D1 T3"}, false, 0, 0, 0},    // 14 the disk's
      {{"BLASTER=A220 I16 D1 T3"}, false, 0, 0, 0},    // no such line
      {{"BLASTER=A220 I7 D4 T3"}, false, 0, 0, 0},     // no 8-bit channel 4
      {{"XBLASTER=A220 I7 D1 T3"}, false, 0, 0, 0},    // another variable
      {{"PATH=BLASTER=A220 I7 D1"}, false, 0, 0, 0},   // inside another value
      {{}, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    bool found = false;
    player::BlasterSetting setting;
    Run({}, [&] {
      const uint16_t environment =
          platform::Peek16(platform::MakeFar(platform::ProgramSegmentPrefix(), 0x2C));
      uint16_t at = 0;
      for (const std::string& var : c.environment) {
        for (char ch : var)
          platform::Poke8(platform::MakeFar(environment, at++), static_cast<uint8_t>(ch));
        platform::Poke8(platform::MakeFar(environment, at++), 0);
      }
      platform::Poke8(platform::MakeFar(environment, at), 0);
      found = player::ReadBlasterSetting(environment, setting);
    });
    const std::string name = c.environment.empty() ? "(empty)" : c.environment.back();
    EXPECT_EQ(found, c.found) << name;
    if (c.found) {
      EXPECT_EQ(setting.port, c.port) << name;
      EXPECT_EQ(setting.irq, c.irq) << name;
      EXPECT_EQ(setting.dma, c.dma) << name;
    }
  }
}

}  // namespace
