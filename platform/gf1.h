// The UltraSound GF1's ports, registers and their bits, by name, as the card has them: the
// player's driver programs them and the virtual card decodes them, from this one table (what
// each register does is in pc/chips/gus.h).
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

// Mix control (2x0h) bits. Bit 6 picks which latch 2xBh writes: set the IRQ latch, clear the
// DMA latch.
constexpr uint8_t kMixLineInOff = 0x01;
constexpr uint8_t kMixLineOutOff = 0x02;
constexpr uint8_t kMixLatchesOn = 0x08;
constexpr uint8_t kMixSelectIrqLatch = 0x40;

// The latch codes of 2xBh, 1..7, and what each selects: the GF1's line (code 1 is line 2,
// wired to 9) and its DMA channel; 0 and kNoChannel: none.
constexpr uint8_t kNoChannel = 0xFF;
constexpr uint8_t kLatchLines[8] = {0, 9, 5, 3, 7, 11, 12, 15};
constexpr uint8_t kLatchChannels[8] = {kNoChannel, 1, 3, 5, 6, 7, kNoChannel, kNoChannel};

// IRQ status (2x6h) bits.
constexpr uint8_t kIrqTimer1 = 0x04;
constexpr uint8_t kIrqTimer2 = 0x08;
constexpr uint8_t kIrqWave = 0x20;
constexpr uint8_t kIrqRamp = 0x40;

// Timer register 04h (selected at 2x8h, written at 2x9h) and the 2x8h status bits.
constexpr uint8_t kTimerStartRegister = 0x04;
constexpr uint8_t kStartTimer1 = 0x01;
constexpr uint8_t kStartTimer2 = 0x02;
constexpr uint8_t kMaskTimer2 = 0x20;
constexpr uint8_t kMaskTimer1 = 0x40;
constexpr uint8_t kClearTimerFlags = 0x80;
constexpr uint8_t kFlagAny = 0x80;
constexpr uint8_t kFlagTimer1 = 0x40;
constexpr uint8_t kFlagTimer2 = 0x20;

// Voice control (00h) and ramp control (0Dh) bits.
constexpr uint8_t kVoiceStopped = 0x01;
constexpr uint8_t kVoiceStop = 0x02;
constexpr uint8_t kVoiceLoop = 0x08;
constexpr uint8_t kVoiceBidirectional = 0x10;
constexpr uint8_t kVoiceIrqEnable = 0x20;
constexpr uint8_t kVoiceBackwards = 0x40;  // in ramp control: the volume falls
constexpr uint8_t kVoiceIrqPending = 0x80;

// Timer control (45h) bits: a timer's IRQ on; clearing it acknowledges that timer's IRQ.
constexpr uint8_t kTimer1Irq = 0x04;
constexpr uint8_t kTimer2Irq = 0x08;

// Active voices (0Eh): bits 7..6 always set, bits 5..0 the voices - 1.
constexpr uint8_t kActiveVoicesFixed = 0xC0;

// Voice IRQ source (8Fh) bits, each clear when its IRQ is the one reported; bits 4..0 the voice.
constexpr uint8_t kSourceNotWave = 0x80;
constexpr uint8_t kSourceNotRamp = 0x40;

// Reset (4Ch) bits.
constexpr uint8_t kResetRun = 0x01;  // 0 holds the GF1 in reset
constexpr uint8_t kResetDacOn = 0x02;
constexpr uint8_t kResetIrqsOn = 0x04;

}  // namespace platform::gf1
