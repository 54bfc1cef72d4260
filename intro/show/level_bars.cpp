#include "intro/show/level_bars.h"

#include <algorithm>

#include "platform/platform.h"
#include "player/player.h"

namespace intro {

IMAGE_DATA uint8_t LevelBuffer[8] = {};

void DrawLevelBars() {
  player::Player(player::kPlayerLevels, player::PlayerInput{.levels = LevelBuffer});
  for (uint8_t channel = 0; channel < kBarChannels; ++channel) {
    // The player reports at most 64; anything louder fills the field and no more.
    const uint8_t level = std::min(LevelBuffer[channel], kBarWidth);
    const uint8_t dark = static_cast<uint8_t>(kBarWidth - level);
    const uint16_t row = static_cast<uint16_t>(2 * channel * 320);
    // Left field: lit from column 0 inwards. Every pixel is written, so a falling level
    // leaves nothing of the longer bar behind.
    platform::FillFar(platform::MakeFar(platform::vga::kGraphicsSegment, row), kBarColour, level);
    platform::FillFar(platform::MakeFar(platform::vga::kGraphicsSegment, row + level), 0, dark);
    // Right field: the mirror image, lit from column 319 inwards.
    platform::FillFar(platform::MakeFar(platform::vga::kGraphicsSegment, row + 320 - level),
                      kBarColour, level);
    platform::FillFar(platform::MakeFar(platform::vga::kGraphicsSegment, row + kRightFieldX), 0,
                      dark);
  }
}

}  // namespace intro
