#include "pc/chips/keyboard.h"

namespace pc {
void Keyboard::Reset() {
  *this = Keyboard{};
}

uint8_t Keyboard::Read(uint16_t port) {
  if (port == 0x60) {
    output_full_ = false;
    return data_;
  }
  return static_cast<uint8_t>(0x14 | (output_full_ ? 0x01 : 0x00));  // system flag, unlocked
}

void Keyboard::Write(uint16_t, uint8_t) {}

void Keyboard::Push(uint8_t byte) {
  if (queue_count_ == queue_.size()) return;  // the keyboard's own buffer overflows
  queue_[(queue_head_ + queue_count_) % queue_.size()] = byte;
  ++queue_count_;
}

void Keyboard::Send(KeyCode key, bool release) {
  if (key.extended) Push(0xE0);
  Push(static_cast<uint8_t>(key.code | (release ? 0x80 : 0x00)));
}

Nanoseconds Keyboard::EarliestDelivery(Nanoseconds now) const {
  if (!delivered_once_) return now;
  const Nanoseconds earliest = last_delivery_ns_ + kByteGapNs;
  return earliest > now ? earliest : now;
}

bool Keyboard::Deliver(Nanoseconds now, Nanoseconds* next_ns) {
  *next_ns = kForever;
  if (queue_count_ == 0) return false;
  const Nanoseconds earliest = EarliestDelivery(now);
  if (output_full_ || earliest > now) {
    // Try again when the gap has passed; a full buffer is retried at the same pace.
    *next_ns = (earliest > now) ? earliest : now + kByteGapNs;
    return false;
  }
  data_ = queue_[queue_head_];
  queue_head_ = static_cast<uint8_t>((queue_head_ + 1) % queue_.size());
  --queue_count_;
  output_full_ = true;
  last_delivery_ns_ = now;
  delivered_once_ = true;
  if (queue_count_ > 0) *next_ns = now + kByteGapNs;
  return true;
}

}  // namespace pc
