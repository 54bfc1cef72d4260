// The typewriter: types ShowText into the text area under the logo, one character a frame.
#pragma once

#include <cstdint>

namespace intro {

// Text area: five lines of 39 cells of 8 x 8 pixels, one empty row between lines.
constexpr uint16_t kTextHome = 156 * 320;    // display memory offset of line 1, cell 1
constexpr uint16_t kTextLineStep = 9 * 320;  // 8 glyph rows and a gap
constexpr uint16_t kTextLastLine = kTextHome + 4 * kTextLineStep;  // line 5, row 192
constexpr uint16_t kLastCellX = 38 * 8;                            // 304, the 39th cell

// ShowText codes.
constexpr uint8_t kTextEnd = 0x00;
constexpr uint8_t kTextHomeCode = 0x0D;
constexpr uint8_t kTextPause = 0x0E;

// Keyboard controller scan codes that end the show (press codes only).
constexpr uint8_t kScanEsc = 0x01;
constexpr uint8_t kScanSpace = 0x39;

constexpr uint16_t kPauseFrames = 400;
constexpr uint32_t kPauseWaitUs = 400;  // per pause frame, through the BIOS wait

// The typing position.
struct TypeCursor {
  uint16_t line_base = kTextHome;  // display memory offset of the line's top-left pixel
  uint16_t x = 0;                  // pixel column of the next cell: 0, 8 .. 304
};

// Frames the typewriter takes over `text` up to the middle of the pause after its last page
// (a frame a character, kPauseFrames a pause); all its frames when it has no pause.
uint32_t TypewriterFramesToLastPause(const uint8_t* text);
// Frames of one whole pass of the typewriter over `text`, after which it starts again.
uint32_t TypewriterPassFrames(const uint8_t* text);

// The glyph for a character: the first CharMap position that holds it, 95 when none does.
uint8_t GlyphFor(uint8_t character);

// Where the next cell is drawn. A cursor that has left the fifth line (after a full page,
// it stands at row 201) comes back to the first line, so a page of more than five lines
// overwrites the top of the text area instead of drawing below the picture.
uint16_t CellOffset(TypeCursor& cursor);

// After a cell: the next cell, or the start of the next line after the 39th.
void StepTypeCursor(TypeCursor& cursor);

}  // namespace intro
