// Helpers for the setup tests that run on the virtual PC: a DOS screen in which every cell is
// different, the decoded panel as the reference picture, and one record per frame of what
// the setup phase may and may not change (the text page, the cursor, the video mode).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "intro/setup/panel_data.h"
#include "intro/setup/uncrunch.h"
#include "pc/machine.h"

namespace setup_test {

using namespace intro;

constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr int kPageBytes = kRows * kColumns * 2;

using Page = std::array<uint16_t, kRows * kColumns>;  // cells as the text page holds them

// Every cell of this screen is distinct and none is 0x0000: a row drawn in the wrong place,
// a row not restored, or a cell slid by the wrong amount all show. Character 'A' + row,
// attribute 1 + column. The last two bytes put the cursor at `row`, `column`.
inline std::string FilledDosScreen(uint8_t cursor_row, uint8_t cursor_column) {
  std::string raw;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      raw += static_cast<char>('A' + r);
      raw += static_cast<char>(1 + c);
    }
  }
  raw += static_cast<char>(cursor_row);
  raw += static_cast<char>(cursor_column);
  return raw;
}

// The panel as the decoder gives it, 10 rows of 80 cells.
inline std::vector<TextCell> DecodedPanel() {
  std::vector<TextCell> panel(10 * kColumns, 0);
  UncrunchScreen(PanelData, PanelDataLength, panel.data(), static_cast<uint16_t>(panel.size()));
  return panel;
}

// What the cursor looks like to the BIOS and to the CRT controller.
struct CursorState {
  uint16_t bios_position = 0;  // 0040:0050, page 0: column low, row high
  uint16_t bios_shape = 0;     // 0040:0060: end line low, start line high
  uint8_t crtc_start = 0;      // CRTC 0Ah, bit 5 = off
  uint8_t crtc_end = 0;        // CRTC 0Bh
  uint16_t crtc_location = 0;  // CRTC 0Eh:0Fh
  bool operator==(const CursorState&) const = default;
};

struct FrameRecord {
  uint64_t frame = 0;
  Page page{};
  CursorState cursor;
  bool text_mode = true;
};

inline FrameRecord Record(pc::Machine& m, uint64_t frame) {
  FrameRecord r;
  r.frame = frame;
  for (int i = 0; i < kRows * kColumns; ++i) r.page[i] = m.Read16(0xB8000 + 2u * i);
  r.cursor.bios_position = m.Read16(0x450);
  r.cursor.bios_shape = m.Read16(0x460);
  r.cursor.crtc_start = m.vga().crtc(0x0A);
  r.cursor.crtc_end = m.vga().crtc(0x0B);
  r.cursor.crtc_location = static_cast<uint16_t>(m.vga().crtc(0x0E) << 8 | m.vga().crtc(0x0F));
  r.text_mode = m.vga().mode() == pc::Vga::Mode::kText80x25;
  return r;
}

// The first row that differs, or -1.
inline int FirstDifferentRow(const Page& a, const Page& b) {
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      if (a[r * kColumns + c] != b[r * kColumns + c]) return r;
    }
  }
  return -1;
}

// The page while the menu runs: the user's rows 0-14, the panel on rows 15-24, and the bar of
// `entry` (or none for -1) in 0x3F over columns 5-21.
inline Page MenuPage(const Page& start, const std::vector<TextCell>& panel, int entry) {
  Page page = start;
  for (int i = 0; i < 10 * kColumns; ++i) page[15 * kColumns + i] = panel[i];
  if (entry >= 0) {
    for (int c = 5; c <= 21; ++c) {
      uint16_t& cell = page[(17 + entry) * kColumns + c];
      cell = static_cast<uint16_t>((cell & 0x00FF) | 0x3F00);
    }
  }
  return page;
}

// Roll-out frame j (0-24): the panel's top on screen row 14 - j, rows above the screen not
// drawn; every other row the user's, the rows below the panel already given back.
inline Page RollOutPage(const Page& start, const std::vector<TextCell>& panel, int j) {
  Page page = start;
  const int top = 14 - j;
  for (int p = 0; p < 10; ++p) {
    const int row = top + p;
    if (row < 0) continue;
    for (int c = 0; c < kColumns; ++c) page[row * kColumns + c] = panel[p * kColumns + c];
  }
  return page;
}

}  // namespace setup_test
