#include "player/cards/card_line.h"

#include "platform/image.h"

namespace player {
namespace {

constexpr uint16_t kMasterCommand = 0x20;
constexpr uint16_t kMasterMask = 0x21;
constexpr uint16_t kSlaveCommand = 0xA0;
constexpr uint16_t kSlaveMask = 0xA1;
constexpr uint8_t kEndOfInterrupt = 0x20;  // OCW2, non-specific
constexpr uint8_t kCascadeLine = 0x04;     // master line 2

IMAGE_DATA uint8_t hooked_irq = 0;  // the line hooked now, 0 for none

}  // namespace

uint8_t HookedCardIrq() {
  return hooked_irq;
}

void HookCardLine(CardLine& line, uint8_t irq, platform::InterruptHandler handler) {
  line.irq = irq;
  hooked_irq = irq;
  line.vector = static_cast<uint8_t>(irq < 8 ? 0x08 + irq : 0x70 + irq - 8);
  line.saved_vector = platform::GetInterruptVector(line.vector);
  line.saved_master_mask = platform::In8(kMasterMask);
  line.saved_slave_mask = platform::In8(kSlaveMask);
  platform::SetInterruptVector(line.vector, platform::HandlerAddress(handler));
  if (irq < 8) {
    platform::Out8(kMasterMask, static_cast<uint8_t>(line.saved_master_mask & ~(1u << irq)));
  } else {
    platform::Out8(kSlaveMask, static_cast<uint8_t>(line.saved_slave_mask & ~(1u << (irq - 8))));
    platform::Out8(kMasterMask, static_cast<uint8_t>(line.saved_master_mask & ~kCascadeLine));
  }
}

void ReleaseCardLine(const CardLine& line) {
  if (hooked_irq == line.irq) hooked_irq = 0;
  platform::SetInterruptVector(line.vector, line.saved_vector);
  platform::Out8(kMasterMask, line.saved_master_mask);
  platform::Out8(kSlaveMask, line.saved_slave_mask);
}

void AcknowledgeCardLine(const CardLine& line) {
  if (line.irq >= 8) platform::Out8(kSlaveCommand, kEndOfInterrupt);
  platform::Out8(kMasterCommand, kEndOfInterrupt);
}

}  // namespace player
