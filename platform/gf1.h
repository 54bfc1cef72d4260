// The UltraSound GF1's ports and registers, by name, as the card has them: the player's driver
// programs them and the virtual card decodes them, from this one table (what each bit means
// is in pc/chips/gus.h).
#pragma once

#include <cstdint>

namespace platform::gf1 {

// Ports, from the card's base (2x0h).
constexpr uint16_t kMixControl = 0x000;
constexpr uint16_t kIrqStatus = 0x006;
constexpr uint16_t kTimerIndex = 0x008;  // AdLib-compatible register select / timer status
constexpr uint16_t kTimerData = 0x009;
constexpr uint16_t kIrqDmaLatch = 0x00B;
constexpr uint16_t kVoiceSelect = 0x102;
constexpr uint16_t kRegisterSelect = 0x103;
constexpr uint16_t kDataLow = 0x104;
constexpr uint16_t kDataHigh = 0x105;
constexpr uint16_t kDramData = 0x107;

// Registers, selected through 3x3h. The voice registers of the selected voice are written at
// 00h..0Dh and read at kReadVoice + the same number.
constexpr uint8_t kVoiceControl = 0x00;
constexpr uint8_t kVoiceFrequency = 0x01;
constexpr uint8_t kVoiceStartHigh = 0x02;
constexpr uint8_t kVoiceStartLow = 0x03;
constexpr uint8_t kVoiceEndHigh = 0x04;
constexpr uint8_t kVoiceEndLow = 0x05;
constexpr uint8_t kVoiceRampRate = 0x06;
constexpr uint8_t kVoiceRampStart = 0x07;
constexpr uint8_t kVoiceRampEnd = 0x08;
constexpr uint8_t kVoiceVolume = 0x09;
constexpr uint8_t kVoiceCurrentHigh = 0x0A;
constexpr uint8_t kVoiceCurrentLow = 0x0B;
constexpr uint8_t kVoicePan = 0x0C;
constexpr uint8_t kVoiceRampControl = 0x0D;
constexpr uint8_t kActiveVoices = 0x0E;
constexpr uint8_t kVoiceIrqSource = 0x0F;  // read only, at 8Fh
constexpr uint8_t kReadVoice = 0x80;
constexpr uint8_t kDmaControl = 0x41;
constexpr uint8_t kDmaAddress = 0x42;
constexpr uint8_t kDramLow = 0x43;
constexpr uint8_t kDramHigh = 0x44;
constexpr uint8_t kTimerControl = 0x45;
constexpr uint8_t kTimer1Count = 0x46;
constexpr uint8_t kTimer2Count = 0x47;
constexpr uint8_t kSamplingRate = 0x48;
constexpr uint8_t kSamplingControl = 0x49;
constexpr uint8_t kReset = 0x4C;

}  // namespace platform::gf1
