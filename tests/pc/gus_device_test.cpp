// The UltraSound's GF1, driven through its ports the way a player drives it; time runs on the
// machine's clock and the card's output is read from the machine's sound stream.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "pc/chips/gus.h"
#include "pc/machine.h"

namespace {

using pc::Gus;
using pc::Nanoseconds;

constexpr Nanoseconds kUs = pc::kNsPerUs;
constexpr Nanoseconds kMs = pc::kNsPerMs;
constexpr uint16_t kBase = 0x240;
constexpr uint16_t kSelect = kBase + 0x103;
constexpr uint16_t kData = kBase + 0x104;
constexpr uint16_t kDataHigh = kBase + 0x105;

// A board with the card at 240h on line 11, not booted: only the card's events run, and
// requests stay in the PIC for the test to see unless a test enables interrupts.
struct Board {
  explicit Board(uint8_t line = 11) : irq(line) {
    m = std::make_unique<pc::Machine>(pc::MachineProfile{});
    Gus::Wiring wiring;
    wiring.irq = irq;
    wiring.slot = pc::EventSlot::kSoundCard0;
    gus = std::make_unique<Gus>(*m, wiring);
    m->AttachDevice(gus.get(), kBase, 0x10);
    m->AttachDevice(gus.get(), kBase + 0x100, 0x08);
    m->AttachEvent(wiring.slot, gus.get());
    m->AddAudioSource(gus.get());
    m->set_interrupts_enabled(false);
    // Line 11 open at the slave, as a player leaves it, so that Acknowledge takes it.
    m->Out8(0xA1, static_cast<uint8_t>(m->pic().slave().imr & ~0x08));
  }

  void Out(uint16_t port, uint8_t v) { m->Out8(port, v); }
  uint8_t In(uint16_t port) { return m->In8(port); }
  void Reg8(uint8_t reg, uint8_t v) {
    Out(kSelect, reg);
    Out(kDataHigh, v);
  }
  void Reg16(uint8_t reg, uint16_t v) {
    Out(kSelect, reg);
    m->Out16(kData, v);
  }
  uint8_t Read8(uint8_t reg) {
    Out(kSelect, reg);
    return In(kDataHigh);
  }
  uint16_t Read16(uint8_t reg) {
    Out(kSelect, reg);
    return m->In16(kData);
  }
  // Reset, then out of reset with the DAC and IRQs on; the IRQ latch set to the board's line
  // (`latch`, or the code of `irq` when 0xFF); line out and the latches on.
  void Start(uint8_t voices = 14, uint8_t latch = 0xFF) {
    static constexpr uint8_t kCodes[16] = {0, 0, 1, 3, 0, 2, 0, 4, 0, 1, 0, 5, 6, 0, 0, 7};
    Reg8(0x4C, 0x00);
    Reg8(0x4C, 0x01);
    Reg8(0x0E, static_cast<uint8_t>(0xC0 | (voices - 1)));
    Out(kBase, 0x49);
    Out(kBase + 0x0B, latch == 0xFF ? kCodes[irq & 15] : latch);
    Out(kBase, 0x09);
    Reg8(0x4C, 0x07);
  }
  uint8_t irq = 11;
  void Poke(uint32_t address, uint8_t v) {
    Reg16(0x43, static_cast<uint16_t>(address));
    Reg8(0x44, static_cast<uint8_t>(address >> 16));
    Out(kBase + 0x107, v);
  }
  uint8_t Peek(uint32_t address) {
    Reg16(0x43, static_cast<uint16_t>(address));
    Reg8(0x44, static_cast<uint8_t>(address >> 16));
    return In(kBase + 0x107);
  }
  // A 20.9 address into a high/low register pair.
  void Address(uint8_t high_reg, uint32_t address, uint32_t fraction = 0) {
    const uint32_t fixed = (address << 9) | fraction;
    Reg16(high_reg, static_cast<uint16_t>(fixed >> 16));
    Reg16(static_cast<uint8_t>(high_reg + 1), static_cast<uint16_t>(fixed));
  }
  uint32_t CurrentAddress() {  // 20.9
    return (uint32_t{Read16(0x8A)} & 0x1FFF) << 16 | Read16(0x8B);
  }
  // Output frames of the machine's stream made by time t.
  static uint64_t StreamFrames(Nanoseconds t) { return t * pc::kAudioRateHz / pc::kNsPerSecond; }
  // Runs until the stream holds `n` more frames than now.
  void RunFrames(uint64_t n) {
    const uint64_t target = StreamFrames(m->now()) + n;
    m->RunUntil((target * pc::kNsPerSecond + pc::kAudioRateHz - 1) / pc::kAudioRateHz);
  }
  bool Requested() const { return (m->pic().slave().irr >> 3) & 1; }
  std::vector<int16_t> Audio() {
    std::vector<int16_t> out;
    m->TakeAudio(&out);
    return out;
  }

  std::unique_ptr<pc::Machine> m;
  std::unique_ptr<Gus> gus;
};

TEST(GusDram, PokedBytesReadBackAtTheirOwnAddressOverTheWholeMegabyte) {
  Board board;
  board.Start();
  // Addresses that differ only in bits 16..19 or only in the low byte: each keeps its own.
  const uint32_t addresses[] = {0x00000, 0x00001, 0x10000, 0x20000,
                                0x80000, 0xF0000, 0xFFFFF, 0x12345};
  for (size_t i = 0; i < std::size(addresses); ++i)
    board.Poke(addresses[i], static_cast<uint8_t>(0xA0 + i));
  for (size_t i = 0; i < std::size(addresses); ++i) {
    EXPECT_EQ(board.Peek(addresses[i]), 0xA0 + i) << std::hex << addresses[i];
  }
}

TEST(GusDram, AResetKeepsTheDramButHoldsTheRegisters) {
  Board board;
  board.Start();
  board.Poke(0x1234, 0x5A);
  board.Reg8(0x4C, 0x00);
  board.Reg8(0x0C, 0x03);  // ignored while in reset
  board.Reg8(0x4C, 0x01);
  EXPECT_EQ(board.Peek(0x1234), 0x5A);
  EXPECT_EQ(board.Read8(0x8C), 0x07) << "pan written during the reset was taken";
}

// The card raises its interrupt on the line that its IRQ latch selects, and on none before
// the latch is set; the DMA latch picks the channel. The board's wiring plays no part.
TEST(GusLatches, TheIrqLatchPicksTheLineAndNoneIsRaisedBeforeItIsSet) {
  const struct {
    uint8_t code;
    uint8_t line;  // 0: none
    uint8_t dma_code;
    uint8_t channel;
  } kCases[] = {
      {0, 0, 0, Gus::kNoDma},
      {1, 9, 1, 1},
      {2, 5, 2, 3},
      {3, 3, 3, 5},
      {4, 7, 4, 6},
      {5, 11, 5, 7},
      {6, 12, 6, Gus::kNoDma},
      {7, 15, 7, Gus::kNoDma},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "latch code " << int(c.code));
    Board board;
    EXPECT_EQ(board.gus->line(), 0) << "a line before the latch was written";
    EXPECT_EQ(board.gus->dma_channel(), Gus::kNoDma);
    board.Start(14, c.code);
    board.Out(kBase, 0x09);
    board.Out(kBase + 0x0B, c.dma_code);
    EXPECT_EQ(board.gus->line(), c.line);
    EXPECT_EQ(board.gus->dma_channel(), c.channel);
    board.m->Out8(0x21, 0x00);  // every line open at both controllers
    board.m->Out8(0xA1, 0x00);
    board.Reg8(0x46, 0xFF);  // timer 1, one 80 us step
    board.Reg8(0x45, 0x04);
    board.Out(kBase + 0x8, 0x04);
    board.Out(kBase + 0x9, 0x01);
    board.m->RunUntil(board.m->now() + 200 * kUs);
    const uint16_t requested =
        static_cast<uint16_t>(board.m->pic().master().irr | board.m->pic().slave().irr << 8);
    EXPECT_EQ(requested & ~0x0004, c.line ? 1u << c.line : 0u) << std::hex << requested;
  }
}

// Timer 1 counts in 80 us steps, timer 2 in 320 us steps, from the count to 256.
TEST(GusTimers, EachTimerRaisesLine11AfterItsPeriodAndAgainOnceAcknowledged) {
  struct Case {
    int timer;  // 1 or 2
    uint8_t count;
    Nanoseconds period;
  } cases[] = {
      {1, 0x06, 250 * 80 * kUs},  // 20 ms: 50 ticks a second
      {1, 0x00, 256 * 80 * kUs}, {1, 0xFF, 80 * kUs},
      {2, 0xC2, 62 * 320 * kUs}, {2, 0x00, 256 * 320 * kUs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "timer " << c.timer << " count " << int(c.count));
    Board board;
    board.Start();
    const uint8_t enable = c.timer == 1 ? 0x04 : 0x08;
    board.Reg8(c.timer == 1 ? 0x46 : 0x47, c.count);
    board.Reg8(0x45, enable);
    const Nanoseconds t0 = board.m->now();
    board.Out(kBase + 0x8, 0x04);
    board.Out(kBase + 0x9, c.timer == 1 ? 0x01 : 0x02);
    for (int k = 1; k <= 3; ++k) {
      board.m->RunUntil(t0 + k * c.period - 1);
      EXPECT_FALSE(board.Requested()) << "early, period " << k;
      board.m->RunUntil(t0 + k * c.period);
      ASSERT_TRUE(board.Requested()) << "period " << k;
      EXPECT_EQ(board.In(kBase + 0x6) & 0x0C, enable);
      EXPECT_EQ(board.In(kBase + 0x8) & 0xE0, c.timer == 1 ? 0xC0 : 0xA0);
      // The handler's acknowledge: the enable bit off and on again, then the PIC.
      board.m->pic().Acknowledge();
      board.Out(0xA0, 0x20);
      board.Out(0x20, 0x20);
      board.Reg8(0x45, 0x00);
      board.Reg8(0x45, enable);
      board.Out(kBase + 0x8, 0x04);
      board.Out(kBase + 0x9, 0x80);
      EXPECT_EQ(board.In(kBase + 0x6) & 0x0C, 0);
      EXPECT_EQ(board.In(kBase + 0x8), 0);
    }
  }
}

TEST(GusTimers, ANewCountIsTakenUpAtTheNextReloadAndAnUnacknowledgedIrqMakesNoNewEdge) {
  Board board;
  board.Start();
  board.Reg8(0x46, 0x06);
  board.Reg8(0x45, 0x04);
  board.Out(kBase + 0x8, 0x04);
  board.Out(kBase + 0x9, 0x01);
  board.m->RunUntil(10 * kMs);
  board.Reg8(0x46, 0x06 + 125);  // 125 steps: 10 ms, from the reload at 20 ms on
  board.m->RunUntil(20 * kMs);
  ASSERT_TRUE(board.Requested());
  board.m->pic().Acknowledge();
  board.Out(0xA0, 0x20);
  board.Out(0x20, 0x20);
  // Not acknowledged at the card: the line stays up through the next expiry.
  board.m->RunUntil(30 * kMs);
  EXPECT_FALSE(board.Requested());
  board.Reg8(0x45, 0x00);
  board.Reg8(0x45, 0x04);
  board.m->RunUntil(40 * kMs - 1);
  EXPECT_FALSE(board.Requested());
  board.m->RunUntil(40 * kMs);
  EXPECT_TRUE(board.Requested()) << "the 10 ms count runs from the reload at 30 ms";
}

TEST(GusTimers, NoRequestWithoutIrqEnableLatchesOrMasterEnable) {
  struct Case {
    const char* what;
    uint8_t timer_control;
    uint8_t mix_control;
    uint8_t reset;
  } cases[] = {
      {"timer IRQ off", 0x00, 0x09, 0x07},
      {"latches off", 0x04, 0x01, 0x07},
      {"GF1 IRQs off", 0x04, 0x09, 0x03},
  };
  for (const Case& c : cases) {
    Board board;
    board.Start();
    board.Out(kBase, c.mix_control);
    board.Reg8(0x4C, c.reset);
    board.Reg8(0x46, 0xFF);
    board.Reg8(0x45, c.timer_control);
    board.Out(kBase + 0x8, 0x04);
    board.Out(kBase + 0x9, 0x01);
    board.m->RunUntil(1 * kMs);
    EXPECT_FALSE(board.Requested()) << c.what;
    EXPECT_NE(board.In(kBase + 0x8) & 0x40, 0) << c.what << ": the timer itself ran";
  }
}

// A 64-point square wave looped in DRAM: the voice's frequency control steps through it; the
// output's period in stream frames follows from the step and the card's rate.
struct SquareCase {
  uint16_t frequency;  // 01h
  uint8_t voices;      // active voices
  double cycles_per_second;
};

double MeasureCycles(const std::vector<int16_t>& audio, size_t skip_frames) {
  // Rising zero crossings of the left channel over the frames after `skip_frames`.
  int crossings = 0;
  size_t first = 0, last = 0;
  for (size_t f = skip_frames + 1; 2 * f < audio.size(); ++f) {
    if (audio[2 * (f - 1)] < 0 && audio[2 * f] >= 0) {
      if (crossings == 0) first = f;
      last = f;
      ++crossings;
    }
  }
  return crossings < 2 ? 0.0 : (crossings - 1) * double(pc::kAudioRateHz) / double(last - first);
}

void PlaySquare(Board& board, uint8_t voice, uint32_t base, uint16_t frequency, uint8_t pan) {
  for (uint32_t i = 0; i < 64; ++i) board.Poke(base + i, i < 32 ? 0x60 : 0xA0);
  board.Poke(base + 64, 0x60);  // the point after the loop end is the loop start's
  board.Out(kBase + 0x102, voice);
  board.Reg16(0x01, frequency);
  board.Address(0x02, base);
  board.Address(0x04, base + 64);
  board.Address(0x0A, base);
  board.Reg16(0x09, 0xF000);
  board.Reg8(0x0C, pan);
  board.Reg8(0x00, 0x08);  // loop, forwards, running
}

TEST(GusVoices, FrequencyControlAndActiveVoicesSetThePitchInTheStream) {
  const SquareCase cases[] = {
      {1024, 14, 44100.0 / 64},  // one point a frame at 44.1 kHz
      {2048, 14, 2 * 44100.0 / 64},
      {682, 14, 44100.0 * 341 / 512 / 64},  // bit 0 unused: 341/512 of a point
      {1024, 28, 22050.0 / 64},             // 28 voices: the card runs at 22,050 Hz
      {1024, 32, 617400.0 / 32 / 64},
  };
  for (const SquareCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "fc " << c.frequency << ", " << int(c.voices) << " voices");
    Board board;
    board.Start(c.voices);
    EXPECT_EQ(board.Read8(0x8E) & 0x1F, c.voices - 1);
    EXPECT_EQ(board.gus->output_rate_hz(), 617400u / c.voices);
    PlaySquare(board, 0, 0x1000, c.frequency, 0);
    board.Audio();
    board.m->RunUntil(board.m->now() + 1000 * kMs);
    const std::vector<int16_t> audio = board.Audio();
    EXPECT_NEAR(MeasureCycles(audio, 0), c.cycles_per_second, c.cycles_per_second * 0.002);
  }
}

TEST(GusVoices, ActiveVoiceCountSetsHowManyCardFramesASecondArePlayed) {
  for (uint8_t voices : {14, 20, 32}) {
    Board board;
    board.Start(voices);
    const uint64_t before = board.gus->frames_played();
    board.m->RunUntil(board.m->now() + 1000 * kMs);
    board.Audio();
    EXPECT_NEAR(double(board.gus->frames_played() - before), 617400.0 / voices, 2.0) << int(voices);
  }
}

// The card keeps its own clock across the machine's calls: however the stream is taken, in
// one piece or in many small ones at odd moments, each output frame falls at the same card
// position, so the samples and the card frames played are the same. A phase that drifted
// within a long piece, or jumped between pieces, would show here.
TEST(GusVoices, TheStreamIsTheSameHoweverManyPiecesItIsTakenIn) {
  for (uint8_t voices : {14, 19, 32}) {
    SCOPED_TRACE(testing::Message() << int(voices) << " voices");
    Board whole, pieces;
    for (Board* board : {&whole, &pieces}) {
      board->Start(voices);
      PlaySquare(*board, 0, 0x1000, 1000, 3);
      PlaySquare(*board, 5, 0x2000, 3001, 12);
    }
    const Nanoseconds end = whole.m->now() + 700 * kMs;
    whole.m->RunUntil(end);
    for (Nanoseconds t = pieces.m->now(); t < end; t += 37'813) {
      pieces.m->RunUntil(t);
      pieces.In(kBase + 0x006);  // a port read renders the stream up to now
    }
    pieces.m->RunUntil(end);
    EXPECT_EQ(whole.Audio(), pieces.Audio());
    EXPECT_EQ(whole.gus->frames_played(), pieces.gus->frames_played());
  }
}

// A call for no output frames makes no card frame, even at the card clock's epoch (here a new
// voice count): the voices stay where they are.
TEST(GusVoices, ACallForNoFramesMovesNoVoice) {
  Board asked, plain;
  for (Board* board : {&asked, &plain}) {
    board->Start();
    PlaySquare(*board, 0, 0x1000, 1024, 0);
    board->Reg8(0x0E, 0xC0 | 18);
  }
  const uint32_t before = asked.gus->voice(0).current;
  asked.gus->RenderAudio(nullptr, 0);
  EXPECT_EQ(asked.gus->voice(0).current, before);
  asked.RunFrames(10);
  plain.RunFrames(10);
  EXPECT_EQ(asked.CurrentAddress(), plain.CurrentAddress());
  EXPECT_EQ(asked.Audio(), plain.Audio());
}

TEST(GusVoices, AVoiceStopsAtItsEndUnlessItLoopsAndRaisesItsWaveIrqThere) {
  struct Case {
    const char* what;
    uint8_t control;
    uint64_t frames;
    uint32_t expected;  // 20.9, from the start
    bool stopped;
  } cases[] = {
      // 1.5 points a frame over 100 points: the end is passed in frame 67.
      {"one-shot, before the end", 0x00, 66, 99 << 9, false},
      {"one-shot, at the end", 0x00, 67, 100 << 9, true},
      {"one-shot, long after", 0x00, 500, 100 << 9, true},
      {"loop from 20, wrapped once", 0x08, 67, (20 << 9) + 256, false},
      {"loop, 200 frames", 0x08, 200, (20 << 9) + ((300 - 100) % 80) * 512, false},
  };
  for (const Case& c : cases) {
    Board board;
    board.Start();
    board.Reg8(0x00, 0x03);
    board.Reg16(0x01, 3 * 512);  // step 1.5 points
    board.Address(0x02, 0x4000 + 20);
    board.Address(0x04, 0x4000 + 100);
    board.Address(0x0A, 0x4000);
    board.Reg8(0x00, static_cast<uint8_t>(c.control | 0x20));
    board.RunFrames(c.frames);
    const uint32_t at = board.CurrentAddress() - (0x4000u << 9);
    EXPECT_EQ(at, c.expected) << c.what;
    EXPECT_EQ((board.Read8(0x80) & 0x01) != 0, c.stopped) << c.what;
    const bool passed_end = c.frames >= 67;
    EXPECT_EQ(board.Requested(), passed_end) << c.what;
    if (passed_end) {
      EXPECT_NE(board.In(kBase + 0x6) & 0x20, 0);
      EXPECT_EQ(board.Read8(0x8F), 0x40) << "voice 0, wave IRQ";
      EXPECT_EQ(board.In(kBase + 0x6) & 0x20, 0) << "the source read clears it";
    }
  }
}

TEST(GusVoices, InterpolatesBetweenPointsAndPansInSixteenSteps) {
  Board board;
  board.Start();
  // A slow ramp: points 0 and 64 apart (x256 on the 16-bit scale), a quarter point a frame.
  board.Poke(0x100, 0x00);
  board.Poke(0x101, 0x40);
  board.Reg16(0x01, 256);
  board.Address(0x02, 0x100);
  board.Address(0x04, 0x101);
  board.Address(0x0A, 0x100);
  board.Reg16(0x09, 0xF000);  // unity
  board.Reg8(0x0C, 0x00);     // hard left
  board.Audio();
  board.Reg8(0x00, 0x00);
  board.RunFrames(5);
  const std::vector<int16_t> audio = board.Audio();
  ASSERT_GE(audio.size(), 10u);
  // The stream runs one card frame behind; the voice's points at 0, 1/4, 2/4, 3/4 of the way.
  const int expected[] = {0, 0, 4096 / 2, 8192 / 2, 12288 / 2};
  for (int f = 0; f < 5; ++f) {
    EXPECT_EQ(audio[2 * f], expected[f]) << "frame " << f;
    EXPECT_EQ(audio[2 * f + 1], 0) << "frame " << f << ": nothing on the right";
  }
  // Pan 15: all on the right; pan 7: both sides, the left a little louder.
  for (uint8_t pan : {15, 7}) {
    board.Address(0x0A, 0x100, 256);
    board.Reg16(0x01, 0);
    board.Reg8(0x0C, pan);
    board.Reg8(0x00, 0x00);  // it had stopped at its end
    board.Audio();
    board.RunFrames(4);
    const std::vector<int16_t> a = board.Audio();
    const int left = a[a.size() - 2], right = a[a.size() - 1];
    if (pan == 15) {
      EXPECT_EQ(left, 0);
      EXPECT_EQ(right, 8192 / 2);
    } else {
      EXPECT_GT(left, right);
      EXPECT_GT(right, 8192 / 2 * 6 / 10);
    }
  }
}

// Ramps step the 12-bit volume by bits 5..0 of 06h once every 1, 8, 64 or 512 frames, until
// they reach the end (upwards) or the start (downwards) of 07h/08h.
TEST(GusVolume, RampsReachTheirTargetInTheExpectedNumberOfSteps) {
  struct Case {
    uint16_t from;  // 12-bit
    uint8_t start;  // 07h
    uint8_t end;    // 08h
    uint8_t rate;   // 06h
    bool down;
    uint64_t frames;  // until the target is reached
    uint16_t target;
  } cases[] = {
      {0x400, 0x00, 0xF0, 0x20, false, 88, 0xF00},       // (F00h - 400h) / 20h steps
      {0x400, 0x00, 0xF0, 0x60, false, 88 * 8, 0xF00},   // one step every 8 frames
      {0x000, 0x00, 0xFF, 0xBF, false, 65 * 64, 0xFF0},  // 63 a step, every 64 frames
      {0xF00, 0x10, 0xF0, 0x10, true, 224, 0x100},       // down to the start
      {0x808, 0x80, 0xF0, 0x03, true, 3, 0x800},         // a part step ends on the target
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "from " << c.from << " rate " << int(c.rate));
    Board board;
    board.Start();
    board.Reg16(0x09, static_cast<uint16_t>(c.from << 4));
    board.Reg8(0x06, c.rate);
    board.Reg8(0x07, c.start);
    board.Reg8(0x08, c.end);
    board.Reg8(0x0D, c.down ? 0x60 : 0x20);  // running, with its IRQ
    board.RunFrames(c.frames - 1);
    EXPECT_EQ(board.Read8(0x8D) & 0x01, 0) << "stopped a frame early";
    EXPECT_NE(board.Read16(0x89) >> 4, c.target);
    EXPECT_FALSE(board.Requested());
    board.RunFrames(1);
    EXPECT_EQ(board.Read8(0x8D) & 0x01, 1);
    EXPECT_EQ(board.Read16(0x89) >> 4, c.target);
    EXPECT_TRUE(board.Requested());
    EXPECT_EQ(board.Read8(0x8F), 0x80) << "voice 0, ramp IRQ";
    board.RunFrames(100);
    EXPECT_EQ(board.Read16(0x89) >> 4, c.target) << "a stopped ramp stays";
  }
}

TEST(GusVolume, TheLogarithmicVolumeHalvesTheOutputPerExponentStep) {
  Board board;
  board.Start();
  board.Poke(0x200, 0x40);
  board.Poke(0x201, 0x40);
  board.Address(0x02, 0x200);
  board.Address(0x04, 0x201);
  board.Address(0x0A, 0x200);
  board.Reg16(0x01, 0);
  board.Reg8(0x0C, 0);
  board.Reg8(0x00, 0x00);
  struct Case {
    uint16_t volume;  // 12-bit
    int left;         // 64 x 256 x gain / 2
  } cases[] = {{0xF00, 8192}, {0xE00, 4096}, {0xC00, 1024}, {0xF80, 8192 * 384 / 256}, {0x000, 0}};
  for (const Case& c : cases) {
    board.Reg16(0x09, static_cast<uint16_t>(c.volume << 4));
    board.Audio();
    board.RunFrames(3);
    const std::vector<int16_t> a = board.Audio();
    EXPECT_EQ(a[a.size() - 2], c.left) << std::hex << c.volume;
  }
}

// Line 11 is on the slave controller, reached through the master's line 2: a master mask
// that leaves line 2 open (the show's 7Ah) does not stop the card's ticks.
int g_ticks = 0;
Board* g_board = nullptr;

void TimerHandler() {
  ++g_ticks;
  g_board->In(kBase + 0x6);
  g_board->Reg8(0x45, 0x00);
  g_board->Reg8(0x45, 0x04);
  g_board->Out(0xA0, 0x20);
  g_board->Out(0x20, 0x20);
}

TEST(GusInterrupts, TheShowsMasterMaskLeavesTheSlaveLineOpen) {
  struct Case {
    uint8_t master_mask;
    int ticks_in_100_ms;
  } cases[] = {{0x7A, 5}, {0xFB, 5}, {0x7E, 0}};
  for (const Case& c : cases) {
    Board board;
    g_board = &board;
    g_ticks = 0;
    board.Start();
    const platform::FarPtr handler = board.m->RegisterHandler(&TimerHandler);
    board.m->Write16(0x73 * 4, handler.offset);
    board.m->Write16(0x73 * 4 + 2, handler.segment);
    board.Out(0xA1, 0xF7);
    board.Out(0x21, c.master_mask);
    board.m->set_interrupts_enabled(true);
    board.Reg8(0x46, 0x06);
    board.Reg8(0x45, 0x04);
    board.Out(kBase + 0x8, 0x04);
    board.Out(kBase + 0x9, 0x01);
    board.m->RunUntil(board.m->now() + 100 * kMs);
    EXPECT_EQ(g_ticks, c.ticks_in_100_ms) << std::hex << int(c.master_mask);
    if (c.ticks_in_100_ms == 0) {
      // The request waited in the slave: opening the cascade delivers it.
      board.Out(0x21, 0x7A);
      board.m->EnterPlatform();
      EXPECT_EQ(g_ticks, 1);
    }
    g_board = nullptr;
  }
}

}  // namespace

// A voice's runs between its events, and a silent voice's counted loops, against the card
// rendering every frame on its own: the address, direction, stop, volume and IRQ flags read
// through the ports, and the stream, after each stretch, through a silent stretch (volume 0),
// a ramp up, a fixed volume, a ramp down and silence again. A run or a count that is a frame
// long or short moves the address by a step and shows in the next read or in the sound.
TEST(GusVoices, RunsAndSilentVoicesMatchTheCardFrameByFrame) {
  struct Case {
    const char* what;
    uint8_t control;                // 00h: loop 08h, bidirectional 10h, backwards 40h
    uint16_t frequency;             // 01h: step in 1/1024 of a point
    uint32_t from;                  // 20.9, from the sample's first point
    uint32_t loop_start, loop_end;  // points
  } cases[] = {
      {"loop, from before its start", 0x08, 3 * 512 + 6, 3 << 9, 10, 50},
      {"loop, backwards", 0x48, 5 * 512 + 2, 49 << 9, 10, 50},
      {"loop, backwards by whole points", 0x48, 1024, 49 << 9, 10, 50},
      {"bidirectional by whole points", 0x18, 2048, 0, 10, 50},
      {"bidirectional", 0x18, 3 * 512 + 6, 0, 10, 50},
      {"bidirectional, backwards", 0x58, 7 * 512 + 1, (45 << 9) + 100, 10, 50},
      {"bidirectional, a step longer than the loop", 0x18, 45 * 1024, 0, 10, 50},
      {"loop, a step longer than the loop", 0x08, 45 * 1024 + 2, 0, 10, 50},
      {"loop of one point", 0x08, 1024, 0, 20, 21},
      {"loop of no length", 0x08, 1024, 0, 20, 20},
      {"one-shot to the end", 0x00, 3 * 512 + 6, 0, 0, 60},
      {"one-shot backwards to the start", 0x40, 2 * 512 + 6, 60 << 9, 5, 60},
      {"loop, standing still past its end", 0x08, 0, 55 << 9, 10, 50},
  };
  constexpr uint32_t kSample = 0x3000;
  // Stretches in output frames, taken after each change.
  const uint64_t kStretches[] = {1, 37, 1000, 2, 2500, 333};
  for (const Case& c : cases) {
    for (uint8_t voices : {14, 19}) {
      for (bool irq : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.what << ", " << int(voices) << " voices"
                                        << (irq ? ", wave and ramp IRQs" : ""));
        Board fast, reference;
        reference.gus->set_frame_by_frame(true);
        Board* boards[] = {&fast, &reference};
        auto each = [&](auto&& f) {
          for (Board* b : boards) f(*b);
        };
        each([&](Board& b) {
          b.Start(voices);
          uint32_t seed = 12345;
          for (uint32_t i = 0; i <= 64; ++i) {
            seed = seed * 1103515245 + 12345;
            b.Poke(kSample + i, static_cast<uint8_t>(seed >> 16));
          }
          b.Out(kBase + 0x102, 3);
          b.Reg8(0x00, 0x03);
          b.Reg16(0x01, c.frequency);
          b.Address(0x02, kSample + c.loop_start);
          b.Address(0x04, kSample + c.loop_end);
          b.Reg16(0x0A, static_cast<uint16_t>(((kSample << 9) + c.from) >> 16));
          b.Reg16(0x0B, static_cast<uint16_t>((kSample << 9) + c.from));
          b.Reg16(0x09, 0);
          b.Reg8(0x0C, 4);
          b.Reg8(0x00, static_cast<uint8_t>(c.control | (irq ? 0x20 : 0)));
        });
        auto compare = [&](const char* phase) {
          for (uint64_t frames : kStretches) {
            SCOPED_TRACE(testing::Message() << phase << ", after " << frames << " more frames");
            uint32_t state[2][7];
            for (int i = 0; i < 2; ++i) {
              Board& b = *boards[i];
              b.RunFrames(frames);
              state[i][0] = b.CurrentAddress();
              state[i][1] = b.Read8(0x80);
              state[i][2] = b.Read8(0x8D);
              state[i][3] = b.Read16(0x89);
              state[i][4] = b.In(kBase + 0x6);
              state[i][5] = b.Read8(0x8F);  // clears what it reports
              state[i][6] = b.Requested();
            }
            for (int f = 0; f < 7; ++f) ASSERT_EQ(state[0][f], state[1][f]) << "field " << f;
            ASSERT_EQ(fast.Audio(), reference.Audio());
          }
        };
        compare("silent");
        const uint8_t ramp_irq = irq ? 0x20 : 0;
        each([&](Board& b) {  // up from -54 dB, 12 steps a frame
          b.Reg16(0x09, 0x6000);
          b.Reg8(0x06, 12);
          b.Reg8(0x07, 0x60);
          b.Reg8(0x08, 0xE8);
          b.Reg8(0x0D, ramp_irq);
        });
        compare("ramping up");
        each([&](Board& b) { b.Reg16(0x09, 0xC800); });
        compare("at a fixed volume");
        each([&](Board& b) {  // down to 0, 8 steps every 8 frames
          b.Reg8(0x06, 0x48);
          b.Reg8(0x07, 0x00);
          b.Reg8(0x08, 0xC8);
          b.Reg8(0x0D, static_cast<uint8_t>(0x40 | ramp_irq));
        });
        compare("ramping down, then silent");
      }
    }
  }
}
