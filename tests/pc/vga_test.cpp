// The VGA through its ports: retrace timing and the monitor geometry.
#include <gtest/gtest.h>

#include <vector>

#include "pc/machine.h"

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
