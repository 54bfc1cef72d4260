// The show's constant data: where the pieces lie in ShowAssets, and the typewriter's text
// and character map, which the build generates from assets/show/.
#pragma once

#include <cstdint>

#include "assets/image_constants.h"

namespace intro {

// ShowAssets layout, by byte offset from its start.
constexpr uint16_t kPaletteOffset = 0;  // 256 x (red, green, blue), 0..63 each
constexpr uint16_t kPaletteBytes = 768;
constexpr uint16_t kShowLogoOffset = 768;  // 320 x 156 palette indices, top row first
constexpr uint16_t kShowLogoRows = 156;
constexpr uint16_t kShowFontOffset = 50874;  // 96 glyphs of 8 x 8 palette indices
constexpr uint16_t kGlyphBytes = 64;
constexpr uint16_t kGlyphCount = 96;
constexpr uint16_t kWipeRowOffset = 57018;  // one screen row of colour 0
static_assert(kWipeRowOffset + 320 == kShowAssetsBytes);

constexpr uint16_t kScreenWidth = 320;
constexpr uint16_t kScreenRows = 200;

// The typewriter text: characters, 0x0E page pause, 0x0D home, 0x00 end (and restart).
extern const uint8_t ShowText[];
// Position i names the character whose picture is glyph i of ShowFont.
extern const uint8_t CharMap[96];

}  // namespace intro
