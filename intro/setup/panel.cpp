// The setup phase on the text page: roll the panel in, run the menu, roll it out, slide the
// screen away. Everything is drawn straight into B800:0; every animation frame ends with one
// WaitRetrace, and nothing here touches the cursor or the video mode.
#include "intro/setup/panel.h"

#include "intro/setup/panel_data.h"
#include "intro/setup/setup.h"
#include "platform/image.h"
#include "platform/platform.h"

namespace intro {

IMAGE_DATA TextCell SetupPanel[kPanelRows * kTextColumns];
IMAGE_DATA TextCell SavedScreen[kTextRows * kTextColumns];

namespace {

constexpr uint16_t kRowBytes = kTextColumns * 2;
constexpr uint16_t kScreenBytes = kTextRows * kRowBytes;
constexpr uint8_t kPanelTopRow = kTextRows - kPanelRows;  // 15, once rolled in
constexpr uint8_t kRollOutFrames = 25;

// The menu: entry e sits on panel row 2 + e, which is screen row 17 + e.
constexpr uint8_t kFirstEntryRow = kPanelTopRow + 2;
constexpr uint8_t kLastEntry = 3;
constexpr uint8_t kBarColumn = 5;
constexpr uint8_t kBarCells = 17;              // the longest label, "Gravis UltraSound"
constexpr uint8_t kHighlightAttribute = 0x3F;  // white on cyan
constexpr uint8_t kEntryAttribute = 0x07;      // the panel's own light grey on black
constexpr SoundChoice kEntryOutcome[kLastEntry + 1] = {kSoundBlaster, kSoundBlasterPro,
                                                       kGravisUltraSound, kNoSound};

// BIOS key codes: scan code high, character low.
constexpr uint16_t kKeyEnter = 0x1C0D;
constexpr uint16_t kKeyUp = 0x4800;
constexpr uint16_t kKeyDown = 0x5000;
constexpr uint8_t kEscapeCharacter = 0x1B;  // any key that types ESC cancels

constexpr platform::FarPtr ScreenRow(uint16_t row) {
  return platform::MakeFar(platform::vga::kTextSegment, static_cast<uint16_t>(row * kRowBytes));
}

void PaintBar(uint8_t entry, uint8_t attribute) {
  const uint16_t row_offset = static_cast<uint16_t>((kFirstEntryRow + entry) * kRowBytes);
  for (uint8_t i = 0; i < kBarCells; ++i) {
    const uint16_t attribute_offset = static_cast<uint16_t>(row_offset + (kBarColumn + i) * 2 + 1);
    platform::Poke8(platform::MakeFar(platform::vga::kTextSegment, attribute_offset), attribute);
  }
}

}  // namespace

void HighlightEntry(uint8_t entry) {
  PaintBar(entry, kHighlightAttribute);
}
void UnhighlightEntry(uint8_t entry) {
  PaintBar(entry, kEntryAttribute);
}

void RollInPanel() {
  UncrunchScreen(PanelData, PanelDataLength, SetupPanel, kPanelRows * kTextColumns);
  platform::CopyFromFar(SavedScreen, ScreenRow(0), kScreenBytes);
  // Frame k shows panel rows 0..k-1 on screen rows 25-k..24: the panel rises top row first.
  for (uint16_t k = 1; k <= kPanelRows; ++k) {
    platform::CopyToFar(ScreenRow(kTextRows - k), SetupPanel, static_cast<uint16_t>(k * kRowBytes));
    platform::WaitRetrace();
  }
}

SoundChoice RunSoundMenu() {
  uint8_t entry = 0;
  HighlightEntry(entry);
  // Keys typed during the roll-in are still in the BIOS buffer and are taken in order.
  for (;;) {
    const uint16_t key = platform::WaitKey();
    if (key == kKeyEnter) return kEntryOutcome[entry];
    if (key == kKeyUp) {
      if (entry == 0) continue;
      UnhighlightEntry(entry);
      --entry;
      HighlightEntry(entry);
    } else if (key == kKeyDown) {
      if (entry == kLastEntry) continue;
      UnhighlightEntry(entry);
      ++entry;
      HighlightEntry(entry);
    } else if ((key & 0xFF) == kEscapeCharacter) {
      return kCancelled;
    }
  }
}

void RollOutPanel() {
  // The panel starts one row above its rolled-in place and climbs a row a frame; the row it
  // uncovers at its lower edge gets the user's row back in the same frame. Panel rows that
  // would lie above the screen are not drawn. Drawing from the buffer drops the highlight.
  for (int16_t j = 0; j < kRollOutFrames; ++j) {
    const int16_t top = static_cast<int16_t>(kPanelTopRow - 1 - j);
    const int16_t first_visible = top < 0 ? static_cast<int16_t>(-top) : 0;
    if (first_visible < kPanelRows) {
      platform::CopyToFar(ScreenRow(static_cast<uint16_t>(top + first_visible)),
                          SetupPanel + first_visible * kTextColumns,
                          static_cast<uint16_t>((kPanelRows - first_visible) * kRowBytes));
    }
    const uint16_t uncovered = static_cast<uint16_t>(kTextRows - 1 - j);
    platform::CopyToFar(ScreenRow(uncovered), SavedScreen + uncovered * kTextColumns, kRowBytes);
    platform::WaitRetrace();
  }
}

void SlideScreenAway() {
  // One column a frame: each row moves right by one cell (the last cell drops off) and a
  // black cell comes in at the left. After 80 frames the page is all 0x0000.
  for (uint16_t frame = 0; frame < kTextColumns; ++frame) {
    for (uint16_t row = 0; row < kTextRows; ++row) {
      const platform::FarPtr start = ScreenRow(row);
      platform::CopyFar(platform::MakeFar(start.segment, static_cast<uint16_t>(start.offset + 2)),
                        start, kRowBytes - 2);
      platform::Poke16(start, 0x0000);
    }
    platform::WaitRetrace();
  }
}

}  // namespace intro
