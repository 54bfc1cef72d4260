// The platform API on a real 386 under DOS: INT calls through the thunks of start.S, IN and
// OUT, and far memory reached with 32-bit offsets from the load segment (see start.S for the
// memory model).
#include <cstring>

#include "platform/dos/dos_platform.h"
#include "platform/image.h"
#include "platform/platform.h"

#ifdef QVX_DOS_HOOKS
#include "platform/dos/hooks.h"
#endif

extern "C" {
extern uint16_t qvx_psp;
extern uint32_t qvx_load_linear;
extern char qvx_image_paragraphs[];  // an absolute symbol of the linker script
extern char qvx_irq_stubs[];
// The interrupt stubs' handler table, one slot each.
IMAGE_DATA platform::InterruptHandler qvx_irq_handlers[platform::dos::kHandlerSlots];
}

namespace {
// The handlers given out, by slot (in the test build the stubs call a timing wrapper of each).
IMAGE_DATA platform::InterruptHandler handlers[platform::dos::kHandlerSlots];
}  // namespace

namespace platform {
namespace dos {

namespace {

constexpr uint16_t kCarry = 0x0001;
constexpr uint16_t kStubBytes = 8;  // the spacing of the stubs in start.S

}  // namespace

uint16_t LoadSegment() {
  return static_cast<uint16_t>(qvx_load_linear >> 4);
}

uint8_t* Pointer(uint32_t linear) {
  return reinterpret_cast<uint8_t*>(linear - qvx_load_linear);
}

FarPtr FarOf(const void* p) {
  const uint32_t linear = reinterpret_cast<uint32_t>(p) + qvx_load_linear;
  return FarPtr{static_cast<uint16_t>(linear >> 4), static_cast<uint16_t>(linear & 15)};
}

bool Carry(const Registers& r) {
  return (r.flags & kCarry) != 0;
}

Registers Dos(uint16_t ax, FarPtr ds_dx, uint16_t bx, uint16_t cx) {
  Registers r;
  r.eax = ax;
  r.ebx = bx;
  r.ecx = cx;
  r.edx = ds_dx.offset;
  r.ds = ds_dx.segment;
  r.es = LoadSegment();
  qvx_int21(&r);
  return r;
}

uint8_t RawIn8(uint16_t port) {
  uint8_t value;
  asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

}  // namespace dos

using dos::Carry;
using dos::Dos;
using dos::FarOf;
using dos::Pointer;
using dos::Registers;

namespace {

uint32_t LinearOf(FarPtr p) {
  return (uint32_t{p.segment} << 4) + p.offset;
}

Registers Bios10(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
  Registers r;
  r.eax = ax;
  r.ebx = bx;
  r.ecx = cx;
  r.edx = dx;
  r.ds = r.es = dos::LoadSegment();
  qvx_int10(&r);
  return r;
}

DosResult Result(const Registers& r) {
  return DosResult{Carry(r), static_cast<uint16_t>(r.eax)};
}

}  // namespace

bool PushSpKeepsStackPointer() {
  uint16_t pushed, sp;
  asm volatile("pushw %%sp\n\tpopw %0\n\tmovw %%sp, %1" : "=r"(pushed), "=r"(sp));
  return pushed == sp;
}

uint16_t FlagsAfterSettingBits12To14() {
  uint16_t flags;
  asm volatile(
      "pushfl\n\t"
      "pushfw\n\t"
      "popw %0\n\t"
      "orw $0x7000, %0\n\t"
      "pushw %0\n\t"
      "popfw\n\t"
      "pushfw\n\t"
      "popw %0\n\t"
      "popfl"
      : "=r"(flags)
      :
      : "cc");
  return flags;
}

void DisableInterrupts() {
  asm volatile("cli" ::: "memory");
}
void EnableInterrupts() {
  asm volatile("sti" ::: "memory");
}

uint8_t In8(uint16_t port) {
#ifdef QVX_DOS_HOOKS
  return dos::hooks::In8(port, dos::RawIn8(port));
#else
  return dos::RawIn8(port);
#endif
}
uint16_t In16(uint16_t port) {
  uint16_t value;
  asm volatile("inw %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

uint8_t Peek8(FarPtr at) {
  return *reinterpret_cast<volatile uint8_t*>(Pointer(LinearOf(at)));
}
uint16_t Peek16(FarPtr at) {
  return *reinterpret_cast<volatile uint16_t*>(Pointer(LinearOf(at)));
}
void Poke8(FarPtr at, uint8_t value) {
  *reinterpret_cast<volatile uint8_t*>(Pointer(LinearOf(at))) = value;
}
void Poke16(FarPtr at, uint16_t value) {
  *reinterpret_cast<volatile uint16_t*>(Pointer(LinearOf(at))) = value;
}

void CopyToFar(FarPtr to, const void* from, uint16_t bytes) {
  std::memcpy(Pointer(LinearOf(to)), from, bytes);
}
void CopyFromFar(void* to, FarPtr from, uint16_t bytes) {
  std::memcpy(to, Pointer(LinearOf(from)), bytes);
}
void CopyFar(FarPtr to, FarPtr from, uint16_t bytes) {
  std::memmove(Pointer(LinearOf(to)), Pointer(LinearOf(from)), bytes);
}
void FillFar(FarPtr to, uint8_t value, uint16_t bytes) {
  std::memset(Pointer(LinearOf(to)), value, bytes);
}
uint8_t* FarData(FarPtr at, uint32_t /*bytes*/) {
  return Pointer(LinearOf(at));
}

FarPtr HandlerAddress(InterruptHandler handler) {
  uint16_t slot = 0;
  while (slot < dos::kHandlerSlots && handlers[slot] != nullptr && handlers[slot] != handler) {
    ++slot;
  }
  // The program has two handlers; more than the slots would be a fault of the build.
  if (slot == dos::kHandlerSlots) Terminate(255);
  handlers[slot] = handler;
#ifdef QVX_DOS_HOOKS
  qvx_irq_handlers[slot] = dos::hooks::TimedHandler(slot, handler);
#else
  qvx_irq_handlers[slot] = handler;
#endif
  return FarPtr{
      dos::LoadSegment(),
      static_cast<uint16_t>(reinterpret_cast<uint32_t>(qvx_irq_stubs) + slot * dos::kStubBytes)};
}

FarPtr GetInterruptVector(uint8_t vector) {
  const Registers r = Dos(static_cast<uint16_t>(0x3500 | vector), FarPtr{dos::LoadSegment(), 0});
  return FarPtr{r.es, static_cast<uint16_t>(r.ebx)};
}
void SetInterruptVector(uint8_t vector, FarPtr handler) {
  Dos(static_cast<uint16_t>(0x2500 | vector), handler);
}

void SetVideoMode(uint8_t mode) {
  Bios10(mode);
}
void SetCursorShape(uint8_t start_line, uint8_t end_line) {
  Bios10(0x0100, 0, static_cast<uint16_t>(start_line << 8 | end_line));
}
void SetCursorPosition(uint8_t page, uint8_t row, uint8_t column) {
  Bios10(0x0200, static_cast<uint16_t>(page << 8), 0, static_cast<uint16_t>(row << 8 | column));
}
CursorInfo ReadCursor(uint8_t page) {
  const Registers r = Bios10(0x0300, static_cast<uint16_t>(page << 8));
  return CursorInfo{static_cast<uint8_t>(r.edx >> 8), static_cast<uint8_t>(r.edx),
                    static_cast<uint8_t>(r.ecx >> 8), static_cast<uint8_t>(r.ecx)};
}
void SelectDisplayPage(uint8_t page) {
  Bios10(static_cast<uint16_t>(0x0500 | page));
}
DisplayCombination ReadDisplayCombination() {
  const Registers r = Bios10(0x1A00);
  return DisplayCombination{static_cast<uint8_t>(r.eax), static_cast<uint8_t>(r.ebx),
                            static_cast<uint8_t>(r.ebx >> 8)};
}

uint16_t WaitKey() {
#ifdef QVX_DOS_HOOKS
  uint16_t scripted = 0;
  if (dos::hooks::ScriptedKey(&scripted)) return scripted;
#endif
  Registers r;
  r.ds = r.es = dos::LoadSegment();
  qvx_int16(&r);
  return static_cast<uint16_t>(r.eax);
}

bool WaitMicroseconds(uint32_t microseconds) {
  Registers r;
  r.eax = 0x8600;
  r.ecx = microseconds >> 16;
  r.edx = microseconds & 0xFFFF;
  r.ds = r.es = dos::LoadSegment();
  qvx_int15(&r);
  return !Carry(r);
}

uint16_t ProgramSegmentPrefix() {
  return qvx_psp;
}

uint16_t ImageEndSegment() {
  return static_cast<uint16_t>(dos::LoadSegment() +
                               reinterpret_cast<uint32_t>(qvx_image_paragraphs));
}

void PrintString(const char* text) {
  Dos(0x0900, FarOf(text));
}

DosResult CreateFile(const char* path, uint16_t attributes) {
  return Result(Dos(0x3C00, FarOf(path), 0, attributes));
}
DosResult OpenFile(const char* path, uint8_t access_mode) {
  return Result(Dos(static_cast<uint16_t>(0x3D00 | access_mode), FarOf(path)));
}
DosResult CloseFile(uint16_t handle) {
  return Result(Dos(0x3E00, FarPtr{dos::LoadSegment(), 0}, handle));
}
DosResult ReadFile(uint16_t handle, FarPtr buffer, uint16_t bytes) {
  return Result(Dos(0x3F00, buffer, handle, bytes));
}

namespace {

// 3Fh or 40h between the file and the program's own memory. DOS takes DS:DX, and DX + CX must
// stay within the segment: a buffer that does not start on a paragraph goes in two parts, the
// second from the paragraph where the first ended.
DosResult TransferNear(uint16_t ax, uint16_t handle, const void* data, uint16_t bytes) {
  const FarPtr at = FarOf(data);
  const uint32_t room = 0x10000u - at.offset;
  if (bytes <= room) return Result(Dos(ax, at, handle, bytes));
  const Registers first = Dos(ax, at, handle, static_cast<uint16_t>(room));
  if (Carry(first) || first.eax != room) return Result(first);
  const uint8_t* rest = static_cast<const uint8_t*>(data) + room;
  const Registers second = Dos(ax, FarOf(rest), handle, static_cast<uint16_t>(bytes - room));
  if (Carry(second)) return Result(second);
  return DosResult{false, static_cast<uint16_t>(room + second.eax)};
}

}  // namespace

DosResult ReadFile(uint16_t handle, void* buffer, uint16_t bytes) {
  return TransferNear(0x3F00, handle, buffer, bytes);
}

DosResult WriteFile(uint16_t handle, const void* data, uint16_t bytes) {
  return TransferNear(0x4000, handle, data, bytes);
}

DosResult DeleteFile(const char* path) {
  return Result(Dos(0x4100, FarOf(path)));
}

DosAllocation AllocateMemory(uint16_t paragraphs) {
  const Registers r = Dos(0x4800, FarPtr{dos::LoadSegment(), 0}, paragraphs);
  return DosAllocation{Carry(r), static_cast<uint16_t>(r.eax), static_cast<uint16_t>(r.ebx)};
}
DosResult FreeMemory(uint16_t segment) {
  Registers r;
  r.eax = 0x4900;
  r.ds = dos::LoadSegment();
  r.es = segment;
  qvx_int21(&r);
  return Result(r);
}
DosAllocation ResizeMemory(uint16_t segment, uint16_t paragraphs) {
  Registers r;
  r.eax = 0x4A00;
  r.ebx = paragraphs;
  r.ds = dos::LoadSegment();
  r.es = segment;
  qvx_int21(&r);
  return DosAllocation{Carry(r), static_cast<uint16_t>(r.eax), static_cast<uint16_t>(r.ebx)};
}

void Terminate(uint8_t return_code) {
#ifdef QVX_DOS_HOOKS
  dos::hooks::End();
#endif
  Dos(static_cast<uint16_t>(0x4C00 | return_code), FarPtr{dos::LoadSegment(), 0});
  for (;;) {
  }
}

void NotePlayerCommand(uint16_t, uint16_t) {}

}  // namespace platform

extern "C" void qvx_platform_start() {
#ifdef QVX_DOS_HOOKS
  platform::dos::hooks::Start();
#endif
}
