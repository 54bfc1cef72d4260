// The level bars, drawn from what a stand-in player reports.
#include "intro/show/level_bars.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "tests/support/fake_platform.h"

namespace {

using namespace intro;
using namespace player;

constexpr uint8_t kCanary = 0xC5;

struct LevelBarsTest : testing::Test {
  void SetUp() override {
    fake::vram.fill(kCanary);
    std::memset(LevelBuffer, 0, sizeof LevelBuffer);
  }
  void TearDown() override { fake::player_command = nullptr; }

  // Makes the player report `levels` for channels 0..3 and garbage in the unread slots.
  void Report(std::array<uint8_t, 4> levels) {
    fake::player_command = [levels, this](uint16_t command, PlayerInput input) -> uint16_t {
      ++calls;
      EXPECT_EQ(command, kPlayerLevels);
      EXPECT_EQ(input.levels, LevelBuffer);
      for (int i = 0; i < 4; ++i) input.levels[i] = levels[i];
      for (int i = 4; i < 8; ++i) input.levels[i] = 0xEE;
      return 0;
    };
  }

  static uint8_t Pixel(int row, int column) { return fake::vram[row * 320 + column]; }

  int calls = 0;
};

// Expected pixels of channel `row / 2` with level `lit` (already limited to 64).
void ExpectBar(int row, int lit) {
  for (int x = 0; x < 64; ++x) {
    EXPECT_EQ(LevelBarsTest::Pixel(row, x), x < lit ? 1 : 0) << "left, row " << row << " x " << x;
    EXPECT_EQ(LevelBarsTest::Pixel(row, 319 - x), x < lit ? 1 : 0)
        << "right, row " << row << " x " << 319 - x;
  }
}

TEST_F(LevelBarsTest, EachChannelLightsItsRowFromBothEdgesInwards) {
  struct Case {
    std::array<uint8_t, 4> levels;
    std::array<int, 4> lit;
  };
  const Case cases[] = {
      {{0, 1, 37, 64}, {0, 1, 37, 64}},
      {{64, 37, 1, 0}, {64, 37, 1, 0}},
      {{65, 200, 255, 3}, {64, 64, 64, 3}},  // louder than 64 fills the field, no more
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.levels));
    SetUp();
    Report(c.levels);
    DrawLevelBars();
    EXPECT_EQ(calls, 1);
    calls = 0;
    for (int channel = 0; channel < 4; ++channel) ExpectBar(2 * channel, c.lit[channel]);
    // The logo between the fields, the rows between the bars and everything below row 6
    // are not touched.
    for (int row = 0; row < 200; ++row) {
      const bool bar_row = row < 8 && row % 2 == 0;
      for (int x = bar_row ? 64 : 0; x < (bar_row ? 256 : 320); ++x) {
        ASSERT_EQ(Pixel(row, x), kCanary) << "row " << row << " x " << x;
      }
    }
  }
}

TEST_F(LevelBarsTest, AFallingLevelLeavesNoTraceAndSilenceRepeatsTheLastLevels) {
  Report({64, 64, 64, 64});
  DrawLevelBars();
  Report({2, 0, 10, 1});
  DrawLevelBars();
  for (int channel = 0; channel < 4; ++channel)
    ExpectBar(2 * channel, std::array{2, 0, 10, 1}[channel]);

  // A player that writes nothing (no sound device) leaves the buffer as it was.
  fake::player_command = nullptr;
  fake::vram.fill(kCanary);
  DrawLevelBars();
  for (int channel = 0; channel < 4; ++channel)
    ExpectBar(2 * channel, std::array{2, 0, 10, 1}[channel]);
}

TEST_F(LevelBarsTest, WithoutSoundTheFieldsAreRedrawnBlack) {
  DrawLevelBars();
  for (int channel = 0; channel < 4; ++channel) ExpectBar(2 * channel, 0);
}

}  // namespace
