#include "pc/chips/pic.h"

namespace pc {

void Pic::Reset() {
  master_ = Chip{};
  slave_ = Chip{};
  master_.vector_base = 0x08;
  slave_.vector_base = 0x70;
  // The BIOS leaves the timer, the keyboard and the cascade open, the rest masked.
  master_.imr = 0xB8;
  slave_.imr = 0x9D;
}

uint8_t Pic::Read(uint16_t port) const {
  const Chip& chip = (port & 0x80) ? slave_ : master_;
  if (port & 1) return chip.imr;
  return chip.read_isr ? chip.isr : chip.irr;
}

void Pic::WriteChip(Chip& chip, bool data_port, uint8_t value) {
  if (!data_port) {
    if (value & 0x10) {  // ICW1
      chip.init_step = 1;
      chip.expect_icw4 = value & 0x01;
      chip.imr = 0;
      chip.isr = 0;
      chip.irr = 0;
      chip.read_isr = false;
    } else if (value & 0x08) {  // OCW3
      if (value & 0x02) chip.read_isr = value & 0x01;
    } else {  // OCW2
      const uint8_t command = value >> 5;
      if (command == 1) {  // non-specific EOI: the highest-priority line in service
        for (int i = 0; i < 8; ++i) {
          if (chip.isr & (1 << i)) {
            chip.isr = static_cast<uint8_t>(chip.isr & ~(1 << i));
            break;
          }
        }
      } else if (command == 3) {  // specific EOI
        chip.isr = static_cast<uint8_t>(chip.isr & ~(1 << (value & 7)));
      }
    }
    return;
  }
  switch (chip.init_step) {
    case 1:
      chip.vector_base = value & 0xF8;
      chip.init_step = 2;
      break;
    case 2:  // cascade wiring: fixed on the PC
      chip.init_step = chip.expect_icw4 ? 3 : 0;
      break;
    case 3:
      chip.init_step = 0;
      break;
    default:
      chip.imr = value;
      break;
  }
}

void Pic::Write(uint16_t port, uint8_t value) {
  WriteChip((port & 0x80) ? slave_ : master_, port & 1, value);
}

void Pic::Raise(uint8_t irq) {
  if (irq < 8) {
    master_.irr = static_cast<uint8_t>(master_.irr | (1 << irq));
  } else {
    slave_.irr = static_cast<uint8_t>(slave_.irr | (1 << (irq - 8)));
  }
}

int Pic::HighestRequest(const Chip& chip) {
  const uint8_t candidates = chip.irr & static_cast<uint8_t>(~chip.imr);
  for (int i = 0; i < 8; ++i) {
    // A line in service blocks itself and every lower-priority line.
    if (chip.isr & (1 << i)) return -1;
    if (candidates & (1 << i)) return i;
  }
  return -1;
}

int Pic::PendingVector() const {
  // The slave's request reaches the master as a request on line 2.
  Chip master = master_;
  const int slave_line = HighestRequest(slave_);
  if (slave_line >= 0) master.irr = static_cast<uint8_t>(master.irr | 0x04);
  const int line = HighestRequest(master);
  if (line < 0) return -1;
  if (line == 2) {
    if (slave_line < 0) return -1;  // the cascade line carries only the slave's requests
    return slave_.vector_base + slave_line;
  }
  return master_.vector_base + line;
}

int Pic::Acknowledge() {
  const int vector = PendingVector();
  if (vector < 0) return -1;
  if (vector >= slave_.vector_base && vector < slave_.vector_base + 8) {
    const int line = vector - slave_.vector_base;
    slave_.irr = static_cast<uint8_t>(slave_.irr & ~(1 << line));
    slave_.isr = static_cast<uint8_t>(slave_.isr | (1 << line));
    master_.isr = static_cast<uint8_t>(master_.isr | 0x04);
  } else {
    const int line = vector - master_.vector_base;
    master_.irr = static_cast<uint8_t>(master_.irr & ~(1 << line));
    master_.isr = static_cast<uint8_t>(master_.isr | (1 << line));
  }
  return vector;
}

}  // namespace pc
