// The VGA through its ports: retrace timing, the monitor geometry, the scan-out and the
// picture's generation.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "pc/machine.h"
#include "pc/platform_binding.h"
#include "platform/platform.h"

namespace {

// Returns the time of each of the next `count` retrace starts, found as WaitRetrace finds
// them: status bit 3 clear, then set; and when the last retrace ended.
std::vector<pc::Nanoseconds> RetraceStarts(pc::Machine& m, int count, pc::Nanoseconds* last_end) {
  std::vector<pc::Nanoseconds> starts;
  for (int i = 0; i < count; ++i) {
    while (m.In8(0x3DA) & 0x08) {
    }
    while (!(m.In8(0x3DA) & 0x08)) {
    }
    starts.push_back(m.now());
  }
  while (m.In8(0x3DA) & 0x08) {
  }
  *last_end = m.now();
  return starts;
}

struct TimingCase {
  const char* name;
  uint8_t mode;
  double hz;
};

void PrintTo(const TimingCase& c, std::ostream* os) {
  *os << c.name;
}

class RetraceTiming : public testing::TestWithParam<TimingCase> {};

TEST_P(RetraceTiming, FramesKeepTheirRateWithinAMicrosecondAndRetraceLastsTwoLines) {
  pc::Machine m(pc::MachineProfile{});
  m.PowerOn();
  m.bios().SetVideoMode(GetParam().mode);
  pc::Nanoseconds end = 0;
  const auto starts = RetraceStarts(m, 11, &end);
  const double period_ns = 1e9 / GetParam().hz;
  for (int k = 1; k <= 10; ++k) {
    const double measured = static_cast<double>(starts[k] - starts[0]);
    EXPECT_NEAR(measured, k * period_ns, 1000.0) << "frame " << k;
  }
  const double line_ns = period_ns / 449.0;
  EXPECT_NEAR(static_cast<double>(end - starts[10]), 2 * line_ns, 1000.0);
}

INSTANTIATE_TEST_SUITE_P(Modes, RetraceTiming,
                         testing::Values(TimingCase{"text", 0x03, 70.087},
                                         TimingCase{"graphics", 0x13, 70.086}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VgaGeometry, SyncPolarityChoosesTheMonitorLines) {
  struct Case {
    uint8_t misc;
    uint16_t lines;
  };
  const Case cases[] = {{0x63, 400}, {0xE3, 480}, {0xA3, 350}, {0x67, 400}};
  pc::Machine m(pc::MachineProfile{});
  m.PowerOn();
  m.bios().SetVideoMode(0x13);
  for (const Case& c : cases) {
    m.Out8(0x3C2, c.misc);
    pc::Frame frame;
    m.vga().ScanOut(&frame);
    EXPECT_EQ(frame.monitor_lines, c.lines) << std::hex << int(c.misc);
    EXPECT_EQ(frame.picture_lines, 400);
    EXPECT_EQ(frame.width, 320);
    EXPECT_EQ(frame.height, 200);
  }
}

TEST(VgaScanOut, GraphicsPixelsGoThroughTheDacSixBitsToEight) {
  pc::Machine m(pc::MachineProfile{});
  m.PowerOn();
  m.bios().SetVideoMode(0x13);
  m.Out8(0x3C8, 7);
  for (uint8_t v : {63, 32, 1}) m.Out8(0x3C9, v);
  m.Write8(0xA0000 + 320 * 5 + 9, 7);
  pc::Frame frame;
  m.vga().ScanOut(&frame);
  EXPECT_EQ(frame.rgb[320 * 5 + 9], 0xFF8204u);
  EXPECT_EQ(frame.rgb[0], 0x000000u);
}

TEST(VgaScanOut, TextCellsAreNineDotsWideAndLineGraphicsRepeatTheEighth) {
  pc::Machine m(pc::MachineProfile{});
  m.PowerOn();
  // Full block (0xDB, line graphics) and shade (0xB2, not) in white on blue at row 0.
  m.Write16(0xB8000, 0x1FDB);
  m.Write16(0xB8002, 0x1FB0);
  m.Out8(0x3D4, 0x0A);
  m.Out8(0x3D5, 0x20);  // no cursor in the picture
  pc::Frame frame;
  m.vga().ScanOut(&frame);
  ASSERT_EQ(frame.width, 720);
  ASSERT_EQ(frame.height, 400);
  const uint32_t white = 0xFFFFFF, blue = 0x0000AA;
  EXPECT_EQ(frame.rgb[720 * 4 + 8], white);     // block: ninth dot joins
  EXPECT_EQ(frame.rgb[720 * 4 + 9 + 8], blue);  // shade: ninth dot is background
}

TEST(VgaScanOut, CursorFollowsTheCrtcAndBlinksEveryEightFrames) {
  pc::Machine m(pc::MachineProfile{});
  m.PowerOn();
  m.bios().SetCursorPosition(0, 3, 4);
  auto cursor_lit = [&] {
    pc::Frame frame;
    m.vga().ScanOut(&frame);
    return frame.rgb[size_t(3 * 16 + 13) * 720 + 4 * 9 + 2] == 0xAAAAAAu;  // grey on the blank cell
  };
  m.vga().set_frame_counter(0);
  EXPECT_TRUE(cursor_lit());
  m.vga().set_frame_counter(8);
  EXPECT_FALSE(cursor_lit());
  m.vga().set_frame_counter(16);
  EXPECT_TRUE(cursor_lit());
  m.Out8(0x3D4, 0x0A);
  m.Out8(0x3D5, 0x20);
  EXPECT_FALSE(cursor_lit());
}

}  // namespace

namespace {

// A mode switch changes the frame period; the retrace that the machine waits for must move
// with it, in both directions, or the next frame never comes.
TEST(VgaTiming, FramesKeepComingAcrossModeSwitches) {
  pc::Machine m(pc::MachineProfile{});
  m.PowerOn();
  for (uint8_t mode : {0x13, 0x03, 0x13, 0x03}) {
    m.WaitUntil(m.now() + 5 * pc::kNsPerMs);
    m.bios().SetVideoMode(mode);
    const uint64_t before = m.frame();
    for (int i = 0; i < 3; ++i) m.RunFrame();
    EXPECT_EQ(m.frame(), before + 3) << "after switching to mode " << int(mode);
  }
}

}  // namespace

namespace {

// ---- The picture's generation ---------------------------------------------------------------

pc::Frame Picture(pc::Machine& m) {
  pc::Frame frame;
  m.vga().ScanOut(&frame);
  return frame;
}

// What a host shows of a frame: its dots and where the monitor puts them.
bool SamePicture(const pc::Frame& a, const pc::Frame& b) {
  return a.rgb == b.rgb && a.width == b.width && a.height == b.height &&
         a.text_mode == b.text_mode && a.picture_lines == b.picture_lines &&
         a.monitor_lines == b.monitor_lines;
}

// A machine in `mode` at a frame in the middle of both blink phases, cursor at row 3.
std::unique_ptr<pc::Machine> MachineInMode(uint8_t mode) {
  auto m = std::make_unique<pc::Machine>(pc::MachineProfile{});
  m->PowerOn();
  m->bios().SetVideoMode(mode);
  if (mode == 0x03) m->bios().SetCursorPosition(0, 3, 4);
  m->vga().set_frame_counter(3);
  return m;
}

struct PathCase {
  const char* name;
  uint8_t mode;
  void (*change)(pc::Machine&);
};

void PrintTo(const PathCase& c, std::ostream* os) {
  *os << c.name;
}

void WriteDac(pc::Machine& m, uint8_t entry, uint8_t r, uint8_t g, uint8_t b) {
  m.Out8(0x3C8, entry);
  for (uint8_t v : {r, g, b}) m.Out8(0x3C9, v);
}

void WriteCrtc(pc::Machine& m, uint8_t index, uint8_t value) {
  m.Out8(0x3D4, index);
  m.Out8(0x3D5, value);
}

constexpr uint32_t kCell = 0xB8000 + 2 * (80 * 10 + 5);  // row 10, column 5

const PathCase kShowingChanges[] = {
    {"TextCharacter", 0x03, [](pc::Machine& m) { m.Write8(kCell, 'A'); }},
    {"TextAttribute", 0x03, [](pc::Machine& m) { m.Write8(kCell + 1, 0x1E); }},
    {"TextLastCell", 0x03, [](pc::Machine& m) { m.Write16(0xB8000 + 3998, 0x4F5A); }},
    {"TextThroughAPointer", 0x03, [](pc::Machine& m) { m.memory()[kCell] = 0xDB; }},
    {"ProgramPoke", 0x03,
     [](pc::Machine& m) {
       pc::BindingScope scope(&m);
       platform::Poke16(platform::MakeFar(0xB800, 2 * 80), 0x2E41);
     }},
    {"ProgramCopy", 0x03,
     [](pc::Machine& m) {
       pc::BindingScope scope(&m);
       const uint8_t cells[4] = {'H', 0x0F, 'i', 0x0F};
       platform::CopyToFar(platform::MakeFar(0xB800, 2 * 80 * 24), cells, 4);
     }},
    {"ProgramFill", 0x03,
     [](pc::Machine& m) {
       pc::BindingScope scope(&m);
       platform::FillFar(platform::MakeFar(0xB800, 0), 0x11, 160);
     }},
    {"ProgramFarData", 0x03,
     [](pc::Machine& m) {
       pc::BindingScope scope(&m);
       platform::FarData(platform::MakeFar(0xB800, 2 * 80 * 12), 2)[0] = '#';
     }},
    {"BiosTeletype", 0x03, [](pc::Machine& m) { m.bios().Teletype('Q'); }},
    {"BiosScroll", 0x03,
     [](pc::Machine& m) {
       m.Write8(0xB8000 + 160, 'x');
       m.vga().PictureGeneration();
       m.bios().SetCursorPosition(0, 24, 0);
       m.vga().PictureGeneration();
       m.bios().Teletype('\n');
     }},
    {"TextDacEntry", 0x03, [](pc::Machine& m) { WriteDac(m, 7, 63, 0, 0); }},
    {"TextDacLoaded", 0x03,
     [](pc::Machine& m) {
       const uint8_t blue[3] = {0, 0, 20};
       m.vga().LoadDac(blue, 0, 1);  // the background of every cell
     }},
    {"StartAddress", 0x03, [](pc::Machine& m) { WriteCrtc(m, 0x0D, 80); }},
    {"CursorLocation", 0x03, [](pc::Machine& m) { WriteCrtc(m, 0x0F, 1); }},
    {"CursorShape", 0x03, [](pc::Machine& m) { WriteCrtc(m, 0x0A, 0x02); }},
    {"CursorOff", 0x03, [](pc::Machine& m) { WriteCrtc(m, 0x0A, 0x20); }},
    {"CursorShapeByTheBios", 0x03, [](pc::Machine& m) { m.bios().SetCursorShape(0, 15); }},
    {"SyncPolarity", 0x03, [](pc::Machine& m) { m.Out8(0x3C2, 0xE3); }},
    {"ToGraphics", 0x03, [](pc::Machine& m) { m.bios().SetVideoMode(0x13); }},
    {"Pixel", 0x13, [](pc::Machine& m) { m.Write8(0xA0000 + 319 * 200 + 17, 9); }},
    {"LastPixel", 0x13, [](pc::Machine& m) { m.Write8(0xA0000 + 63999, 1); }},
    {"PixelsCopied", 0x13,
     [](pc::Machine& m) {
       pc::BindingScope scope(&m);
       const uint8_t row[3] = {4, 5, 6};
       platform::CopyToFar(platform::MakeFar(0xA000, 320 * 100), row, 3);
     }},
    {"GraphicsDacEntry", 0x13, [](pc::Machine& m) { WriteDac(m, 0, 0, 30, 0); }},
    {"GraphicsSyncPolarity", 0x13, [](pc::Machine& m) { m.Out8(0x3C2, 0xE3); }},
    {"ToText", 0x13, [](pc::Machine& m) { m.bios().SetVideoMode(0x03); }},
};

class PictureChange : public testing::TestWithParam<PathCase> {};

// Every change that shows in the picture moves the generation; asking again without a
// change leaves it.
TEST_P(PictureChange, MovesTheGeneration) {
  auto m = MachineInMode(GetParam().mode);
  const uint64_t before = m->vga().PictureGeneration();
  EXPECT_EQ(m->vga().PictureGeneration(), before);
  const pc::Frame old_picture = Picture(*m);
  GetParam().change(*m);
  ASSERT_FALSE(SamePicture(Picture(*m), old_picture))
      << "the change does not show; the case proves little";
  const uint64_t after = m->vga().PictureGeneration();
  EXPECT_GT(after, before);
  EXPECT_EQ(m->vga().PictureGeneration(), after);
}

INSTANTIATE_TEST_SUITE_P(Paths, PictureChange, testing::ValuesIn(kShowingChanges),
                         [](const auto& info) { return std::string(info.param.name); });

const PathCase kHiddenChanges[] = {
    {"SameCharacterAgain", 0x03, [](pc::Machine& m) { m.Write8(kCell, m.Read8(kCell)); }},
    {"TextOffThePage", 0x03, [](pc::Machine& m) { m.Write16(0xB8000 + 4000, 0x4F41); }},
    {"GraphicsMemoryPastThePicture", 0x13, [](pc::Machine& m) { m.Write8(0xA0000 + 64000, 7); }},
    {"TextMemoryInGraphics", 0x13, [](pc::Machine& m) { m.Write8(0xB8000, 'A'); }},
    {"SameDacValues", 0x13, [](pc::Machine& m) { WriteDac(m, 0, 0, 0, 0); }},
    {"DacIndexAndRead", 0x13,
     [](pc::Machine& m) {
       m.Out8(0x3C7, 5);
       m.In8(0x3C9);
       m.Out8(0x3C8, 9);
     }},
    {"CrtcRegisterNotShown", 0x03, [](pc::Machine& m) { WriteCrtc(m, 0x13, 0x30); }},
    {"CursorInGraphics", 0x13, [](pc::Machine& m) { m.vga().set_frame_counter(8); }},
    {"SamePolarityBits", 0x13, [](pc::Machine& m) { m.Out8(0x3C2, 0x62); }},
};

class HiddenChange : public testing::TestWithParam<PathCase> {};

// Writes that the picture does not show leave the generation where it was.
TEST_P(HiddenChange, LeavesTheGeneration) {
  auto m = MachineInMode(GetParam().mode);
  const uint64_t before = m->vga().PictureGeneration();
  const pc::Frame old_picture = Picture(*m);
  GetParam().change(*m);
  ASSERT_TRUE(SamePicture(Picture(*m), old_picture));
  EXPECT_EQ(m->vga().PictureGeneration(), before);
}

INSTANTIATE_TEST_SUITE_P(Paths, HiddenChange, testing::ValuesIn(kHiddenChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// The frames at which the generation moved over the next `count` retraces.
std::vector<uint64_t> FramesThatMoved(pc::Machine& m, int count) {
  std::vector<uint64_t> moved;
  uint64_t generation = m.vga().PictureGeneration();
  for (int i = 0; i < count; ++i) {
    m.RunFrame();
    const uint64_t now = m.vga().PictureGeneration();
    if (now != generation) moved.push_back(m.frame());
    generation = now;
  }
  return moved;
}

// Nobody writes, yet the picture changes when a blink phase turns: the cursor every 8 frames,
// blinking characters every 16. Between the turns, and with nothing that blinks, it stands.
TEST(VgaPictureGeneration, IdleTextMovesOnlyWhenABlinkPhaseTurns) {
  pc::Machine m(pc::MachineProfile{});
  m.PowerOn();
  m.bios().SetCursorPosition(0, 5, 5);
  ASSERT_EQ(m.frame(), 0u);
  EXPECT_EQ(FramesThatMoved(m, 40), (std::vector<uint64_t>{8, 16, 24, 32, 40}));

  m.bios().SetCursorShape(0x20, 0);  // the cursor off
  m.vga().PictureGeneration();
  EXPECT_TRUE(FramesThatMoved(m, 40).empty());

  m.Write16(kCell, 0x8741);  // a blinking A
  m.vga().PictureGeneration();
  EXPECT_EQ(FramesThatMoved(m, 40), (std::vector<uint64_t>{96, 112}));

  // The cursor off the page (on the next page's cells) does not blink in the picture either.
  m.Write16(kCell, 0x0741);
  m.bios().SetCursorShape(6, 7);
  WriteCrtc(m, 0x0E, 0x07);
  WriteCrtc(m, 0x0F, 0xD0);  // cell 2000
  m.vga().PictureGeneration();
  EXPECT_TRUE(FramesThatMoved(m, 40).empty());
}

// The host's way: a frame kept from one retrace to the next is scanned out again only when
// the generation moved, and it must then equal a fresh scan-out after any mix of writes,
// register changes, blink turns and mode switches.
TEST(VgaPictureGeneration, AKeptFrameAlwaysEqualsAFreshScanOut) {
  pc::Machine m(pc::MachineProfile{});
  m.PowerOn();
  std::mt19937 random(14);
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  pc::Frame kept;
  int skipped = 0, scanned = 0;
  for (int step = 0; step < 3000; ++step) {
    switch (below(12)) {
      case 0:  // a few bytes anywhere in display memory
      case 1:
      case 2: {
        const uint32_t base = below(4) == 0 ? 0xA0000 + below(0x20000) : 0xB8000 + below(4200);
        for (uint32_t i = below(3) + 1; i > 0; --i)
          m.Write8(base + i, static_cast<uint8_t>(random()));
        break;
      }
      case 3:
        if (m.vga().mode() == pc::Vga::Mode::kGraphics320x200) {
          m.Write8(0xA0000 + below(64000), static_cast<uint8_t>(random()));
        }
        break;
      case 4:
        WriteDac(m, static_cast<uint8_t>(below(256)), static_cast<uint8_t>(below(64)),
                 static_cast<uint8_t>(below(64)), static_cast<uint8_t>(below(64)));
        break;
      case 5:
        WriteCrtc(m, static_cast<uint8_t>(0x0A + below(6)), static_cast<uint8_t>(random()));
        break;
      case 6:
        WriteCrtc(m, static_cast<uint8_t>(below(0x20)), static_cast<uint8_t>(random()));
        break;
      case 7:
        m.Out8(0x3C2, static_cast<uint8_t>(random()));
        break;
      case 8:
        if (below(20) == 0) m.bios().SetVideoMode(below(2) ? 0x13 : 0x03);
        break;
      case 9:
        m.bios().Teletype(static_cast<uint8_t>(' ' + below(90)));
        break;
      default:
        m.RunFrame();
        break;
    }
    if (m.vga().ScanOutIfChanged(&kept)) {
      ++scanned;
    } else {
      ++skipped;
    }
    ASSERT_EQ(kept.number, m.frame());
    ASSERT_TRUE(SamePicture(kept, Picture(m))) << "step " << step;
  }
  EXPECT_GT(skipped, 300) << "the generation hardly ever stood; the check proves little";
  EXPECT_GT(scanned, 300);
}

// A frame another VGA made is never taken for this one's picture.
TEST(VgaPictureGeneration, GenerationsAreNotSharedBetweenMachines) {
  pc::Machine a(pc::MachineProfile{}), b(pc::MachineProfile{});
  a.PowerOn();
  b.PowerOn();
  b.Write16(0xB8000, 0x0741);
  pc::Frame frame;
  a.vga().ScanOutIfChanged(&frame);
  EXPECT_TRUE(b.vga().ScanOutIfChanged(&frame));
  EXPECT_EQ(frame.rgb, Picture(b).rgb);
}

}  // namespace
