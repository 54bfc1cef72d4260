// The show screen: mode, monitor geometry, palette, the logo reveal and the closing wipe.
#include "intro/intro.h"
#include "intro/show/show.h"
#include "intro/show/show_data.h"
#include "platform/platform.h"

namespace intro {

static_assert(kRevealFrames == kShowLogoRows, "the reveal shows one more logo row a frame");
static_assert(kWipeFrames == kScreenRows, "the wipe clears one screen row a frame");

namespace {

constexpr uint8_t kGraphicsMode = 0x13;  // 320 x 200, 256 colours; bit 7 clear: BIOS clears
// Miscellaneous Output for the show. The BIOS sets 0x63 for mode 13h; bit 7 turns the sync
// polarity pair (bits 7, 6) from 01 (400 lines) into 11 (480 lines), so the monitor draws
// the 200 doubled lines at the height of 400 of 480 and the pixels come out square.
// Bit 0 colour I/O addresses, bit 1 display memory on, bits 2..3 the 25 MHz clock, bit 5
// odd/even page high.
constexpr uint8_t kShowMiscOutput = 0xE3;
constexpr uint32_t kMonitorSettleUs = 0x20000;  // 131,072

platform::FarPtr ScreenRow(uint16_t row) {
  return platform::MakeFar(platform::vga::kGraphicsSegment,
                           static_cast<uint16_t>(kScreenWidth * row));
}

}  // namespace

void SetShowMode() {
  platform::SetVideoMode(kGraphicsMode);
}

void PrepareShowScreen() {
  platform::Out8(platform::vga::kMiscOutputWrite, kShowMiscOutput);
  // The monitor resynchronises to the new polarity meanwhile; the screen is still black.
  platform::WaitMicroseconds(kMonitorSettleUs);
  // One burst, no retrace wait: entry 0 is black like the BIOS's, so nothing shows yet.
  platform::Out8(platform::vga::kDacWriteIndex, 0);
  for (uint16_t i = 0; i < kPaletteBytes; ++i) {
    platform::Out8(platform::vga::kDacData, ShowAssets[kPaletteOffset + i]);
  }
}

void RevealLogo() {
  // Upwards from the bottom row, one row a frame.
  for (uint16_t k = 0; k < kShowLogoRows; ++k) {
    const uint16_t row = static_cast<uint16_t>(kShowLogoRows - 1 - k);
    platform::CopyToFar(ScreenRow(row), ShowAssets + kShowLogoOffset + kScreenWidth * row,
                        kScreenWidth);
    platform::WaitRetrace();
  }
}

void WipeShowScreen() {
  // Top down, one row a frame; the bars are no longer drawn, so their rows stay blank.
  for (uint16_t row = 0; row < kScreenRows; ++row) {
    platform::CopyToFar(ScreenRow(row), ShowAssets + kWipeRowOffset, kScreenWidth);
    platform::WaitRetrace();
  }
}

}  // namespace intro
