// The PC keyboard under the real one: SDL scancodes to set-1 make codes, and a filter that
// keeps what reaches the machine to presses made while the window had the focus.
//
// SDL scancodes are the USB HID keyboard usages, so the table is keyed by those numbers and
// needs no SDL header: 4 = A, 40 = Return, 82 = Up, 224 = left Ctrl.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "pc/pc.h"

namespace host {

// The set-1 key for a USB usage; grey keys (arrows, the editing block, keypad Enter and /,
// right Ctrl and Alt) carry the E0 prefix. Nothing for keys a PC keyboard does not send
// plainly (Pause, media keys).
std::optional<pc::KeyCode> KeyForUsage(int usage);

class KeyFilter {
 public:
  static constexpr int kUsages = 512;

  // The window got the focus; `held` lists the keys that are already down. Their presses
  // were typed elsewhere and are not passed on, nor their releases.
  void OnFocusGained(const std::vector<int>& held);
  // The window lost the focus: returns the keys it had passed on as down, to be released.
  std::vector<int> OnFocusLost();
  // Whether a press or a release goes to the machine. A repeat of a held key is a press, as
  // the keyboard's typematic repeat is.
  bool OnKeyDown(int usage);
  bool OnKeyUp(int usage);

 private:
  bool focused_ = false;
  std::array<bool, kUsages> down_{};     // passed on as pressed
  std::array<bool, kUsages> foreign_{};  // held when the focus came
};

}  // namespace host
