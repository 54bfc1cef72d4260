// Glyph lookup and the typing position.
#include "intro/show/typewriter.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace intro;

TEST(GlyphFor, FirstCharMapPositionWinsAndMissingCharactersDrawGlyph95) {
  struct Case {
    uint8_t character;
    uint8_t glyph;
    const char* why;
  };
  const Case cases[] = {
      {' ', 0, "space stands at many positions; the first is used"},
      {'!', 1, "first printable after space"},
      {'1', 17, "digits keep their code positions"},
      {'9', 25, ""},
      {'A', 33, ""},
      {'Z', 58, ""},
      {']', 61, ""},
      {'a', 65, ""},
      {'z', 90, ""},
      {'0', 95, "there is no digit zero"},
      {'@', 95, "there is no at sign"},
      {'*', 95, "its slot holds a space"},
      {'{', 95, "its slot holds 0x00"},
      {0x7F, 95, ""},
      {0x01, 95, "a control byte is a character like any other"},
      {0x0A, 95, "there is no line feed"},
      {0xB9, 95, "bytes above 0x7F"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlyphFor(c.character), c.glyph)
        << "character 0x" << std::hex << int{c.character} << " " << c.why;
  }
}

TEST(TypeCursor, StepsThroughTheCellsOfALine) {
  struct Case {
    TypeCursor before;
    TypeCursor after;
  };
  const Case cases[] = {
      {{kTextHome, 0}, {kTextHome, 8}},
      {{kTextHome, 296}, {kTextHome, 304}},
      {{kTextHome, 304}, {kTextHome + 2880, 0}},  // 39th cell: next line, 9 rows down
      {{kTextHome + 3 * 2880, 304}, {kTextHome + 4 * 2880, 0}},
      {{kTextHome + 4 * 2880, 304}, {201 * 320, 0}},  // after a full page: below the picture
  };
  for (const Case& c : cases) {
    TypeCursor cursor = c.before;
    StepTypeCursor(cursor);
    EXPECT_EQ(cursor.line_base, c.after.line_base)
        << "from " << c.before.line_base << "+" << c.before.x;
    EXPECT_EQ(cursor.x, c.after.x) << "from " << c.before.line_base << "+" << c.before.x;
  }
}

TEST(TypeCursor, AFullPageCoversEveryCellOnceThenASixthLineWrapsToTheFirst) {
  TypeCursor cursor;
  std::set<uint16_t> cells;
  for (int cell = 0; cell < 195; ++cell) {
    const uint16_t at = CellOffset(cursor);
    const int row = at / 320, column = at % 320;
    EXPECT_TRUE(row == 156 || row == 165 || row == 174 || row == 183 || row == 192) << at;
    EXPECT_EQ(column % 8, 0);
    EXPECT_LE(column, 304);
    cells.insert(at);
    StepTypeCursor(cursor);
  }
  EXPECT_EQ(cells.size(), 195u);
  // The cursor stands at row 201 until a cell is drawn there; that cell goes home instead.
  EXPECT_EQ(cursor.line_base, 201 * 320);
  EXPECT_EQ(cursor.x, 0);
  EXPECT_EQ(CellOffset(cursor), kTextHome);
  EXPECT_EQ(cursor.line_base, kTextHome);
}

TEST(TypeCursor, CellOffsetLeavesTheFiveLinesAlone) {
  for (uint16_t line = 0; line < 5; ++line) {
    TypeCursor cursor{static_cast<uint16_t>(kTextHome + line * 2880), 304};
    EXPECT_EQ(CellOffset(cursor), kTextHome + line * 2880 + 304);
    EXPECT_EQ(cursor.line_base, kTextHome + line * 2880);
  }
}

TEST(TypewriterFramesToLastPause, CountsCharactersAndPausesUpToTheLastPausesMiddle) {
  // "ab", pause, home, "c", pause, "d", end: 2 + 400 + 1 frames, then half the last pause.
  const uint8_t text[] = {'a', 'b', kTextPause, kTextHomeCode, 'c', kTextPause, 'd', kTextEnd};
  EXPECT_EQ(TypewriterFramesToLastPause(text), 2u + 400 + 1 + 200);
  const uint8_t no_pause[] = {'a', 'b', 'c', kTextEnd};
  EXPECT_EQ(TypewriterFramesToLastPause(no_pause), 3u);
}

}  // namespace
