/*
 * Derives the ring's segment from the image's end, storing nothing.
 */
#include "player/dma_area.h"

namespace player {

platform::FarPtr DmaRingHalf() {
  const uint16_t area = platform::ImageEndSegment();
  const uint32_t linear = uint32_t{area} << 4;
  // An area at 1F00h gives F000h + 2000h > 10000h, so segment 2100h is returned.
  const bool crosses = (linear & 0xFFFF) + kDmaHalfBytes > 0x10000;
  return platform::MakeFar(static_cast<uint16_t>(area + (crosses ? kDmaHalfBytes / 16 : 0)), 0);
}

}  // namespace player
