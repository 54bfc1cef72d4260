// The crunch tool: its source format, and an encoder whose output decodes back and is short.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "intro/setup/uncrunch.h"
#include "tools/crunch/encoder.h"
#include "tools/crunch/picture.h"

namespace {

using namespace intro;

using crunch::kBlank;
using crunch::Picture;
using crunch::PictureCell;

Picture BlankPicture(int rows) {
  Picture p;
  p.rows = rows;
  p.cells.assign(rows * 80, PictureCell{' ', kBlank});
  return p;
}

std::vector<TextCell> Decode(const std::vector<uint8_t>& data, int rows) {
  std::vector<TextCell> cells(rows * 80 + 80, 0xA55A);
  UncrunchScreen(data.data(), static_cast<uint16_t>(data.size()), cells.data(),
                 static_cast<uint16_t>(cells.size()));
  return cells;
}

void ExpectDecodesTo(const std::vector<uint8_t>& data, const Picture& picture) {
  const std::vector<TextCell> cells = Decode(data, picture.rows);
  for (size_t i = 0; i < picture.cells.size(); ++i) {
    ASSERT_TRUE(crunch::Matches(picture.cells[i], CellCharacter(cells[i]), CellAttribute(cells[i])))
        << "cell " << i << " decoded " << std::hex << cells[i];
  }
  for (size_t i = picture.cells.size(); i < cells.size(); ++i)
    ASSERT_EQ(cells[i], 0xA55A) << "cell " << i;
}

// Small pictures whose shortest form is known by hand.
struct ShortestCase {
  std::string name;
  Picture picture;
  std::vector<uint8_t> expected;
};

void PrintTo(const ShortestCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<ShortestCase> ShortestCases() {
  std::vector<ShortestCase> cases;
  // A blank row takes any foreground, so the decoder's start attribute serves.
  cases.push_back({"BlankRowIsOneSpaceRun", BlankPicture(1), {0x19, 79, 0x18}});

  Picture grey = BlankPicture(1);
  grey.cells[0] = {'a', 0x07};
  grey.cells[1] = {'b', 0x07};
  // The blanks after the text keep 0x07: it is on black, so no colour code is needed.
  cases.push_back({"ForegroundAloneThenBlanksKeepIt", grey, {0x07, 'a', 'b', 0x19, 77, 0x18}});

  Picture shades = BlankPicture(1);
  shades.cells[0] = {0xDF, 0x0B};
  shades.cells[1] = {0xDF, 0x3B};  // only the background changes
  shades.cells[2] = {0xDF, 0x33};  // only the foreground changes
  shades.cells[3] = {0xDF, 0x0B};  // both change back
  cases.push_back({"OneCodePerChangedField",
                   shades,
                   {0x0B, 0xDF, 0x13, 0xDF, 0x03, 0xDF, 0x0B, 0x10, 0xDF, 0x19, 75, 0x18}});

  Picture run = BlankPicture(2);
  for (int c = 0; c < 80; ++c) run.cells[80 + c] = {0xDC, 0x03};
  cases.push_back(
      {"FullRowOfHalfBlocksIsOneRun", run, {0x19, 79, 0x18, 0x03, 0x1A, 79, 0xDC, 0x18}});

  Picture control = BlankPicture(1);
  control.cells[0] = {0x07, 0x00};  // below 0x20: only a character run can put it there
  cases.push_back({"ControlCharacterGoesInARunOfOne", control, {0x1A, 0, 0x07, 0x19, 78, 0x18}});

  Picture blink = BlankPicture(1);
  blink.cells[0] = {'x', 0x81};
  cases.push_back({"BlinkCostsOneToggle", blink, {0x01, 0x1B, 'x', 0x1B, 0x19, 78, 0x18}});
  return cases;
}

class Shortest : public testing::TestWithParam<ShortestCase> {};

TEST_P(Shortest, FindsTheShortestForm) {
  const ShortestCase& c = GetParam();
  const std::vector<uint8_t> data = crunch::Crunch(c.picture);
  ExpectDecodesTo(data, c.picture);
  // Ties may be broken either way, so the length is what must match; the bytes are shown.
  EXPECT_EQ(data.size(), c.expected.size()) << testing::PrintToString(data);
}

INSTANTIATE_TEST_SUITE_P(Pictures, Shortest, testing::ValuesIn(ShortestCases()),
                         [](const testing::TestParamInfo<ShortestCase>& info) {
                           return info.param.name;
                         });

// Pictures with long runs, blanks, blinking and control characters all decode back, and come
// out no longer than the plain form (one colour pair and one run of one per cell).
TEST(Crunch, RandomPicturesDecodeBack) {
  std::mt19937 random(1993);
  for (int round = 0; round < 40; ++round) {
    Picture p = BlankPicture(1 + static_cast<int>(random() % 6));
    const uint8_t palette[] = {0x03, 0x0B, 0x3B, 0x07, 0x8F, 0x7F, 0x1E};
    const uint8_t characters[] = {' ', 0xDF, 0xDC, 'a', 0x05, 0xB1};
    for (size_t i = 0; i < p.cells.size();) {
      const size_t length = 1 + random() % 20;
      PictureCell cell{characters[random() % 6], palette[random() % 7]};
      if (cell.character == ' ' && random() % 2) cell.attribute = kBlank;
      for (size_t k = 0; k < length && i < p.cells.size(); ++k, ++i) p.cells[i] = cell;
    }
    const std::vector<uint8_t> data = crunch::Crunch(p);
    SCOPED_TRACE("round " + std::to_string(round));
    ExpectDecodesTo(data, p);
    EXPECT_LE(data.size(), p.cells.size() * 5 + p.rows);
  }
}

// A source of one row, with the character row and the attribute row given.
std::string Source(const std::string& characters, const std::string& attributes,
                   const std::string& legend = "g 07 grey\n") {
  return "# test\n[legend]\n" + legend + "\n[characters]\n|" + characters + "|\n\n[attributes]\n|" +
         attributes + "|\n";
}

TEST(PictureSource, ReadsCodePage437AndTheLegend) {
  // ▀ ▄ ░ ■ as UTF-8, then text; blanks and lettered cells.
  const std::string characters = "\u2580\u2584\u2591\u25A0ab" + std::string(74, ' ');
  const std::string attributes = "gggggg" + std::string(74, '.');
  Picture p;
  std::string error;
  ASSERT_TRUE(crunch::ParsePicture(Source(characters, attributes), p, error)) << error;
  ASSERT_EQ(p.rows, 1);
  EXPECT_EQ(p.At(0, 0).character, 0xDF);
  EXPECT_EQ(p.At(0, 1).character, 0xDC);
  EXPECT_EQ(p.At(0, 2).character, 0xB0);
  EXPECT_EQ(p.At(0, 3).character, 0xFE);
  EXPECT_EQ(p.At(0, 4).character, 'a');
  EXPECT_EQ(p.At(0, 4).attribute, 0x07);
  EXPECT_EQ(p.At(0, 79).attribute, kBlank);
}

TEST(PictureSource, RejectsMalformedSources) {
  const std::string row(80, ' '), dots(80, '.');
  const struct {
    const char* name;
    std::string text;
    const char* says;
  } cases[] = {
      {"short character row", Source(std::string(79, ' '), dots), "79 cells"},
      {"long attribute row", Source(row, dots + "."), "81 letters"},
      {"blank over a character", Source("x" + std::string(79, ' '), dots), "blank"},
      {"letter not in the legend", Source(row, "q" + std::string(79, '.')), "legend"},
      {"character outside the code page", Source("\u20AC" + std::string(79, ' '), dots), "437"},
      {"layers of different height", Source(row, dots) + "|" + dots + "|\n", "same number"},
      {"row without bars", "[characters]\n" + row + "\n", "bars"},
  };
  for (const auto& c : cases) {
    Picture p;
    std::string error;
    EXPECT_FALSE(crunch::ParsePicture(c.text, p, error)) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
  }
}

}  // namespace
