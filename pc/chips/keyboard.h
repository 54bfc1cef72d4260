// The 8042 keyboard controller with a keyboard on it, sending scan code set 1.
//
//   port  register
//   60h   read: the last byte from the keyboard (it stays readable after the read)
//   64h   read: status, bit 0 output buffer full; write: controller command (ignored)
//
// The keyboard sends one byte at a time: the next byte of a key (an E0 prefix, then the code)
// reaches the output buffer once the previous one was read, at least 1 ms later. Each byte
// raises IRQ 1.
#pragma once

#include <array>
#include <cstdint>

#include "pc/types.h"

namespace pc {

// A key as the keyboard reports it: its set-1 make code, with the E0 prefix for grey keys.
struct KeyCode {
  uint8_t code = 0;
  bool extended = false;
};

class Keyboard {
 public:
  void Reset();

  uint8_t Read(uint16_t port);
  void Write(uint16_t port, uint8_t value);

  // Queues the bytes of a press or a release.
  void Press(KeyCode key) { Send(key, false); }
  void Release(KeyCode key) { Send(key, true); }

  // The machine calls this when the queue may deliver; returns true when a byte arrived in
  // the output buffer (raise IRQ 1). `next_ns` receives the time of the next try, if any.
  bool Deliver(Nanoseconds now, Nanoseconds* next_ns);
  bool HasQueued() const { return queue_count_ > 0; }
  Nanoseconds EarliestDelivery(Nanoseconds now) const;

  uint8_t last_byte() const { return data_; }

 private:
  void Send(KeyCode key, bool release);
  void Push(uint8_t byte);

  static constexpr Nanoseconds kByteGapNs = kNsPerMs;
  std::array<uint8_t, 64> queue_{};
  uint8_t queue_head_ = 0;
  uint8_t queue_count_ = 0;
  uint8_t data_ = 0;
  bool output_full_ = false;
  Nanoseconds last_delivery_ns_ = 0;
  bool delivered_once_ = false;
};

}  // namespace pc
