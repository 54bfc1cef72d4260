// QVX.EXE's OUT: in place where the program writes a port, two or three instructions instead
// of a call (a sound card's interrupt writes some twenty registers a tick). IN stays a call:
// the test build's hooks watch what the program reads.
#pragma once

#include <cstdint>

namespace platform {

inline void Out8(uint16_t port, uint8_t value) {
  asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}
inline void Out16(uint16_t port, uint16_t value) {
  asm volatile("outw %0, %1" : : "a"(value), "Nd"(port));
}

}  // namespace platform
