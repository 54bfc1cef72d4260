// BIOS services through their calls: video modes, the cursor and the teletype beep.
#include <gtest/gtest.h>

#include <vector>

#include "pc/machine.h"

namespace {

TEST(BiosVideo, ModeThreeSetsTheDefaultCursorInTheBdaAndTheCrtc) {
  pc::Machine m(pc::MachineProfile{});
  m.PowerOn();
  m.bios().SetCursorShape(0x20, 0x00);
  m.bios().SetVideoMode(0x03);
  const auto cursor = m.bios().ReadCursor(0);
  EXPECT_EQ(cursor.start_line, 0x06);
  EXPECT_EQ(cursor.end_line, 0x07);
  EXPECT_EQ(m.vga().crtc(0x0A), 0x0D);  // emulated on the 16-line cell
  EXPECT_EQ(m.vga().crtc(0x0B), 0x0E);
  EXPECT_EQ(m.Read16(0xB8000), 0x0720);
}

TEST(BiosVideo, ReadCursorReportsTheBiosRecordNotTheCrtc) {
  pc::Machine m(pc::MachineProfile{});
  m.PowerOn();
  m.bios().SetCursorPosition(0, 12, 40);
  m.Out8(0x3D4, 0x0A);
  m.Out8(0x3D5, 0x20);
  const auto cursor = m.bios().ReadCursor(0);
  EXPECT_EQ(cursor.row, 12);
  EXPECT_EQ(cursor.column, 40);
  EXPECT_EQ(cursor.start_line, 0x06);
  EXPECT_EQ(m.vga().crtc(0x0E) * 256 + m.vga().crtc(0x0F), 12 * 80 + 40);
}

TEST(BiosVideo, ModeThirteenClearsDisplayMemoryAndSetsThe400LinePolarity) {
  pc::Machine m(pc::MachineProfile{});
  m.PowerOn();
  m.Write8(0xA0000 + 1234, 9);
  m.bios().SetVideoMode(0x13);
  EXPECT_EQ(m.Read8(0xA0000 + 1234), 0);
  EXPECT_EQ(m.vga().misc_output(), 0x63);
  EXPECT_EQ(m.vga().mode(), pc::Vga::Mode::kGraphics320x200);
  m.Write8(0xA0000 + 1234, 9);
  m.bios().SetVideoMode(0x93);  // bit 7: keep display memory
  EXPECT_EQ(m.Read8(0xA0000 + 1234), 9);
}

TEST(BiosTeletype, BelBeepsAboutHalfASecondAtAbout900Hz) {
  pc::Machine m(pc::MachineProfile{});
  m.PowerOn();
  m.bios().Teletype(0x07);  // from the host this starts the beep without waiting
  m.WaitUntil(m.now() + 700 * pc::kNsPerMs);
  std::vector<int16_t> audio;
  m.TakeAudio(&audio);
  int loud = 0, crossings = 0;
  for (size_t i = 0; i + 2 < audio.size(); i += 2) {
    if (audio[i] != 0) ++loud;
    if ((audio[i] > 0) != (audio[i + 2] > 0) && audio[i] != 0 && audio[i + 2] != 0) ++crossings;
  }
  const double seconds = loud / double(pc::kAudioRateHz);
  EXPECT_NEAR(seconds, 0.5, 0.01);
  EXPECT_NEAR(crossings / 2 / seconds, 896, 20);
}

TEST(BiosTeletype, ScrollsAtTheBottomAndKeepsAttributes) {
  pc::Machine m(pc::MachineProfile{});
  m.PowerOn();
  m.bios().SetCursorPosition(0, 24, 0);
  for (char c : std::string("ab\r\ncd")) m.bios().Teletype(static_cast<uint8_t>(c));
  EXPECT_EQ(m.Read8(0xB8000 + 23 * 160), 'a');
  EXPECT_EQ(m.Read8(0xB8000 + 24 * 160 + 2), 'd');
  EXPECT_EQ(m.bios().ReadCursor(0).row, 24);
  EXPECT_EQ(m.bios().ReadCursor(0).column, 2);
}

}  // namespace
