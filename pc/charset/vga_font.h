#pragma once

#include <cstdint>

namespace pc {

// The 8x16 code page 437 font that the VGA scans text mode out of: glyph index = character
// byte, 16 rows each, row 0 first, bit 7 the leftmost dot. The 9th dot of a cell is blank,
// except for 0xC0-0xDF, where it repeats the 8th so that line and block characters join.
// Sources and licences are at the top of vga_font.cpp.
extern const uint8_t kVgaFont8x16[256][16];

}  // namespace pc
