// What the DOS platform's pieces share: the registers of an INT call and the thunks that make
// one (start.S), and the translation between the program's pointers and real-mode addresses.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace platform::dos {

// The registers of an INT call, in the layout the thunks of start.S read and write.
struct Registers {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
  uint32_t esi = 0;
  uint32_t edi = 0;
  uint16_t ds = 0;
  uint16_t es = 0;
  uint16_t flags = 0;  // after the call
};
static_assert(sizeof(Registers) == 32);

// Interrupt handlers the program may install at once (start.S has a stub for each).
constexpr uint16_t kHandlerSlots = 4;

// The segment that CS, DS, ES and SS hold: the load image's first paragraph.
uint16_t LoadSegment();
// A linear address of conventional memory as a pointer of the program.
uint8_t* Pointer(uint32_t linear);
// A pointer of the program as a real-mode address, with an offset below 16.
FarPtr FarOf(const void* p);
bool Carry(const Registers& r);
// INT 21h with AX, DS:DX, BX and CX; ES is the load segment.
Registers Dos(uint16_t ax, FarPtr ds_dx, uint16_t bx = 0, uint16_t cx = 0);
// IN without the test build's hooks.
uint8_t RawIn8(uint16_t port);

}  // namespace platform::dos

extern "C" {
void qvx_int10(platform::dos::Registers* r);
void qvx_int15(platform::dos::Registers* r);
void qvx_int16(platform::dos::Registers* r);
void qvx_int21(platform::dos::Registers* r);
}
