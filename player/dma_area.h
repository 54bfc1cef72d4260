// The player's DMA area: two halves right behind the program image, so that one of them always
// lies within a 64 KiB page (the DMA controller's address does not carry into the page). The
// resident player ends with it: everything behind goes back to DOS when the program shrinks
// its block to PlayerEndSegment.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace player {

constexpr uint16_t kDmaHalfBytes = 8192;
constexpr uint16_t kDmaAreaParagraphs = 2 * kDmaHalfBytes / 16;

// The half within one page: the Sound Blaster's ring.
platform::FarPtr DmaRingHalf();
// The other half, which no card plays: the loader reads the module's header through it.
platform::FarPtr DmaSpareHalf();

}  // namespace player
