// The text-mode font: block characters tile the cell, line characters join across cells
// once the VGA repeats the 8th dot of 0xC0-0xDF into the 9th, and every character has a
// glyph of its own.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <set>
#include <string>

#include "pc/charset/vga_font.h"

namespace {

using Glyph = std::array<uint8_t, 16>;

Glyph GlyphOf(int byte) {
  Glyph g{};
  for (int row = 0; row < 16; ++row) g[row] = pc::kVgaFont8x16[byte][row];
  return g;
}

// Dot `col` (0 = left) of one glyph row, with the 9th dot as the VGA scans it out.
bool Dot(int byte, int row, int col) {
  const uint8_t bits = pc::kVgaFont8x16[byte][row];
  if (col == 8) return byte >= 0xC0 && byte <= 0xDF && (bits & 0x01);
  return bits & (0x80 >> col);
}

// The rows in which a dot column is lit, as a bit mask (bit n = row n).
uint16_t LitRows(int byte, int col) {
  uint16_t mask = 0;
  for (int row = 0; row < 16; ++row)
    if (Dot(byte, row, col)) mask |= 1u << row;
  return mask;
}

int LitDots(int byte) {
  int n = 0;
  for (int row = 0; row < 16; ++row) n += std::popcount(pc::kVgaFont8x16[byte][row]);
  return n;
}

constexpr Glyph Rows(uint8_t top, uint8_t bottom) {
  Glyph g{};
  for (int row = 0; row < 16; ++row) g[row] = row < 8 ? top : bottom;
  return g;
}

struct BlockCase {
  const char* name;
  int byte;
  Glyph rows;
};

TEST(VgaFont, BlockCharactersFillExactlyTheirPartOfTheCell) {
  const BlockCase cases[] = {
      {"full block", 0xDB, Rows(0xFF, 0xFF)},       {"lower half block", 0xDC, Rows(0x00, 0xFF)},
      {"left half block", 0xDD, Rows(0xF0, 0xF0)},  {"right half block", 0xDE, Rows(0x0F, 0x0F)},
      {"upper half block", 0xDF, Rows(0xFF, 0x00)},
  };
  for (const auto& c : cases) EXPECT_EQ(GlyphOf(c.byte), c.rows) << c.name;
}

TEST(VgaFont, FullAndLowerHalfBlockReachTheNinthDotButTheLeftHalfDoesNot) {
  for (int row = 0; row < 16; ++row) {
    EXPECT_TRUE(Dot(0xDB, row, 8)) << row;
    EXPECT_FALSE(Dot(0xDD, row, 8)) << row;
    EXPECT_TRUE(Dot(0xDE, row, 8)) << row;
    EXPECT_EQ(Dot(0xDC, row, 8), row >= 8) << row;
  }
}

TEST(VgaFont, ShadesGrowDarkerAndAreEvenPatterns) {
  // Light, medium and dark shade light a quarter, half and three quarters of the 8x16 dots.
  EXPECT_EQ(LitDots(0xB0), 32);
  EXPECT_EQ(LitDots(0xB1), 64);
  EXPECT_EQ(LitDots(0xB2), 96);
  for (int byte : {0xB0, 0xB1, 0xB2}) {
    for (int row = 2; row < 16; ++row)
      EXPECT_EQ(pc::kVgaFont8x16[byte][row], pc::kVgaFont8x16[byte][row - 2])
          << "shade 0x" << std::hex << byte << " repeats every two rows, row " << std::dec << row;
  }
  // Shades lie outside 0xC0-0xDF, so their 9th dot stays dark as on the real card.
  EXPECT_EQ(LitRows(0xB2, 8), 0);
}

TEST(VgaFont, BlankCellsAreEmptyAndEveryOtherCharacterDrawsSomething) {
  for (int byte = 0; byte < 256; ++byte) {
    const bool blank = byte == 0x00 || byte == 0x20 || byte == 0xFF;
    EXPECT_EQ(LitDots(byte) == 0, blank) << "0x" << std::hex << byte;
  }
}

TEST(VgaFont, EveryCharacterHasAGlyphOfItsOwn) {
  // A console font stands one glyph in for several characters (the arrow for the
  // triangle, the single box line for the double one); the VGA's font never does.
  std::set<Glyph> seen;
  for (int byte = 0; byte < 256; ++byte) {
    if (byte == 0x00 || byte == 0x20 || byte == 0xFF) continue;
    EXPECT_TRUE(seen.insert(GlyphOf(byte)).second) << "0x" << std::hex << byte;
  }
}

TEST(VgaFont, SymmetricLettersMirrorInSevenDotsAndLeaveTheEighthDark) {
  // The letters are drawn in dots 0-6; dot 7 and the 9th dot make the gap to the next cell.
  for (char letter : std::string("AHMOUVWX08")) {
    for (int row = 0; row < 16; ++row) {
      for (int col = 0; col < 7; ++col)
        EXPECT_EQ(Dot(letter, row, col), Dot(letter, row, 6 - col))
            << letter << " row " << row << " col " << col;
      EXPECT_FALSE(Dot(letter, row, 7)) << letter << " row " << row;
    }
    EXPECT_GT(LitDots(letter), 16) << letter;
  }
}

struct LineStyle {
  const char* name;
  int horizontal;          // the plain horizontal line of this style
  const char* right_arms;  // characters whose line leaves the cell on the right
  const char* left_arms;   // characters whose line enters the cell from the left
};

TEST(VgaFont, HorizontalLinesJoinAcrossCellsThroughTheNinthDot) {
  const LineStyle styles[] = {
      {"single", 0xC4, "\xC0\xC1\xC2\xC3\xC4\xC5\xDA\xD0\xD2\xD3\xD6\xC7\xD7",
       "\xB4\xBF\xC1\xC2\xC4\xC5\xD9\xB6\xB7\xBD\xD0\xD2\xD7"},
      {"double", 0xCD, "\xC6\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xCF\xD1\xD4\xD5\xD8",
       "\xB5\xB8\xB9\xBB\xBC\xBE\xCA\xCB\xCD\xCE\xCF\xD1\xD8"},
  };
  for (const auto& style : styles) {
    const uint16_t line = LitRows(style.horizontal, 0);
    ASSERT_NE(line, 0) << style.name;
    // The line is whole across all nine dots of its own cell.
    for (int col = 0; col < 9; ++col)
      EXPECT_EQ(LitRows(style.horizontal, col), line) << style.name << " col " << col;
    for (const char* p = style.right_arms; *p; ++p) {
      const int byte = static_cast<unsigned char>(*p);
      EXPECT_EQ(LitRows(byte, 8) & line, line) << style.name << " right arm 0x" << std::hex << byte;
    }
    for (const char* p = style.left_arms; *p; ++p) {
      const int byte = static_cast<unsigned char>(*p);
      EXPECT_EQ(LitRows(byte, 0) & line, line) << style.name << " left arm 0x" << std::hex << byte;
    }
  }
}

TEST(VgaFont, VerticalLinesJoinFromRowToRow) {
  // Characters whose lines run off the bottom of the cell meet those that enter at the top:
  // the bottom row of the upper one equals the top row of the vertical line.
  struct Case {
    const char* name;
    int vertical;
    const char* down_arms;
  };
  const Case cases[] = {
      {"single", 0xB3, "\xB3\xB4\xBF\xC2\xC3\xC5\xDA\xB5\xB8\xC6\xD1\xD5\xD8"},
      {"double", 0xBA, "\xBA\xB6\xB7\xB9\xBB\xC7\xC9\xCB\xCC\xCE\xD2\xD6\xD7"},
  };
  for (const auto& c : cases) {
    const uint8_t top = pc::kVgaFont8x16[c.vertical][0];
    ASSERT_NE(top, 0) << c.name;
    for (int row = 0; row < 16; ++row)
      EXPECT_EQ(pc::kVgaFont8x16[c.vertical][row], top) << c.name << " row " << row;
    for (const char* p = c.down_arms; *p; ++p) {
      const int byte = static_cast<unsigned char>(*p);
      EXPECT_EQ(pc::kVgaFont8x16[byte][15] & top, top) << c.name << " 0x" << std::hex << byte;
    }
  }
}

}  // namespace
