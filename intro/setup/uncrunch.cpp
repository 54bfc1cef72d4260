#include "intro/setup/uncrunch.h"

namespace intro {

namespace {

constexpr uint8_t kLastForeground = 0x0F;
constexpr uint8_t kFirstBackground = 0x10;
constexpr uint8_t kLastBackground = 0x17;
constexpr uint8_t kNextLine = 0x18;
constexpr uint8_t kSpaceRun = 0x19;
constexpr uint8_t kCharacterRun = 0x1A;
constexpr uint8_t kToggleBlink = 0x1B;
constexpr uint8_t kFirstCharacter = 0x20;

constexpr uint8_t kForegroundBits = 0x0F;
constexpr uint8_t kBackgroundBits = 0x70;
constexpr uint8_t kBlinkBit = 0x80;

// Where the next cell goes. Positions are counted in cells from the destination's start and
// may run past its end, where the cells are dropped.
struct Cursor {
  TextCell* destination = nullptr;
  uint32_t cells = 0;        // size of the destination
  uint32_t line_start = 0;   // first cell of the current line
  uint32_t position = 0;     // next cell to write
  uint8_t attribute = 0x00;  // black on black, no blink

  void Put(uint8_t character, uint32_t count) {
    const TextCell cell = MakeTextCell(character, attribute);
    for (uint32_t i = 0; i < count; ++i, ++position) {
      if (position < cells) destination[position] = cell;
    }
  }
};

}  // namespace

void UncrunchScreen(const uint8_t* source, uint16_t length, TextCell* destination,
                    uint16_t destination_cells) {
  Cursor out{.destination = destination, .cells = destination_cells};
  uint32_t at = 0;
  while (at < length) {
    const uint8_t code = source[at++];
    if (code <= kLastForeground) {
      out.attribute = static_cast<uint8_t>((out.attribute & ~kForegroundBits) | code);
    } else if (code <= kLastBackground) {
      const uint8_t background = static_cast<uint8_t>((code - kFirstBackground) << 4);
      out.attribute = static_cast<uint8_t>((out.attribute & ~kBackgroundBits) | background);
    } else if (code == kNextLine) {
      out.line_start += kCrunchedRowCells;
      out.position = out.line_start;
    } else if (code == kSpaceRun) {
      if (length - at < 1) return;  // count cut off: nothing is written
      out.Put(' ', source[at] + 1u);
      at += 1;
    } else if (code == kCharacterRun) {
      if (length - at < 2) return;  // count or character cut off
      out.Put(source[at + 1], source[at] + 1u);
      at += 2;
    } else if (code == kToggleBlink) {
      out.attribute ^= kBlinkBit;
    } else if (code < kFirstCharacter) {
      // 0x1C-0x1F: reserved, no effect.
    } else {
      out.Put(code, 1);
    }
  }
}

}  // namespace intro
