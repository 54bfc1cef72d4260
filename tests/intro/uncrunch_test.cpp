// The crunched screen decoder, byte code by byte code, on small in-memory streams.
#include "intro/setup/uncrunch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace intro;

constexpr TextCell kCanary = 0xA55A;

// `count` cells from `first` are expected to hold `cell`; later spans override earlier ones.
struct Span {
  uint32_t first;
  uint32_t count;
  TextCell cell;
};

struct DecodeCase {
  std::string name;
  std::vector<uint8_t> source;
  int length;  // bytes handed to the decoder; -1 = the whole source
  uint16_t destination_cells;
  std::vector<Span> expected;  // every other cell must keep the canary
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr TextCell Cell(char character, uint8_t attribute) {
  return MakeTextCell(static_cast<uint8_t>(character), attribute);
}

std::vector<DecodeCase> Cases() {
  return {
      {"SpaceRunOfOne", {0x19, 0x00}, -1, 160, {{0, 1, Cell(' ', 0x00)}}},
      {"SpaceRunOf256", {0x19, 0xFF}, -1, 320, {{0, 256, Cell(' ', 0x00)}}},
      {"CharacterRunOfThree", {0x1A, 0x02, 0x41}, -1, 160, {{0, 3, Cell('A', 0x00)}}},
      {"CharacterRunCarriesAControlCharacter", {0x1A, 0x00, 0x07}, -1, 160, {{0, 1, 0x0007}}},
      {"CellsBeforeAnyColourCodeAreBlackOnBlack",
       {'h', 'i'},
       -1,
       160,
       {{0, 1, Cell('h', 0x00)}, {1, 1, Cell('i', 0x00)}}},
      {"BlinkThenForegroundThenBackground",
       {0x1B, 0x03, 0x12, 'x'},
       -1,
       160,
       {{0, 1, Cell('x', 0xA3)}}},
      {"ColourCodesArePartialUpdates",
       {0x0E, 0x14, 'a', 0x02, 'b', 0x11, 'c'},
       -1,
       160,
       {{0, 1, Cell('a', 0x4E)}, {1, 1, Cell('b', 0x42)}, {2, 1, Cell('c', 0x12)}}},
      {"BlinkSurvivesColourCodesUntilToggledAgain",
       {0x1B, 0x04, 0x13, 'a', 0x0F, 0x10, 'b', 0x1B, 'c'},
       -1,
       160,
       {{0, 1, Cell('a', 0xB4)}, {1, 1, Cell('b', 0x8F)}, {2, 1, Cell('c', 0x0F)}}},
      {"ReservedCodesDoNothing",
       {0x07, 'a', 0x1C, 0x1D, 0x1E, 0x1F, 'b'},
       -1,
       160,
       {{0, 1, Cell('a', 0x07)}, {1, 1, Cell('b', 0x07)}}},
      {"NextLineGoesFromTheLineStartNotThePosition",
       {'a', 0x18, 'b', 0x18, 0x18, 'c'},
       -1,
       320,
       {{0, 1, Cell('a', 0x00)}, {80, 1, Cell('b', 0x00)}, {240, 1, Cell('c', 0x00)}}},
      // No wrap and no clipping: the 85-cell line runs 5 cells into row 1, and the next line
      // starts at row 1 all the same, writing over the overflow.
      {"LongLineRunsOnAndIsOverwritten",
       {0x1A, 84, 'x', 0x18, 'y', 'z'},
       -1,
       160,
       {{0, 85, Cell('x', 0x00)}, {80, 1, Cell('y', 0x00)}, {81, 1, Cell('z', 0x00)}}},
      {"TrailingSpaceRunWritesNothing", {'a', 0x19}, -1, 160, {{0, 1, Cell('a', 0x00)}}},
      {"TrailingCharacterRunWritesNothing", {'a', 0x1A, 0x05}, -1, 160, {{0, 1, Cell('a', 0x00)}}},
      // The bytes after the length are there in memory but must not be taken as operands.
      {"RunOperandsPastTheLengthAreNotRead", {'a', 0x19, 0x05}, 2, 160, {{0, 1, Cell('a', 0x00)}}},
      {"CharacterRunCutAfterItsCount", {0x1A, 0x05, 'q'}, 2, 160, {}},
      {"EmptySourceWritesNothing", {'a'}, 0, 160, {}},
      {"CellsPastTheDestinationAreDropped", {0x19, 0x09}, -1, 4, {{0, 4, Cell(' ', 0x00)}}},
      {"DecodingGoesOnInsideAfterADroppedStretch",
       {0x1A, 99, 'x', 0x18, 'y'},
       -1,
       82,
       {{0, 82, Cell('x', 0x00)}, {80, 1, Cell('y', 0x00)}}},
  };
}

class DecodeTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, WritesExactlyTheExpectedCells) {
  const DecodeCase& c = GetParam();
  // A canary tail behind the destination catches writes past its end.
  std::vector<TextCell> memory(c.destination_cells + 400u, kCanary);
  const auto length = static_cast<uint16_t>(c.length < 0 ? c.source.size() : c.length);
  UncrunchScreen(c.source.data(), length, memory.data(), c.destination_cells);

  std::vector<TextCell> expected(memory.size(), kCanary);
  for (const Span& span : c.expected) {
    for (uint32_t i = 0; i < span.count; ++i) expected[span.first + i] = span.cell;
  }
  for (size_t i = 0; i < memory.size(); ++i) {
    ASSERT_EQ(memory[i], expected[i]) << "cell " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, DecodeTable, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<DecodeCase>& info) {
                           return info.param.name;
                         });

}  // namespace
