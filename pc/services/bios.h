// The BIOS at the service level: INT 10h video, INT 15h wait, INT 16h keyboard and the
// keyboard interrupt handler behind IRQ 1, with their state in the BIOS data area.
//
//   BDA   0040:0017 shift flags   0040:001A/001C keyboard buffer head/tail (ring 001E..003D)
//         0040:0049 video mode    0040:004A columns   0040:0050 cursor positions, pages 0..7
//         0040:0060 cursor shape (end, start)   0040:0062 active page   0040:0063 CRTC port
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace pc {

class FirmwareBus;
class Machine;

class Bios {
 public:
  explicit Bios(FirmwareBus& board) : m_(board) {}

  // The ROM's entry point for the default handler of `vector`, where PowerOn points it.
  static platform::FarPtr RomVector(uint8_t vector) {
    return {0xF000, static_cast<uint16_t>(0xE000 + vector * 4)};
  }

  // Power-on: BIOS data area, vectors, text mode 03h.
  void PowerOn();

  // INT 10h.
  void SetVideoMode(uint8_t mode);
  void SetCursorShape(uint8_t start, uint8_t end);
  void SetCursorPosition(uint8_t page, uint8_t row, uint8_t column);
  platform::CursorInfo ReadCursor(uint8_t page) const;
  void SelectDisplayPage(uint8_t page);
  void Teletype(uint8_t ch);  // 0Eh on the active page
  platform::DisplayCombination ReadDisplayCombination() const;

  // INT 15h, 86h.
  bool WaitMicroseconds(uint32_t microseconds);
  // INT 16h, 00h.
  uint16_t WaitKey();
  // The program sits in WaitKey with the buffer empty: only a key can move it on.
  bool waiting_for_key() const { return waiting_for_key_; }

  // IRQ 1: reads port 60h and files the key in the buffer.
  void KeyboardInterrupt();
  // The default handler of the other hardware lines: end of interrupt, nothing else.
  void DefaultHardwareInterrupt(uint8_t vector);

  // A beep of about 0.5 s at about 900 Hz through PIT channel 2; `blocking` waits it out.
  void Beep(bool blocking);
  void StopBeep();

  bool KeyBufferEmpty() const;

 private:
  friend class Machine;  // keeps and puts back the state (pc/machine_state.cpp)
  void UpdateCrtcCursor();
  void ScrollUp(uint8_t attribute);
  void StoreKey(uint16_t key);

  FirmwareBus& m_;
  bool extended_prefix_ = false;
  bool waiting_for_key_ = false;
};

}  // namespace pc
