// The embedded setup panel: its size, the cells the design calls for, and a cell-for-cell
// match with the editable source that it was crunched from.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "intro/setup/panel_data.h"
#include "intro/setup/uncrunch.h"
#include "tools/crunch/picture.h"

namespace {

using namespace intro;

// Prefilled into every cell before decoding, so a cell that still holds it counts as unwritten.
// That works only while no panel cell has this same value.
constexpr TextCell kCanary = 0xA55A;
// Ten rows of 80 columns.
constexpr int kPanelCells = 800;

// Each test decodes afresh into its own buffer. The 80 cells past the panel are a spare row:
// output that runs on past row 9 overwrites canaries there, where a test can see it. The total of
// 880 fits the cast to uint16_t.
std::vector<TextCell> DecodePanel() {
  std::vector<TextCell> cells(kPanelCells + 80, kCanary);
  UncrunchScreen(PanelData, PanelDataLength, cells.data(), static_cast<uint16_t>(cells.size()));
  return cells;
}

TEST(Panel, FillsExactlyTenFullRows) {
  const std::vector<TextCell> cells = DecodePanel();
  for (int i = 0; i < kPanelCells; ++i)
    ASSERT_NE(cells[i], kCanary) << "cell " << i << " not written";
  // Cells 800 to 879 are the spare row and must come through untouched.
  for (size_t i = kPanelCells; i < cells.size(); ++i) ASSERT_EQ(cells[i], kCanary) << "cell " << i;
  // The next check indexes PanelDataLength - 1, which would lie before the array if the length
  // were zero, so this has to stop the test.
  ASSERT_GT(PanelDataLength, 0);
  EXPECT_EQ(PanelData[PanelDataLength - 1], 0x18) << "the last row is closed by a next-line code";
}

// Code page 437 glyphs: the half blocks, the three shades and the small square.
constexpr uint8_t kUpper = 0xDF, kLower = 0xDC, kLight = 0xB0, kMedium = 0xB1, kDark = 0xB2,
                  kSquare = 0xFE;
// Negative, so it can't equal any attribute byte from 0x00 to 0xFF.
constexpr int kBlank = -1;  // a space on black, whatever its foreground

struct Expected {
  // Both count from zero: rows 0 to 9, columns 0 to 79.
  int row, column;
  uint8_t character;
  // A whole attribute byte or kBlank; an int, because a uint8_t would turn -1 into 0xFF and the
  // comparison with kBlank would fail.
  int attribute;
};

// A sample from every part of the design: the two frames with their accents, shades and
// blanks, the side columns, the labels with their bar cells, the credit line's place.
const Expected kSamples[] = {
    // outer frame, top
    {0, 0, kLower, 0x0B},
    {0, 1, kUpper, 0x3B},
    {0, 2, kUpper, 0x03},
    {0, 3, ' ', kBlank},
    {0, 5, ' ', kBlank},
    {0, 6, kUpper, 0x0B},
    {0, 8, kUpper, 0x03},
    {0, 23, ' ', kBlank},
    {0, 24, kLower, 0x03},
    {0, 25, kSquare, 0x03},
    {0, 31, ' ', kBlank},
    {0, 40, kUpper, 0x0B},
    {0, 67, ' ', kBlank},
    {0, 76, kUpper, 0x03},
    {0, 77, kUpper, 0x0B},
    {0, 78, kUpper, 0x3B},
    {0, 79, kLower, 0x0B},
    // outer frame, bottom
    {9, 0, kUpper, 0x0B},
    {9, 1, kLower, 0x3B},
    {9, 2, kLower, 0x03},
    {9, 4, kDark, 0x03},
    {9, 9, kLower, 0x0B},
    {9, 26, kDark, 0x03},
    {9, 36, ' ', kBlank},
    {9, 46, kLower, 0x0B},
    {9, 66, ' ', kBlank},
    {9, 67, kLight, 0x03},
    {9, 68, ' ', kBlank},
    {9, 76, kLower, 0x0B},
    {9, 77, kLower, 0x03},
    {9, 78, kLower, 0x3B},
    {9, 79, kUpper, 0x0B},
    // inner frame, top
    {1, 2, kLower, 0x0F},
    {1, 3, kUpper, 0x7F},
    {1, 4, ' ', kBlank},
    {1, 5, kUpper, 0x0F},
    {1, 7, kUpper, 0x07},
    {1, 35, kUpper, 0x0F},
    {1, 48, ' ', kBlank},
    {1, 68, ' ', kBlank},
    {1, 72, kUpper, 0x0F},
    {1, 75, kUpper, 0x07},
    {1, 76, kUpper, 0x7F},
    {1, 77, kLower, 0x0F},
    // inner frame, bottom
    {8, 2, kUpper, 0x0F},
    {8, 3, kLower, 0x7F},
    {8, 4, kLower, 0x07},
    {8, 10, kMedium, 0x07},
    {8, 26, ' ', kBlank},
    {8, 37, kDark, 0x07},
    {8, 47, ' ', kBlank},
    {8, 69, kLower, 0x0F},
    {8, 71, kLower, 0x0F},
    {8, 75, kLower, 0x07},
    {8, 76, kLower, 0x7F},
    {8, 77, kUpper, 0x0F},
    // side columns
    {1, 0, kDark, 0x3B},
    {1, 79, kDark, 0x3B},
    {2, 0, kMedium, 0x3B},
    {2, 2, kDark, 0x7F},
    {2, 77, kDark, 0x7F},
    {3, 0, kLight, 0x3B},
    {3, 2, kMedium, 0x7F},
    {4, 0, kUpper, 0x03},
    {4, 77, kLight, 0x7F},
    {4, 79, kUpper, 0x03},
    {5, 0, kUpper, 0x03},
    {5, 2, kLower, 0x07},
    {5, 77, kLower, 0x07},
    {5, 79, kLower, 0x03},
    {6, 0, kLight, 0x3B},
    {6, 77, kMedium, 0x7F},
    {7, 2, kDark, 0x7F},
    {7, 79, kMedium, 0x3B},
    {8, 0, kDark, 0x3B},
    {8, 79, kDark, 0x3B},
    {3, 1, ' ', kBlank},
    {6, 78, ' ', kBlank},
    // interior
    {2, 3, ' ', kBlank},
    {2, 4, ' ', kBlank},
    {2, 5, 'S', 0x07},
    {2, 16, 'r', 0x07},
    {2, 17, ' ', 0x07},
    {2, 21, ' ', 0x07},
    {2, 22, ' ', kBlank},
    {3, 20, 'o', 0x07},
    {4, 5, 'G', 0x07},
    {4, 21, 'd', 0x07},
    {5, 12, 'd', 0x07},
    {5, 13, ' ', 0x07},
    {6, 5, ' ', kBlank},
    {6, 40, ' ', kBlank},
    {6, 76, ' ', kBlank},
    {7, 3, ' ', kBlank},
    {7, 4, ' ', kBlank},
    {2, 76, ' ', kBlank},
};

TEST(Panel, HoldsTheDesignedCells) {
  const std::vector<TextCell> cells = DecodePanel();
  for (const Expected& e : kSamples) {
    // Cells lie row after row, so the sample at row 8, column 37 is cell 8 * 80 + 37 = 677.
    const TextCell cell = cells[e.row * 80 + e.column];
    SCOPED_TRACE("row " + std::to_string(e.row) + " column " + std::to_string(e.column));
    EXPECT_EQ(CellCharacter(cell), e.character);
    // The foreground of a space can't be seen, so only the high four bits, the background, are
    // compared: 0x07 passes, 0x3B leaves 0x30 and fails.
    if (e.attribute == kBlank)
      EXPECT_EQ(CellAttribute(cell) & 0xF0, 0) << "a blank is on black";
    else
      EXPECT_EQ(CellAttribute(cell), e.attribute);
  }
}

// Both ends are inclusive, so columns 5 to 21 give 17 characters. Attributes are dropped and need
// their own check.
std::string RowText(const std::vector<TextCell>& cells, int row, int from, int to) {
  std::string text;
  for (int c = from; c <= to; ++c) text += static_cast<char>(CellCharacter(cells[row * 80 + c]));
  return text;
}

TEST(Panel, LabelsAndCreditStandFromColumnFiveInGrey) {
  const std::vector<TextCell> cells = DecodePanel();
  const char* labels[] = {"SoundBlaster", "SoundBlaster Pro", "Gravis UltraSound", "No Sound"};
  for (int e = 0; e < 4; ++e) {
    const std::string label = labels[e];
    // Entry e stands on row 2 + e, padded to the 17 columns of the bar: "No Sound" has 8
    // characters and gets 9 spaces, "Gravis UltraSound" fills all 17.
    EXPECT_EQ(RowText(cells, 2 + e, 5, 21), label + std::string(17 - label.size(), ' '));
    // The highlight bar covers columns 5-21; un-highlighting writes 0x07 back, so the panel
    // must hold 0x07 on all of them.
    for (int c = 5; c <= 21; ++c)
      EXPECT_EQ(CellAttribute(cells[(2 + e) * 80 + c]), 0x07) << e << "," << c;
    EXPECT_EQ(RowText(cells, 2 + e, 22, 76), std::string(55, ' '));
  }
  // One credit line, from column 5 and ending by column 76, in 0x07.
  const std::string credit = RowText(cells, 7, 5, 76);
  // Also guarantees that the search below finds a character; on an all-blank line it would return
  // npos and the loop would run far past the row.
  ASSERT_NE(credit[0], ' ');
  const size_t end = credit.find_last_not_of(' ');
  // Index i is column 5 + i. Spaces between words are checked too, but the blanks after the last
  // character are not.
  for (size_t i = 0; i <= end; ++i) EXPECT_EQ(CellAttribute(cells[7 * 80 + 5 + i]), 0x07) << i;
  EXPECT_NE(credit.find("player"), std::string::npos) << credit;
}

// Fails when either the text picture or the crunched data is changed without the other.
TEST(Panel, MatchesItsSourceCellForCell) {
  std::ifstream in(QVX_SOURCE_DIR "/assets/panel/panel.txt", std::ios::binary);
  ASSERT_TRUE(in);
  // The braces matter: with parentheses this line would declare a function instead of a string.
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  crunch::Picture picture;
  std::string error;
  ASSERT_TRUE(crunch::ParsePicture(text, picture, error)) << error;
  // The loop below reads 800 source cells, so a picture with fewer rows must end the test here.
  ASSERT_EQ(picture.rows, 10);

  const std::vector<TextCell> cells = DecodePanel();
  for (int i = 0; i < kPanelCells; ++i) {
    // EXPECT rather than ASSERT, so one run lists every differing cell.
    EXPECT_TRUE(crunch::Matches(picture.cells[i], CellCharacter(cells[i]), CellAttribute(cells[i])))
        << "row " << i / 80 << " column " << i % 80 << ": decoded " << std::hex << cells[i];
  }
}

}  // namespace
