// The channel level bars: one pixel-high bar per channel in each top corner of the logo,
// growing from the screen edge towards the middle.
#pragma once

#include <cstdint>

#include "platform/image.h"

namespace intro {

constexpr uint8_t kBarChannels = 4;
constexpr uint8_t kBarWidth = 64;       // pixels per field; also the loudest level
constexpr uint16_t kRightFieldX = 256;  // the right field spans 256..319
constexpr uint8_t kBarColour = 1;

// Filled by the player's level command; bytes 0..3 are channels 0..3, level 0..64.
extern uint8_t LevelBuffer[8];

// Asks the player for the levels and redraws all eight fields in full.
void DrawLevelBars();

}  // namespace intro
