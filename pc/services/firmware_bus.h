// What the firmware services (BIOS, DOS and the shell) reach of the board, and no more: all
// that a card reaches (pc/bus.h), memory to write as well as read, the devices they drive
// (VGA, the 8259s, the keyboard controller, the speaker, drive C:), the program's waits, the
// profile, the trace and the program's standard output. The machine is the one that
// implements it; no service includes a board header.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/bus.h"
#include "pc/profile.h"
#include "pc/trace.h"
#include "pc/types.h"

namespace pc {

class Bios;
class DriveC;
class Keyboard;
class Pic;
class Speaker;
class Vga;

class FirmwareBus : public Bus {
 public:
  // Memory at a 20-bit address, as the processor sees it: plain loads and stores.
  uint8_t Read8(uint32_t linear) const { return ram_[linear & (kMemoryBytes - 1)]; }
  uint16_t Read16(uint32_t linear) const {
    return static_cast<uint16_t>(Read8(linear) | (Read8(linear + 1) << 8));
  }
  void Write8(uint32_t linear, uint8_t v) { ram_[linear & (kMemoryBytes - 1)] = v; }
  void Write16(uint32_t linear, uint16_t v) {
    Write8(linear, static_cast<uint8_t>(v));
    Write8(linear + 1, static_cast<uint8_t>(v >> 8));
  }

  // The devices the services drive through their registers, and the BIOS, which DOS and
  // the shell write the screen through.
  virtual Vga& vga() = 0;
  virtual Pic& pic() = 0;
  virtual Keyboard& keyboard() = 0;
  virtual Speaker& speaker() = 0;
  virtual DriveC& drive_c() = 0;
  virtual Bios& bios() = 0;
  virtual const MachineProfile& profile() const = 0;

  // The program's waits: virtual time runs to `until` (or to the next event of any device),
  // events fire and interrupts are taken on the way.
  virtual void WaitUntil(Nanoseconds until) = 0;
  virtual void WaitForNextEvent() = 0;

  // A trace line at the present, and bytes the program wrote to standard output.
  virtual TraceLine TraceEvent(std::string_view event) = 0;
  virtual void AppendStdout(std::string_view bytes) = 0;

 protected:
  // The board's kMemoryBytes of memory, which the services read and write and the bus reads.
  void set_memory(uint8_t* memory) {
    ram_ = memory;
    Bus::set_memory(memory);
  }

 private:
  uint8_t* ram_ = nullptr;
};

}  // namespace pc
