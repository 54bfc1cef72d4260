// The PC speaker: PIT channel 2 drives it through the gate and data bits of port 61h.
//
//   port  register
//   42h   PIT channel 2 counter (low byte, then high byte)
//   43h   PIT mode/command (only channel 2 commands take effect)
//   61h   bit 0 channel 2 gate, bit 1 speaker data enable; bit 5 reads channel 2's output
//
// Not implemented: PIT channels 0 and 1 (the virtual PC has no timer tick), counter latches
// and read-back, modes other than the square wave.
#pragma once

#include <cstdint>

#include "pc/audio.h"

namespace pc {

class Speaker : public AudioSource {
 public:
  static constexpr uint32_t kPitHz = 1193182;

  void Reset();
  uint8_t Read(uint16_t port) const;
  void Write(uint16_t port, uint8_t value);
  void RenderAudio(int32_t* mix, uint32_t frames) override;

  bool sounding() const { return (port61_ & 0x03) == 0x03 && divisor_ != 0; }

 private:
  uint8_t port61_ = 0;
  uint32_t divisor_ = 0x10000;
  bool low_byte_next_ = true;
  uint16_t latch_ = 0;
  uint64_t phase_ = 0;  // in PIT ticks * kAudioRateHz, modulo one period
};

}  // namespace pc
