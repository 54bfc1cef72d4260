// The crunched screen decoder: a stream of characters with one-byte colour changes, a
// next-line code and two run codes, laid out for a screen 80 cells wide.
//
//   0x00-0x0F         foreground := byte (background and blink kept)
//   0x10-0x17         background := byte - 0x10 (foreground and blink kept)
//   0x18              next line: line start += 80 cells, output position := line start
//   0x19 n            n + 1 spaces in the current attribute
//   0x1A n ch         n + 1 cells of character ch in the current attribute
//   0x1B              blink bit inverted
//   0x1C-0x1F         nothing
//   0x20-0xFF         one cell of that character in the current attribute
//
// The attribute starts at 0x00. There is no wrap and no clipping at the right edge; a run
// code whose operands are cut off by the end of the data writes nothing.
#pragma once

#include <cstdint>

namespace intro {

// One cell of the colour text page: the character (code page 437) in the low byte, its
// attribute in the high byte (bits 0-3 foreground, 4-6 background, 7 blink).
using TextCell = uint16_t;

constexpr TextCell MakeTextCell(uint8_t character, uint8_t attribute) {
  return static_cast<TextCell>(character | (attribute << 8));
}
constexpr uint8_t CellCharacter(TextCell cell) {
  return static_cast<uint8_t>(cell & 0xFF);
}
constexpr uint8_t CellAttribute(TextCell cell) {
  return static_cast<uint8_t>(cell >> 8);
}

constexpr uint16_t kCrunchedRowCells = 80;

// Decodes `length` bytes from `source` into `destination`, which holds `destination_cells`
// cells. Cells the data does not reach keep what they held; a cell that would fall beyond
// the destination is dropped.
void UncrunchScreen(const uint8_t* source, uint16_t length, TextCell* destination,
                    uint16_t destination_cells);

}  // namespace intro
