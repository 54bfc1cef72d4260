// The Sound Blaster, the Sound Blaster Pro and the 8237 DMA controller, driven through their
// ports the way a player drives them; time is run on the machine's clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/chips/dma8237.h"
#include "pc/machine.h"
#include "pc/sound_cards.h"
#include "platform/image.h"
#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace {

using pc::Nanoseconds;
using pc::SoundCardKind;

constexpr Nanoseconds kUs = pc::kNsPerUs;
constexpr Nanoseconds kMs = pc::kNsPerMs;

// A board with one card, not booted: the program is absent and only the card's events run.
struct Board {
  explicit Board(SoundCardKind kind, uint16_t port = 0, uint8_t irq = 0) {
    pc::MachineProfile profile;
    if (port != 0xFFFF) profile.sound_cards.push_back({kind, port, irq, 0});
    m = std::make_unique<pc::Machine>(profile);
    environment = pc::AttachSoundCards(*m);
    m->set_interrupts_enabled(false);  // requests stay in the PIC for the test to see
  }

  uint8_t In(uint16_t port) { return m->In8(port); }
  void Out(uint16_t port, uint8_t v) { m->Out8(port, v); }

  bool ResetDsp(uint16_t base = 0x220) {
    Out(base + 6, 1);
    Out(base + 6, 0);
    return (In(base + 0xE) & 0x80) && In(base + 0xA) == 0xAA;
  }
  void Dsp(std::initializer_list<uint8_t> bytes, uint16_t base = 0x220) {
    for (uint8_t b : bytes) {
      EXPECT_EQ(In(base + 0xC) & 0x80, 0) << "DSP busy before " << int(b);
      Out(base + 0xC, b);
    }
  }
  uint8_t DspRead(uint16_t base = 0x220) {
    EXPECT_NE(In(base + 0xE) & 0x80, 0);
    return In(base + 0xA);
  }
  void Mixer(uint8_t index, uint8_t value, uint16_t base = 0x220) {
    Out(base + 4, index);
    Out(base + 5, value);
  }
  // Channel 1 as a player programs it: mask, flip-flop, mode, address, page, count, unmask.
  void ProgramDma(uint32_t linear, uint16_t bytes, uint8_t mode = 0x59) {
    Out(0x0A, 0x05);
    Out(0x0C, 0);
    Out(0x0B, mode);
    Out(0x02, static_cast<uint8_t>(linear));
    Out(0x02, static_cast<uint8_t>(linear >> 8));
    Out(0x83, static_cast<uint8_t>(linear >> 16));
    Out(0x03, static_cast<uint8_t>(bytes - 1));
    Out(0x03, static_cast<uint8_t>((bytes - 1) >> 8));
    Out(0x0A, 0x01);
  }
  void Fill(uint32_t linear, uint32_t bytes, uint8_t value) {
    for (uint32_t i = 0; i < bytes; ++i) m->Write8(linear + i, value);
  }
  bool Requested(uint8_t irq) const { return (m->pic().master().irr >> irq) & 1; }
  // Takes the request as the processor would, and ends it.
  void Service() {
    m->pic().Acknowledge();
    Out(0x20, 0x20);
  }
  std::vector<int16_t> Audio() {
    std::vector<int16_t> out;
    m->TakeAudio(&out);
    return out;
  }

  std::unique_ptr<pc::Machine> m;
  std::string environment;
};

TEST(SoundCards, EachCardIsAnnouncedInTheEnvironmentWithItsPortAndLine) {
  struct Case {
    SoundCardKind kind;
    uint16_t port;
    uint8_t irq;
    std::string expected;
  } cases[] = {
      {SoundCardKind::kSoundBlaster, 0, 0, std::string("BLASTER=A220 I7 D1 T3") + '\0'},
      {SoundCardKind::kSoundBlasterPro, 0, 0, std::string("BLASTER=A220 I7 D1 T4") + '\0'},
      {SoundCardKind::kSoundBlasterPro, 0x240, 5, std::string("BLASTER=A240 I5 D1 T4") + '\0'},
      {SoundCardKind::kSoundBlaster, 0xFFFF, 0, ""},  // no card
  };
  for (const Case& c : cases) {
    Board board(c.kind, c.port, c.irq);
    EXPECT_EQ(board.environment, c.expected);
  }
}

TEST(SoundBlasterDsp, ResetAnswersAAhAndTheVersionTellsTheCardKind) {
  struct Case {
    SoundCardKind kind;
    uint16_t port;
    uint8_t major, minor;
  } cases[] = {
      {SoundCardKind::kSoundBlaster, 0x220, 2, 1},
      {SoundCardKind::kSoundBlasterPro, 0x220, 3, 2},
      {SoundCardKind::kSoundBlasterPro, 0x240, 3, 2},
  };
  for (const Case& c : cases) {
    Board board(c.kind, c.port);
    EXPECT_EQ(board.In(c.port + 0xE) & 0x80, 0) << "nothing to read before the reset";
    ASSERT_TRUE(board.ResetDsp(c.port));
    EXPECT_EQ(board.In(c.port + 0xE) & 0x80, 0) << "the AAh was the only byte";
    board.Dsp({0xE1}, c.port);
    EXPECT_EQ(board.DspRead(c.port), c.major);
    EXPECT_EQ(board.DspRead(c.port), c.minor);
    board.Dsp({0xE0, 0x5A}, c.port);
    EXPECT_EQ(board.DspRead(c.port), 0xA5);
    if (c.port != 0x220) {
      EXPECT_FALSE(board.ResetDsp(0x220)) << "nothing answers at 220h";
    }
  }
}

TEST(SoundBlasterDsp, SpeakerStateAndTheProMixerReadBack) {
  Board board(SoundCardKind::kSoundBlasterPro);
  ASSERT_TRUE(board.ResetDsp());
  board.Dsp({0xD8});
  EXPECT_EQ(board.DspRead(), 0x00) << "the speaker is off after a reset";
  board.Dsp({0xD1, 0xD8});
  EXPECT_EQ(board.DspRead(), 0xFF);
  board.Mixer(0x22, 0xEE);
  board.Out(0x224, 0x22);
  EXPECT_EQ(board.In(0x225), 0xEE);
  board.Mixer(0x00, 0x00);  // mixer reset
  board.Out(0x224, 0x22);
  EXPECT_NE(board.In(0x225), 0xEE);

  Board plain(SoundCardKind::kSoundBlaster);
  plain.Mixer(0x22, 0xEE);
  plain.Out(0x224, 0x22);
  EXPECT_EQ(plain.In(0x225), 0xFF) << "the Sound Blaster has no mixer";
}

// The controller alone on a bare board, its transfer side driven as a card drives it.
struct DmaBoard {
  DmaBoard() : m(std::make_unique<pc::Machine>(pc::MachineProfile{})), dma(*m) {
    m->AttachDevice(&dma, 0x00, 0x10);
    m->AttachDevice(&dma, 0x81, 3);
    m->AttachDevice(&dma, 0x87, 1);
  }
  void Program(uint8_t ch, uint8_t mode, uint32_t linear, uint16_t bytes) {
    const uint16_t page_ports[4] = {0x87, 0x83, 0x81, 0x82};
    m->Out8(0x0A, static_cast<uint8_t>(0x04 | ch));
    m->Out8(0x0C, 0);
    m->Out8(0x0B, static_cast<uint8_t>(mode | ch));
    m->Out8(ch * 2, static_cast<uint8_t>(linear));
    m->Out8(ch * 2, static_cast<uint8_t>(linear >> 8));
    m->Out8(page_ports[ch], static_cast<uint8_t>(linear >> 16));
    m->Out8(ch * 2 + 1, static_cast<uint8_t>(bytes - 1));
    m->Out8(ch * 2 + 1, static_cast<uint8_t>((bytes - 1) >> 8));
    m->Out8(0x0A, ch);
  }
  std::unique_ptr<pc::Machine> m;
  pc::Dma8237 dma;
};

TEST(Dma8237, AddressCountAndPageOfEachChannelGoThroughTheFlipFlop) {
  const uint16_t page_ports[4] = {0x87, 0x83, 0x81, 0x82};
  DmaBoard board;
  for (uint8_t ch = 0; ch < 4; ++ch) {
    const uint32_t linear = 0x30000u + ch * 0x1000u + 0x123;
    board.Program(ch, 0x58, linear, 0x235);
    board.m->Out8(0x0C, 0);
    EXPECT_EQ(board.m->In8(ch * 2) | (board.m->In8(ch * 2) << 8), linear & 0xFFFF) << int(ch);
    EXPECT_EQ(board.m->In8(ch * 2 + 1) | (board.m->In8(ch * 2 + 1) << 8), 0x0234) << int(ch);
    EXPECT_EQ(board.m->In8(page_ports[ch]), 0x03) << int(ch);
    // The page register decides the 64 KiB page that the channel reads.
    board.m->Write8(linear, static_cast<uint8_t>(0xA0 + ch));
    uint8_t got = 0;
    ASSERT_TRUE(board.dma.Fetch(ch, &got));
    EXPECT_EQ(got, 0xA0 + ch);
  }
}

TEST(Dma8237, TerminalCountReloadsOrMasksAndTheAddressStaysInItsPage) {
  struct Case {
    const char* name;
    uint8_t mode;
    uint32_t linear;
    uint16_t bytes;
    std::vector<int> expected;  // the low address byte of each fetch, -1 = none
    bool tc_status;
  } cases[] = {
      {"auto-init starts over", 0x58, 0x12340, 3, {0x40, 0x41, 0x42, 0x40, 0x41}, true},
      {"single cycle masks itself", 0x48, 0x12340, 3, {0x40, 0x41, 0x42, -1, -1}, true},
      {"no carry into the page", 0x58, 0x1FFFE, 4, {0xFE, 0xFF, 0x00, 0x01, 0xFE}, true},
      {"recording moves nothing here", 0x44, 0x12340, 3, {-1, -1, -1, -1, -1}, false},
  };
  for (const Case& c : cases) {
    DmaBoard board;
    // Each byte holds the low byte of its address; the page's first bytes are marked apart
    // from the next page's, so a carry into the page would show.
    for (uint32_t a = 0x10000; a < 0x20010; ++a) board.m->Write8(a, static_cast<uint8_t>(a));
    for (uint32_t a = 0x20000; a < 0x20010; ++a) board.m->Write8(a, 0xEE);
    board.Program(1, c.mode, c.linear, c.bytes);
    board.m->In8(0x08);  // status cleared
    for (size_t i = 0; i < c.expected.size(); ++i) {
      uint8_t got = 0;
      const bool ok = board.dma.Fetch(1, &got);
      EXPECT_EQ(ok ? int(got) : -1, c.expected[i]) << c.name << ", fetch " << i;
    }
    EXPECT_EQ((board.m->In8(0x08) & 0x02) != 0, c.tc_status) << c.name;
  }
}

TEST(Dma8237, MaskRegistersStopAndStartTheChannel) {
  DmaBoard board;
  board.Program(1, 0x58, 0x20000, 16);
  uint8_t got;
  EXPECT_TRUE(board.dma.Fetch(1, &got));
  board.m->Out8(0x0A, 0x05);
  EXPECT_FALSE(board.dma.Fetch(1, &got)) << "single mask set";
  board.m->Out8(0x0E, 0);
  EXPECT_TRUE(board.dma.Fetch(1, &got)) << "all masks cleared";
  board.m->Out8(0x0F, 0x02);
  EXPECT_FALSE(board.dma.Fetch(1, &got)) << "mask bits written whole";
  board.m->Out8(0x0E, 0);
  board.m->Out8(0x0D, 0);
  EXPECT_FALSE(board.dma.Fetch(1, &got)) << "master clear masks every channel";
}

// Block ends at the programmed rate: time constant 206 is one transfer every 50 us.
TEST(SoundBlasterPlayback, BlockEndsRaiseTheLineAtTheProgrammedRate) {
  struct Case {
    const char* name;
    std::vector<uint8_t> start;       // after the time constant
    std::vector<Nanoseconds> irq_at;  // each block end, from the start
    bool playing_after;
  } cases[] = {
      {"auto-init, 100-byte blocks", {0x48, 99, 0, 0x1C}, {5 * kMs, 10 * kMs, 15 * kMs}, true},
      {"single cycle: one block", {0x14, 199, 0}, {10 * kMs}, false},
      {"a new size waits for the block end",
       {0x48, 99, 0, 0x1C, 0x48, 199, 0},
       {5 * kMs, 15 * kMs, 25 * kMs},
       true},
      {"exit auto-init ends after the block", {0x48, 99, 0, 0x1C, 0xDA}, {5 * kMs}, false},
  };
  for (const Case& c : cases) {
    Board board(SoundCardKind::kSoundBlaster);
    ASSERT_TRUE(board.ResetDsp());
    board.ProgramDma(0x20000, 4096);
    board.Dsp({0x40, 206});
    const Nanoseconds t0 = board.m->now();
    for (uint8_t b : c.start) board.Dsp({b});
    for (Nanoseconds at : c.irq_at) {
      board.m->RunUntil(t0 + at - 1);
      EXPECT_FALSE(board.Requested(7)) << c.name << ", just before " << at;
      board.m->RunUntil(t0 + at);
      EXPECT_TRUE(board.Requested(7)) << c.name << ", at " << at;
      board.In(0x22E);  // acknowledge at the card
      board.m->Out8(0x21, 0x38);
      board.Service();
    }
    board.m->RunUntil(t0 + 40 * kMs);
    EXPECT_EQ(board.Requested(7), c.playing_after) << c.name << ": a further block end";
  }
}

TEST(SoundBlasterPlayback, AMaskedLineStaysPendingAndTheCardWaitsForItsAcknowledge) {
  Board board(SoundCardKind::kSoundBlaster, 0x220, 5);
  ASSERT_TRUE(board.ResetDsp());
  board.ProgramDma(0x20000, 4096);
  board.Dsp({0x40, 206, 0x48, 99, 0, 0x1C});
  EXPECT_NE(board.In(0x21) & 0x20, 0) << "line 5 starts masked";
  board.m->RunUntil(board.m->now() + 12 * kMs);
  EXPECT_TRUE(board.Requested(5));
  EXPECT_EQ(board.m->pic().PendingVector(), -1) << "masked: no interrupt";
  board.Out(0x21, 0xB8 & ~0x20);
  EXPECT_EQ(board.m->pic().PendingVector(), 0x0D) << "unmasked: the request is still there";
  board.Service();

  // No acknowledge at the card: its line stays up, so the next block end is no new edge.
  board.m->RunUntil(board.m->now() + 5 * kMs);
  EXPECT_FALSE(board.Requested(5));
  board.In(0x22E);
  board.m->RunUntil(board.m->now() + 5 * kMs);
  EXPECT_TRUE(board.Requested(5));
}

// Output frames between `from` and `to` (seconds into the stream), averaged per channel.
struct Level {
  double left = 0, right = 0;
};
Level Average(const std::vector<int16_t>& audio, double from, double to) {
  const size_t a = static_cast<size_t>(from * pc::kAudioRateHz),
               b = static_cast<size_t>(to * pc::kAudioRateHz);
  Level l;
  for (size_t f = a; f < b; ++f) {
    l.left += audio[2 * f];
    l.right += audio[2 * f + 1];
  }
  l.left /= double(b - a);
  l.right /= double(b - a);
  return l;
}

TEST(SoundBlasterPlayback, MonoBytesReachBothSidesOnlyWithTheSpeakerOn) {
  for (bool speaker : {false, true}) {
    Board board(SoundCardKind::kSoundBlaster);
    ASSERT_TRUE(board.ResetDsp());
    board.Fill(0x20000, 4096, 0xC0);
    board.ProgramDma(0x20000, 4096);
    if (speaker) board.Dsp({0xD1});
    board.Dsp({0x40, 206, 0x48, 0xFF, 0x0F, 0x1C});
    board.m->RunUntil(100 * kMs);
    const Level l = Average(board.Audio(), 0.01, 0.09);
    EXPECT_NEAR(l.left, speaker ? 0x40 * 256 : 0, 1) << speaker;
    EXPECT_NEAR(l.right, l.left, 1);
  }
}

TEST(SoundBlasterPlayback, TheProPlaysInterleavedStereoAtHighSpeed) {
  Board board(SoundCardKind::kSoundBlasterPro);
  ASSERT_TRUE(board.ResetDsp());
  for (uint32_t i = 0; i < 4096; i += 2) {
    board.m->Write8(0x20000 + i, 0xC0);      // left
    board.m->Write8(0x20000 + i + 1, 0x60);  // right
  }
  board.ProgramDma(0x20000, 4096);
  board.Mixer(0x22, 0xFF);
  board.Mixer(0x04, 0xFF);
  board.Mixer(0x0E, 0x02);
  board.Dsp({0xD1, 0x40, 231, 0x48, 0xFF, 0x07, 0x90});  // 40,000 transfers a second
  EXPECT_NE(board.In(0x22C) & 0x80, 0) << "high speed: the DSP takes no command";
  board.Out(0x22C, 0xD3);  // ignored: the speaker stays on

  board.m->RunUntil(board.m->now() + 200 * kMs);
  EXPECT_TRUE(board.Requested(7)) << "2048 transfers of 25 us: a block end at 51 ms";
  const Level full = Average(board.Audio(), 0.01, 0.19);
  EXPECT_NEAR(full.left, 0x40 * 256, 1);
  EXPECT_NEAR(full.right, -0x20 * 256, 1);

  // The mixer's master volume scales what follows; a reset ends high speed.
  board.Mixer(0x22, 0x99);
  board.m->RunUntil(board.m->now() + 100 * kMs);
  const Level quieter = Average(board.Audio(), 0.01, 0.09);
  EXPECT_LT(quieter.left, full.left / 2);
  EXPECT_GT(quieter.left, 0);
  ASSERT_TRUE(board.ResetDsp());
  EXPECT_EQ(board.In(0x22C) & 0x80, 0);
}

// The Pro's player chains high-speed single-cycle blocks, each started by the interrupt of the
// one before. Started at once, the blocks sound as one auto-init run: the DAC moves on from
// the last frames of the block before. Started 10 ms late (441 output frames, 200 card frames:
// the same phase), the DAC holds the first block's last frame meanwhile instead of falling
// silent, and then the stream goes on as it would have, 10 ms later.
TEST(SoundBlasterPlayback, AProBlockStartedAfterTheOneBeforeGoesOnFromItsLastFrame) {
  constexpr uint16_t kTransfers = 800;  // 400 stereo frames: 20 ms at 40,000 transfers
  constexpr Nanoseconds kBlock = kTransfers * 25 * kUs;
  constexpr uint8_t kLow = (kTransfers - 1) & 0xFF, kHigh = (kTransfers - 1) >> 8;
  auto play = [&](bool chained, Nanoseconds late, Nanoseconds* start) {
    Board board(SoundCardKind::kSoundBlasterPro);
    EXPECT_TRUE(board.ResetDsp());
    for (uint32_t i = 0; i < 2 * kTransfers; ++i)
      board.m->Write8(0x20000 + i, static_cast<uint8_t>(i * 7 + (i & 1) * 100));
    board.ProgramDma(0x20000, 2 * kTransfers);
    board.Mixer(0x0E, 0x02);
    board.Dsp({0xD1, 0x40, 231, 0x48, kLow, kHigh, static_cast<uint8_t>(chained ? 0x91 : 0x90)});
    *start = board.m->now();
    board.m->RunUntil(*start + kBlock + late);
    EXPECT_TRUE(board.Requested(7));
    if (chained) {
      board.Service();
      board.In(0x22E);
      board.Dsp({0x48, kLow, kHigh, 0x91});
    }
    board.m->RunUntil(*start + 2 * kBlock + late);
    return board.Audio();
  };
  Nanoseconds start = 0;
  const std::vector<int16_t> run = play(false, 0, &start);
  const std::vector<int16_t> at_once = play(true, 0, &start);
  const std::vector<int16_t> late = play(true, 10 * kMs, &start);
  const size_t block_end = 2 * ((start + kBlock) * pc::kAudioRateHz / pc::kNsPerSecond);
  const size_t gap = 2 * 441;
  ASSERT_GT(run.size(), block_end + 2 * 441);
  EXPECT_EQ(at_once, run);

  ASSERT_EQ(late.size(), run.size() + gap);
  EXPECT_TRUE(std::equal(run.begin(), run.begin() + block_end, late.begin()));
  const int16_t held_left = late[block_end + 2], held_right = late[block_end + 3];
  EXPECT_NE(held_left, 0);
  for (size_t i = block_end + 2; i < block_end + gap; i += 2) {
    ASSERT_EQ(late[i], held_left) << i;
    ASSERT_EQ(late[i + 1], held_right) << i;
  }
  EXPECT_TRUE(
      std::equal(run.begin() + block_end + 2, run.end(), late.begin() + block_end + gap + 2));
}

// A 100 Hz square wave at 20,000 bytes a second comes out at 100 Hz at 44.1 kHz.
TEST(SoundBlasterPlayback, ThePitchFollowsTheTimeConstant) {
  Board board(SoundCardKind::kSoundBlaster);
  ASSERT_TRUE(board.ResetDsp());
  for (uint32_t i = 0; i < 4000; ++i) board.m->Write8(0x20000 + i, (i / 100) % 2 ? 0x40 : 0xC0);
  board.ProgramDma(0x20000, 4000);
  board.Dsp({0xD1, 0x40, 206, 0x48, 0x9F, 0x0F, 0x1C});
  board.m->RunUntil(1010 * kMs);
  const std::vector<int16_t> audio = board.Audio();
  int rising = 0;
  for (size_t f = 441; f < 441 + pc::kAudioRateHz; ++f)
    rising += audio[2 * (f - 1)] < 0 && audio[2 * f] >= 0;
  EXPECT_EQ(rising, 100);
}

// The card reads each byte when it plays it: a byte written after the playback started, but
// before its time, is heard.
TEST(SoundBlasterPlayback, BytesAreFetchedNoEarlierThanTheyPlay) {
  Board board(SoundCardKind::kSoundBlaster);
  ASSERT_TRUE(board.ResetDsp());
  board.Fill(0x20000, 1000, 0x80);
  board.ProgramDma(0x20000, 1000);
  board.Dsp({0xD1, 0x40, 206, 0x48, 0xE7, 0x03, 0x1C});  // one 1000-byte block: 50 ms
  board.m->RunUntil(10 * kMs);
  std::vector<int16_t> audio = board.Audio();  // the stream is rendered up to 10 ms
  board.Fill(0x20000 + 400, 600, 0xFF);        // bytes due from 20 ms on
  board.m->RunUntil(50 * kMs);
  const std::vector<int16_t> rest = board.Audio();
  audio.insert(audio.end(), rest.begin(), rest.end());
  EXPECT_NEAR(Average(audio, 0.001, 0.019).left, 0, 1);
  EXPECT_NEAR(Average(audio, 0.021, 0.049).left, 0x7F * 256, 1);
}

// And no later: a program's write lands after every byte played before it. The ring is
// overwritten at 20 ms through the program's memory operations, between two of the card's
// port accesses; the 400 bytes played by then keep their old value.
TEST(SoundBlasterPlayback, BytesPlayedBeforeAProgramsWriteAreNotChangedByIt) {
  const test_support::TempDir temp("qvx-late-write");
  for (int how = 0; how < 3; ++how) {  // FillFar, CopyToFar, a write through FarData
    pc::MachineProfile profile;
    profile.drive_c = temp.path();
    profile.sound_cards.push_back({SoundCardKind::kSoundBlaster, 0, 0, 0});
    pc::Machine m(profile);
    pc::AttachSoundCards(m);
    static std::function<void()> body;
    static Nanoseconds started_ns;
    body = [how, &m] {
      const platform::FarPtr ring = platform::MakeFar(0x2000, 0);
      platform::FillFar(ring, 0x80, 1000);
      platform::Out8(0x226, 1);
      platform::Out8(0x226, 0);
      platform::In8(0x22A);
      // Channel 1: mask, flip-flop, mode, address 20000h, page, count 1000, unmask.
      const uint16_t ports[] = {0x0A, 0x0C, 0x0B, 0x02, 0x02, 0x83, 0x03, 0x03, 0x0A};
      const uint8_t values[] = {0x05, 0, 0x59, 0x00, 0x00, 0x02, 0xE7, 0x03, 0x01};
      for (int i = 0; i < 9; ++i) platform::Out8(ports[i], values[i]);
      for (uint8_t b : {0xD1, 0x40, 206, 0x48, 0xE7, 0x03, 0x1C}) platform::Out8(0x22C, b);
      started_ns = m.now();
      platform::WaitMicroseconds(20000);  // one 1000-byte block of 50 ms: 400 bytes played
      static uint8_t loud[1000];
      std::memset(loud, 0xFF, sizeof loud);
      if (how == 0) platform::FillFar(ring, 0xFF, 1000);
      if (how == 1) platform::CopyToFar(ring, loud, 1000);
      if (how == 2) std::memset(platform::FarData(ring, 1000), 0xFF, 1000);
      platform::WaitMicroseconds(30000);
      platform::Terminate(0);
    };
    const platform::ProgramImage image{
        .name = "LATE", .image_paragraphs = 0x100, .max_alloc_paragraphs = 0xFFFF, .entry = [] {
          body();
        }};
    ASSERT_TRUE(m.Boot(image)) << m.boot_error();
    m.RunUntil(m.now() + 500 * kMs);
    ASSERT_TRUE(m.program_ended());
    std::vector<int16_t> audio;
    m.TakeAudio(&audio);
    const double t0 = double(started_ns) / double(pc::kNsPerSecond);
    EXPECT_NEAR(Average(audio, t0 + 0.001, t0 + 0.019).left, 0, 1) << how;
    EXPECT_NEAR(Average(audio, t0 + 0.021, t0 + 0.049).left, 0x7F * 256, 1) << how;
  }
}

}  // namespace
