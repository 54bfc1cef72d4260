// The machine as the intro sees it: DOS and BIOS services, port I/O, far memory and
// interrupt vectors of a real-mode IBM PC.
//
// Every operation here is named after the service or instruction it stands for, so that a
// DOS build can implement it with INT instructions, IN/OUT and far pointers. The program
// touches the machine through nothing else.
//
// Interrupts: a pending, unmasked hardware interrupt is delivered whenever the program
// enters one of these operations, before the operation itself runs, and while it waits.
#pragma once

#include <cstdint>

namespace platform {

// A real-mode address. Linear address = segment * 16 + offset.
struct FarPtr {
  uint16_t segment = 0;
  uint16_t offset = 0;
};

constexpr FarPtr MakeFar(uint16_t segment, uint16_t offset) {
  return FarPtr{segment, offset};
}

// ---------------------------------------------------------------------------------------------
// Processor
// ---------------------------------------------------------------------------------------------

// PUSH SP; POP AX; PUSH AX; POP SP; CMP AX,SP. True when the two are equal, as on the 80286
// and every later processor; the 8086 pushes the decremented stack pointer.
bool PushSpKeepsStackPointer();

// PUSHF; POP AX; OR AX,7000h; PUSH AX; POPF; PUSHF; POP AX. Returns AX: in real mode an
// 80286 always clears FLAGS bits 12..14, an 80386 keeps them, an 8086 reads bits 12..15 as 1.
uint16_t FlagsAfterSettingBits12To14();

void DisableInterrupts();  // CLI
void EnableInterrupts();   // STI

// ---------------------------------------------------------------------------------------------
// Port I/O
// ---------------------------------------------------------------------------------------------

uint8_t In8(uint16_t port);
uint16_t In16(uint16_t port);
#ifdef QVX_DOS_INLINE_OUT
}  // namespace platform
#include "platform/dos/ports.h"  // OUT as an instruction in place (QVX.EXE)
namespace platform {
#else
void Out8(uint16_t port, uint8_t value);
void Out16(uint16_t port, uint16_t value);
#endif

// ---------------------------------------------------------------------------------------------
// Far memory
// ---------------------------------------------------------------------------------------------

uint8_t Peek8(FarPtr at);
uint16_t Peek16(FarPtr at);  // little-endian
void Poke8(FarPtr at, uint8_t value);
void Poke16(FarPtr at, uint16_t value);

// Copies within one segment's reach (offset + bytes <= 0x10000 on a real machine).
void CopyToFar(FarPtr to, const void* from, uint16_t bytes);
void CopyFromFar(void* to, FarPtr from, uint16_t bytes);
void CopyFar(FarPtr to, FarPtr from, uint16_t bytes);  // overlapping ranges are handled
void FillFar(FarPtr to, uint8_t value, uint16_t bytes);

// Direct access to conventional memory, as a far pointer gives it: `bytes` bytes from `at`.
// For hot loops over data that the program owns (a mixing buffer, a loaded module).
uint8_t* FarData(FarPtr at, uint32_t bytes);

// ---------------------------------------------------------------------------------------------
// Interrupt vectors
// ---------------------------------------------------------------------------------------------

// A hardware interrupt handler of the program. It runs with interrupts disabled and sends
// its own end-of-interrupt to the interrupt controller, as an `interrupt` function does.
using InterruptHandler = void (*)();

// The far address of one of the program's handlers, for SetInterruptVector.
FarPtr HandlerAddress(InterruptHandler handler);

FarPtr GetInterruptVector(uint8_t vector);                // INT 21h, 35h
void SetInterruptVector(uint8_t vector, FarPtr handler);  // INT 21h, 25h

// ---------------------------------------------------------------------------------------------
// BIOS video, INT 10h
// ---------------------------------------------------------------------------------------------

void SetVideoMode(uint8_t mode);                                    // 00h
void SetCursorShape(uint8_t start_line, uint8_t end_line);          // 01h
void SetCursorPosition(uint8_t page, uint8_t row, uint8_t column);  // 02h

struct CursorInfo {
  uint8_t row = 0;
  uint8_t column = 0;
  uint8_t start_line = 0;  // CH
  uint8_t end_line = 0;    // CL
};
CursorInfo ReadCursor(uint8_t page);   // 03h
void SelectDisplayPage(uint8_t page);  // 05h

struct DisplayCombination {
  uint8_t function = 0;   // AL: 1Ah when the BIOS supports the call
  uint8_t active = 0;     // BL: 08h = VGA with analogue colour display
  uint8_t alternate = 0;  // BH
};
DisplayCombination ReadDisplayCombination();  // 1Ah, AL = 00h

// ---------------------------------------------------------------------------------------------
// BIOS keyboard and wait
// ---------------------------------------------------------------------------------------------

uint16_t WaitKey();  // INT 16h, 00h: scan code in the high byte, character in the low byte

// INT 15h, 86h: waits `microseconds` (CX:DX). Returns false when the BIOS reports carry.
bool WaitMicroseconds(uint32_t microseconds);

// ---------------------------------------------------------------------------------------------
// DOS, INT 21h
// ---------------------------------------------------------------------------------------------

// Result of a DOS call: carry flag and AX. On error `value` is the DOS error code.
struct DosResult {
  bool error = false;
  uint16_t value = 0;
};

namespace dos_error {
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyOpenFiles = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kMemoryControlBlocksDestroyed = 7;
constexpr uint16_t kInsufficientMemory = 8;
constexpr uint16_t kInvalidMemoryBlock = 9;
constexpr uint16_t kInvalidAccessCode = 12;
}  // namespace dos_error

// The segment of the program segment prefix, as DOS hands it to a starting program.
uint16_t ProgramSegmentPrefix();

// The first paragraph past the load image (code, data and stacks), which DOS placed right
// after the PSP. The program's memory block goes on from here.
uint16_t ImageEndSegment();

void PrintString(const char* text);  // 09h: text ends with '$', which is not printed

// A read or write with a plain pointer moves bytes between the file and the program's own data,
// as DS:DX with the data segment does; a FarPtr reaches any conventional memory.
DosResult CreateFile(const char* path, uint16_t attributes);             // 3Ch -> handle
DosResult OpenFile(const char* path, uint8_t access_mode);               // 3Dh -> handle
DosResult CloseFile(uint16_t handle);                                    // 3Eh
DosResult ReadFile(uint16_t handle, FarPtr buffer, uint16_t bytes);      // 3Fh -> count
DosResult ReadFile(uint16_t handle, void* buffer, uint16_t bytes);       // 3Fh to own data
DosResult WriteFile(uint16_t handle, const void* data, uint16_t bytes);  // 40h -> count
DosResult DeleteFile(const char* path);                                  // 41h

// 48h: on success `value` is the block's segment; on error 8, `largest` paragraphs are free.
struct DosAllocation {
  bool error = false;
  uint16_t value = 0;
  uint16_t largest = 0;
};
DosAllocation AllocateMemory(uint16_t paragraphs);                  // 48h
DosResult FreeMemory(uint16_t segment);                             // 49h
DosAllocation ResizeMemory(uint16_t segment, uint16_t paragraphs);  // 4Ah

[[noreturn]] void Terminate(uint8_t return_code);  // 4Ch

// ---------------------------------------------------------------------------------------------
// Diagnostics
// ---------------------------------------------------------------------------------------------

// Records a module player command and its result in the machine's trace. Real hardware has
// nowhere to put it, and a DOS build makes this do nothing.
void NotePlayerCommand(uint16_t command, uint16_t result);

// ---------------------------------------------------------------------------------------------
// VGA helpers built on the operations above
// ---------------------------------------------------------------------------------------------

namespace vga {
constexpr uint16_t kMiscOutputWrite = 0x3C2;
constexpr uint16_t kDacWriteIndex = 0x3C8;
constexpr uint16_t kDacData = 0x3C9;
constexpr uint16_t kCrtcIndex = 0x3D4;
constexpr uint16_t kCrtcData = 0x3D5;
constexpr uint16_t kInputStatus1 = 0x3DA;
constexpr uint8_t kVerticalRetrace = 0x08;  // input status 1, bit 3
constexpr uint16_t kTextSegment = 0xB800;
constexpr uint16_t kGraphicsSegment = 0xA000;
}  // namespace vga

// Returns at the start of a vertical retrace: waits for bit 3 of input status 1 to be clear,
// then for it to be set. One call ends every animation frame.
inline void WaitRetrace() {
  while (In8(vga::kInputStatus1) & vga::kVerticalRetrace) {
  }
  while (!(In8(vga::kInputStatus1) & vga::kVerticalRetrace)) {
  }
}

}  // namespace platform
