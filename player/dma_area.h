// The player's DMA area: two halves right behind the program image, so that one of them always
// lies within a 64 KiB page (the DMA controller's address does not carry into the page). The
// Sound Blaster's ring is that half; the other one is the slack that makes it fit, and nothing
// else uses it. The resident player ends with the area: everything behind goes back to DOS when
// the program shrinks its block to PlayerEndSegment.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace player {

constexpr uint16_t kDmaHalfBytes = 8192;
constexpr uint16_t kDmaAreaParagraphs = 2 * kDmaHalfBytes / 16;

// The half within one page: the Sound Blaster's ring.
platform::FarPtr DmaRingHalf();

}  // namespace player
