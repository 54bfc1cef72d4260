// What a card on the I/O bus reaches of the board, and no more: the clock and its event
// slots, the interrupt lines, memory as the DMA controller reads it, and the sound stream
// that a card brings up to the present before it changes what it plays. The Sound Blaster,
// the GF1 and the 8237 take a Bus; the machine is the one that implements it.
#pragma once

#include <cstdint>

#include "pc/scheduler.h"
#include "pc/types.h"

namespace pc {

// A device on the I/O bus with events of its own: the sound cards and the DMA controller.
class BusDevice {
 public:
  virtual ~BusDevice() = default;
  virtual uint8_t In8(uint16_t port) = 0;
  virtual void Out8(uint16_t port, uint8_t value) = 0;
  virtual uint16_t In16(uint16_t port) {
    return static_cast<uint16_t>(In8(port) | (In8(port + 1) << 8));
  }
  virtual void Out16(uint16_t port, uint16_t value) {
    Out8(port, static_cast<uint8_t>(value));
    Out8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
  }
  virtual void OnEvent(EventSlot /*slot*/, Nanoseconds /*now*/) {}
};

class Bus {
 public:
  static constexpr uint32_t kMemoryBytes = 1u << 20;

  virtual ~Bus() = default;
  // The virtual time, in ns since power-on.
  virtual Nanoseconds now() const = 0;
  // The devices' event slots on the one clock.
  virtual Scheduler& scheduler() = 0;
  // A rising edge on IRQ line 0..15, latched by the interrupt controllers.
  virtual void RaiseIrq(uint8_t line) = 0;
  // A byte of memory at a 20-bit address, as DMA reads it: a plain load, a byte at a time.
  uint8_t Read8(uint32_t linear) const { return memory_[linear & (kMemoryBytes - 1)]; }
  // Renders the sound stream up to now; devices call this before they change what they play.
  virtual void SyncAudio() = 0;

 protected:
  // The board's kMemoryBytes of memory, which the bus reads.
  void set_memory(const uint8_t* memory) { memory_ = memory; }

 private:
  const uint8_t* memory_ = nullptr;
};

}  // namespace pc
