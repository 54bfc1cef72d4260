#include "pc/chips/speaker.h"

namespace pc {

void Speaker::Reset() {
  *this = Speaker{};
}

uint8_t Speaker::Read(uint16_t port) const {
  if (port == 0x61) return static_cast<uint8_t>(port61_ & 0x0F);
  return 0xFF;
}

void Speaker::Write(uint16_t port, uint8_t value) {
  switch (port) {
    case 0x43:
      if ((value >> 6) == 2) low_byte_next_ = true;
      break;
    case 0x42:
      if (low_byte_next_) {
        latch_ = value;
        low_byte_next_ = false;
      } else {
        latch_ = static_cast<uint16_t>(latch_ | (value << 8));
        divisor_ = latch_ ? latch_ : 0x10000;
        low_byte_next_ = true;
      }
      break;
    case 0x61:
      port61_ = value;
      break;
    default:
      break;
  }
}

void Speaker::RenderAudio(int32_t* mix, uint32_t frames) {
  if (!sounding()) return;
  // A square wave at kPitHz / divisor: high for the first half of each period.
  constexpr int32_t kAmplitude = 6000;
  const uint64_t period = uint64_t{divisor_} * kAudioRateHz;  // in PIT ticks * rate
  for (uint32_t i = 0; i < frames; ++i) {
    const int32_t v = phase_ < period / 2 ? kAmplitude : -kAmplitude;
    mix[2 * i] += v;
    mix[2 * i + 1] += v;
    phase_ = (phase_ + kPitHz) % period;
  }
}

}  // namespace pc
