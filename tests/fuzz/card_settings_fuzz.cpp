// The BLASTER and ULTRASND readers on an environment block of the fuzzer's choosing. The block
// is exactly as long as the largest that DOS makes, so that a read past it is caught; a
// setting that is taken must name a line, a port and a channel that a card can have. The clock's
// line 8 above all: a card there stops the BIOS wait for good.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "player/cards/card_settings.h"
#include "player/cards/dos_environment.h"

namespace {

constexpr uint16_t kSegment = 0x1234;
std::vector<uint8_t>* g_block = nullptr;

bool BusLine(unsigned irq) {
  switch (irq) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 9:
    case 10:
    case 11:
    case 12:
    case 15:
      return true;
    default:
      return false;
  }
}

bool BasePort(unsigned port) {
  for (unsigned p = 0x210; p <= 0x280; p += 0x10) {
    if (port == p) return true;
  }
  return false;
}

}  // namespace

// The only platform operation the readers use: the block at kSegment:0000.
uint8_t platform::Peek8(FarPtr at) {
  if (at.segment != kSegment) std::abort();
  return g_block->at(at.offset);  // throws, and so aborts, past the block
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Shorter inputs go on with their last byte to the block's end: a string of digits or
  // spaces that never ends is worth reading too.
  std::vector<uint8_t> block(player::kEnvironmentBytes, 0);
  const size_t n = size < block.size() ? size : block.size();
  if (n > 0) std::memcpy(block.data(), data, n);
  if (n > 0 && n < block.size()) std::memset(block.data() + n, data[n - 1], block.size() - n);
  g_block = &block;

  player::BlasterSetting blaster;
  if (player::ReadBlasterSetting(kSegment, blaster)) {
    if (!BusLine(blaster.irq) || !BasePort(blaster.port) || blaster.dma > 3) std::abort();
  }
  player::UltraSoundSetting ultrasound;
  if (player::ReadUltraSoundSetting(kSegment, ultrasound)) {
    if (!BusLine(ultrasound.irq) || !BasePort(ultrasound.port) || ultrasound.dma_playback > 7 ||
        ultrasound.dma_record > 7 || ultrasound.midi_irq > 15)
      std::abort();
  }
  g_block = nullptr;
  return 0;
}
