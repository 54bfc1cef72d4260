// The UltraSound driver's tick as the DOS build runs it, for callgrind: scripts/gus-tick-cost
// builds this with the player's sources for a 32-bit i386 (the instructions of QVX.EXE, less
// the 16-bit prefixes) against the small card below, and runs it under callgrind, which
// counts the instructions of each interrupt (one dump per interrupt) and of each function.
//
// The card answers what the driver asks: the DRAM probe, the timer status and the voice
// reads; every port access is counted. Usage: gus_tick_cost MODULE [INTERRUPTS]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/gf1.h"
#include "platform/platform.h"
#include "player/cards/gus_driver.h"
#include "player/module_format.h"
#include "player/replayer.h"

namespace {

constexpr uint16_t kBase = 0x240;
constexpr uint16_t kEnvironmentSegment = 0x0100;
constexpr uint16_t kPsp = 0x0200;

std::vector<uint8_t> memory(1 << 20);
std::vector<uint8_t> dram(1 << 20);
uint8_t register_select = 0;
uint32_t dram_address = 0;
platform::InterruptHandler handler = nullptr;
uint32_t port_accesses = 0;
// Once the song plays the card only counts: a port access then costs about what an OUT does.
bool counting_only = false;

uint32_t Linear(platform::FarPtr at) {
  return ((uint32_t{at.segment} << 4) + at.offset) & 0xFFFFF;
}

void WriteRegister(uint16_t value, bool high_byte) {
  using namespace platform::gf1;
  if (register_select == kDramLow) dram_address = (dram_address & 0xF0000) | value;
  if (register_select == kDramHigh && high_byte)
    dram_address = (dram_address & 0xFFFF) | ((value & 0x0F) << 16);
}

}  // namespace

namespace platform {

bool PushSpKeepsStackPointer() {
  return true;
}
uint16_t FlagsAfterSettingBits12To14() {
  return 0x7002;
}
void DisableInterrupts() {}
void EnableInterrupts() {}

uint8_t In8(uint16_t port) {
  using namespace platform::gf1;
  ++port_accesses;
  if (port == kBase + kIrqStatus) return 0x04;  // timer 1 (a literal: older trees lack the name)
  if (counting_only) return 0;
  if (port == kBase + kDramData) return dram[dram_address];
  return 0;
}
void Out8(uint16_t port, uint8_t value) {
  using namespace platform::gf1;
  ++port_accesses;
  if (counting_only) return;
  if (port == kBase + kRegisterSelect) register_select = value;
  if (port == kBase + kDataHigh) WriteRegister(value, true);
  if (port == kBase + kDramData) dram[dram_address] = value;
}
uint16_t In16(uint16_t) {
  ++port_accesses;
  return 0;
}
void Out16(uint16_t port, uint16_t value) {
  ++port_accesses;
  if (!counting_only && port == kBase + platform::gf1::kDataLow) WriteRegister(value, false);
}

uint8_t Peek8(FarPtr at) {
  return memory[Linear(at)];
}
uint16_t Peek16(FarPtr at) {
  return static_cast<uint16_t>(memory[Linear(at)] | memory[(Linear(at) + 1) & 0xFFFFF] << 8);
}
void Poke8(FarPtr at, uint8_t value) {
  memory[Linear(at)] = value;
}
void Poke16(FarPtr at, uint16_t value) {
  Poke8(at, static_cast<uint8_t>(value));
  Poke8(FarPtr{at.segment, static_cast<uint16_t>(at.offset + 1)}, static_cast<uint8_t>(value >> 8));
}
uint16_t ProgramSegmentPrefix() {
  return kPsp;
}
FarPtr HandlerAddress(InterruptHandler h) {
  handler = h;
  return FarPtr{0x1000, 0};
}
FarPtr GetInterruptVector(uint8_t) {
  return FarPtr{};
}
void SetInterruptVector(uint8_t, FarPtr) {}

}  // namespace platform

// One interrupt: callgrind counts only in here (--toggle-collect) and dumps after each.
extern "C" [[gnu::noinline]] void TakeInterrupt() {
  handler();
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MODULE [INTERRUPTS]\n", argv[0]);
    return 2;
  }
  const uint32_t interrupts = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 2500;
  std::FILE* f = std::fopen(argv[1], "rb");
  if (f == nullptr) return 1;
  std::vector<uint8_t> file(4 << 20);
  file.resize(std::fread(file.data(), 1, file.size(), f));
  std::fclose(f);

  const char environment[] = "ULTRASND=240,1,1,5,5";
  for (uint32_t i = 0; i < sizeof environment; ++i)
    memory[(kEnvironmentSegment << 4) + i] = environment[i];
  memory[(kPsp << 4) + 0x2C] = kEnvironmentSegment & 0xFF;
  memory[(kPsp << 4) + 0x2D] = kEnvironmentSegment >> 8;

  player::ModuleLayout layout;
  if (player::LoadModuleLayout(file.data(), static_cast<uint32_t>(file.size()), layout) !=
      player::LoadError::kNone) {
    std::fprintf(stderr, "not a module this player loads\n");
    return 1;
  }
  const uint8_t* patterns = file.data() + layout.body_offset;
  const int8_t* samples = reinterpret_cast<const int8_t*>(patterns + layout.pattern_bytes);
  if (!player::gus::Init() || !player::gus::Upload(layout, samples) || handler == nullptr) {
    std::fprintf(stderr, "the driver did not take the card\n");
    return 1;
  }
  static player::Replayer song;
  song.Load(layout, patterns, samples);
  song.Start(true);
  player::gus::Start(song);
  counting_only = true;
  const uint32_t before = port_accesses;
  for (uint32_t i = 0; i < interrupts; ++i) TakeInterrupt();
  std::printf("interrupts %u port_accesses %u\n", interrupts, port_accesses - before);
  return 0;
}
