#include "pc/platform_binding.h"

#include <cassert>
#include <cstring>

#include "pc/machine.h"
#include "platform/platform.h"

namespace pc {
namespace {

thread_local Machine* bound = nullptr;

Machine& M() {
  assert(bound && "a platform operation outside a running machine");
  bound->EnterPlatform();
  return *bound;
}

// For an operation that writes memory: the sound cards first take the bytes that their DMA
// has played up to now, so that a write lands after every read that is due before it, as on
// the real bus. FarData counts as a write (its pointer is written through).
Machine& MWrite() {
  Machine& m = M();
  m.SyncAudio();
  return m;
}

uint32_t LinearOf(platform::FarPtr p) {
  return Linear(p.segment, p.offset) & (Machine::kMemoryBytes - 1);
}

}  // namespace

BindingScope::BindingScope(Machine* machine) : previous_(bound) {
  bound = machine;
}
BindingScope::~BindingScope() {
  bound = previous_;
}
Machine* BoundMachine() {
  return bound;
}

}  // namespace pc

namespace platform {

using pc::M;
using pc::MWrite;

bool PushSpKeepsStackPointer() {
  return M().profile().cpu != pc::CpuModel::k8086;
}

uint16_t FlagsAfterSettingBits12To14() {
  switch (M().profile().cpu) {
    case pc::CpuModel::k8086:
      return 0xF002;  // bits 12..15 always read as 1
    case pc::CpuModel::k286:
      return 0x0002;  // real mode clears bits 12..14
    default:
      return 0x7002;
  }
}

void DisableInterrupts() {
  M().set_interrupts_enabled(false);
}
void EnableInterrupts() {
  M().set_interrupts_enabled(true);
}

uint8_t In8(uint16_t port) {
  return M().In8(port);
}
void Out8(uint16_t port, uint8_t value) {
  M().Out8(port, value);
}
uint16_t In16(uint16_t port) {
  return M().In16(port);
}
void Out16(uint16_t port, uint16_t value) {
  M().Out16(port, value);
}

uint8_t Peek8(FarPtr at) {
  return M().Read8(pc::LinearOf(at));
}
uint16_t Peek16(FarPtr at) {
  return M().Read16(pc::LinearOf(at));
}
void Poke8(FarPtr at, uint8_t value) {
  MWrite().Write8(pc::LinearOf(at), value);
}
void Poke16(FarPtr at, uint16_t value) {
  MWrite().Write16(pc::LinearOf(at), value);
}

void CopyToFar(FarPtr to, const void* from, uint16_t bytes) {
  pc::Machine& m = MWrite();
  const uint32_t at = pc::LinearOf(to);
  const uint32_t n = std::min<uint32_t>(bytes, pc::Machine::kMemoryBytes - at);
  std::memcpy(m.memory() + at, from, n);
}

void CopyFromFar(void* to, FarPtr from, uint16_t bytes) {
  pc::Machine& m = M();
  const uint32_t at = pc::LinearOf(from);
  const uint32_t n = std::min<uint32_t>(bytes, pc::Machine::kMemoryBytes - at);
  std::memcpy(to, m.memory() + at, n);
}

void CopyFar(FarPtr to, FarPtr from, uint16_t bytes) {
  pc::Machine& m = MWrite();
  const uint32_t dst = pc::LinearOf(to), src = pc::LinearOf(from);
  const uint32_t n = std::min<uint32_t>(bytes, pc::Machine::kMemoryBytes - std::max(dst, src));
  std::memmove(m.memory() + dst, m.memory() + src, n);
}

void FillFar(FarPtr to, uint8_t value, uint16_t bytes) {
  pc::Machine& m = MWrite();
  const uint32_t at = pc::LinearOf(to);
  const uint32_t n = std::min<uint32_t>(bytes, pc::Machine::kMemoryBytes - at);
  std::memset(m.memory() + at, value, n);
}

uint8_t* FarData(FarPtr at, uint32_t bytes) {
  pc::Machine& m = MWrite();
  const uint32_t linear = pc::LinearOf(at);
  assert(linear + bytes <= pc::Machine::kMemoryBytes);
  (void)bytes;
  return m.memory() + linear;
}

FarPtr HandlerAddress(InterruptHandler handler) {
  return M().RegisterHandler(handler);
}
FarPtr GetInterruptVector(uint8_t vector) {
  return M().dos().GetVector(vector);
}
void SetInterruptVector(uint8_t vector, FarPtr handler) {
  M().dos().SetVector(vector, handler);
}

void SetVideoMode(uint8_t mode) {
  M().bios().SetVideoMode(mode);
}
void SetCursorShape(uint8_t start_line, uint8_t end_line) {
  M().bios().SetCursorShape(start_line, end_line);
}
void SetCursorPosition(uint8_t page, uint8_t row, uint8_t column) {
  M().bios().SetCursorPosition(page, row, column);
}
CursorInfo ReadCursor(uint8_t page) {
  return M().bios().ReadCursor(page);
}
void SelectDisplayPage(uint8_t page) {
  M().bios().SelectDisplayPage(page);
}
DisplayCombination ReadDisplayCombination() {
  return M().bios().ReadDisplayCombination();
}

uint16_t WaitKey() {
  return M().bios().WaitKey();
}
bool WaitMicroseconds(uint32_t microseconds) {
  return M().bios().WaitMicroseconds(microseconds);
}

uint16_t ProgramSegmentPrefix() {
  return M().dos().psp_segment();
}
uint16_t ImageEndSegment() {
  pc::Machine& m = M();
  return static_cast<uint16_t>(m.dos().psp_segment() + 0x10 + m.image().image_paragraphs);
}
void PrintString(const char* text) {
  M().dos().PrintString(text);
}
DosResult CreateFile(const char* path, uint16_t attributes) {
  return M().dos().CreateFile(path, attributes);
}
DosResult OpenFile(const char* path, uint8_t access_mode) {
  return M().dos().OpenFile(path, access_mode);
}
DosResult CloseFile(uint16_t handle) {
  return M().dos().CloseFile(handle);
}
DosResult ReadFile(uint16_t handle, FarPtr buffer, uint16_t bytes) {
  return M().dos().ReadFile(handle, pc::LinearOf(buffer), bytes);
}
DosResult ReadFile(uint16_t handle, void* buffer, uint16_t bytes) {
  return M().dos().ReadFile(handle, static_cast<uint8_t*>(buffer), bytes);
}
DosResult WriteFile(uint16_t handle, const void* data, uint16_t bytes) {
  return M().dos().WriteFile(handle, static_cast<const uint8_t*>(data), bytes);
}
DosResult DeleteFile(const char* path) {
  return M().dos().DeleteFile(path);
}
DosAllocation AllocateMemory(uint16_t paragraphs) {
  return M().dos().AllocateMemory(paragraphs);
}
DosResult FreeMemory(uint16_t segment) {
  return M().dos().FreeMemory(segment);
}
DosAllocation ResizeMemory(uint16_t segment, uint16_t paragraphs) {
  return M().dos().ResizeMemory(segment, paragraphs);
}

void Terminate(uint8_t return_code) {
  pc::Machine& m = M();
  m.TraceEvent("int").Hex("int", 0x21).Hex("ah", 0x4C).Hex("al", return_code);
  m.EndProgram(return_code);
}

void NotePlayerCommand(uint16_t command, uint16_t result) {
  pc::Machine* m = pc::BoundMachine();
  if (m) m->TraceEvent("player").Num("command", command).Num("result", result);
}

}  // namespace platform
