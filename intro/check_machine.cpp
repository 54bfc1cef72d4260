#include "intro/check_machine.h"

#include "intro/fatal.h"
#include "intro/psp.h"
#include "platform/platform.h"

namespace intro {

namespace {

constexpr uint8_t kDisplayVgaColour = 0x08;
// 570 KB in paragraphs, the program segment prefix included.
constexpr uint16_t kRequiredParagraphs = 0x8E80;
constexpr uint16_t kMcbSizeOffset = 3;

}  // namespace

void CheckMachine() {
  // An 8086 pushes the decremented stack pointer; a 286 passes that test but cannot keep
  // FLAGS bits 12..14 set in real mode, and the intro needs 386 instructions.
  if (!platform::PushSpKeepsStackPointer()) FatalExit(kMessageNeed386);
  if ((platform::FlagsAfterSettingBits12To14() & 0x7000) == 0) FatalExit(kMessageNeed386);

  if (platform::ReadDisplayCombination().active != kDisplayVgaColour) FatalExit(kMessageNeedVga);

  // The memory control block lies one paragraph below the PSP; its size word is the block
  // that DOS gave the program, which the maximum allocation made the largest free one.
  const uint16_t mcb = static_cast<uint16_t>(PspSegment() - 1);
  if (platform::Peek16(platform::MakeFar(mcb, kMcbSizeOffset)) < kRequiredParagraphs) {
    FatalExit(kMessageNeedMemory);
  }
}

}  // namespace intro
