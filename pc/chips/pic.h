// The 8259A interrupt controller pair, as the BIOS leaves it programmed.
//
//   port  master / slave (A0h, A1h)
//   20h   write: ICW1 (bit 4 set), OCW2 (EOI: 20h non-specific, 60h+n specific), OCW3 (bit 3
//         set: 0Ah reads IRR next, 0Bh reads ISR next); read: IRR or ISR
//   21h   write: IMR (OCW1), or ICW2..ICW4 during initialisation; read: IMR
//
// Inputs are edge-triggered: a rising request sets the line's IRR bit, which stays set until
// the processor acknowledges it, also while the line is masked. The slave is cascaded on
// master line 2. Vector bases: 08h (master) and 70h (slave).
//
// Not implemented: rotating priorities, special mask mode, level-triggered mode, polling.
#pragma once

#include <cstdint>

namespace pc {

class Pic {
 public:
  struct Chip {
    uint8_t irr = 0;     // requests latched
    uint8_t isr = 0;     // in service
    uint8_t imr = 0xFF;  // mask, bit set = line off
    uint8_t vector_base = 0;
    bool read_isr = false;  // OCW3 choice for reads of the command port
    uint8_t init_step = 0;  // 0 = operating; 1..3 = expecting ICW2..ICW4
    bool expect_icw4 = false;
  };

  void Reset();
  uint8_t Read(uint16_t port) const;
  void Write(uint16_t port, uint8_t value);

  // A device's request line rose. irq 0..15.
  void Raise(uint8_t irq);

  // The vector of the highest-priority request that may interrupt now, or -1.
  int PendingVector() const;
  // INTA: moves that request into service and returns its vector.
  int Acknowledge();

  const Chip& master() const { return master_; }
  const Chip& slave() const { return slave_; }

 private:
  static int HighestRequest(const Chip& chip);
  static void WriteChip(Chip& chip, bool data_port, uint8_t value);
  Chip master_;
  Chip slave_;
};

}  // namespace pc
