/*
 * Maps USB usages to set-1 keys through a table built at compile time, and keeps two marks for
 * each usage: passed on as down, or already held when the focus came. OnFocusGained sets the
 * second mark, presses set the first, and releases clear whichever is set. OnFocusLost clears both
 * and hands back the keys the machine still holds. No usage carries both marks at once, because
 * each is set only where the other is clear.
 */
#include "host/usb_keys.h"

namespace host {
namespace {

struct Entry {
  uint8_t code;
  bool extended;
};

// By USB usage; code 0: no key.
constexpr std::array<Entry, 232> MakeTable() {
  // Value-initialised, so every usage not filled in below keeps code 0, such as 0..3, 72 and
  // 102..223.
  std::array<Entry, 232> t{};
  constexpr uint8_t kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                    0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                    0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  // The codes stand in alphabetical order: usage 4 (A) takes 0x1E and usage 29 (Z) takes 0x2C.
  for (int i = 0; i < 26; ++i) t[4 + i] = {kLetters[i], false};
  for (int i = 0; i < 10; ++i) t[30 + i] = {static_cast<uint8_t>(0x02 + i), false};  // 1..9, 0
  constexpr uint8_t kRow[] = {
      0x1C, 0x01, 0x0E, 0x0F, 0x39, 0x0C, 0x0D, 0x1A, 0x1B,
      0x2B, 0x2B, 0x27, 0x28, 0x29, 0x33, 0x34, 0x35, 0x3A};  // Return .. CapsLock
  // Usages 40..57 in order. 49 and 50 both give 0x2B, so the machine cannot tell these two apart.
  for (int i = 0; i < 18; ++i) t[40 + i] = {kRow[i], false};
  for (int i = 0; i < 10; ++i) t[58 + i] = {static_cast<uint8_t>(0x3B + i), false};  // F1..F10
  t[68] = {0x57, false};                                                             // F11
  t[69] = {0x58, false};                                                             // F12
  t[70] = {0x37, true};   // Print Screen, as its E0 37 part
  t[71] = {0x46, false};  // Scroll Lock
  constexpr uint8_t kGrey[] = {0x52, 0x47, 0x49, 0x53, 0x4F,
                               0x51, 0x4D, 0x4B, 0x50, 0x48};  // Insert .. Up
  // Up (82) gets E0 48 and keypad 8 (96) plain 48: only the extended flag separates them.
  for (int i = 0; i < 10; ++i) t[73 + i] = {kGrey[i], true};
  t[83] = {0x45, false};  // Num Lock
  t[84] = {0x35, true};   // keypad /
  t[85] = {0x37, false};  // keypad *
  t[86] = {0x4A, false};  // keypad -
  t[87] = {0x4E, false};  // keypad +
  t[88] = {0x1C, true};   // keypad Enter
  constexpr uint8_t kPad[] = {0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D,
                              0x47, 0x48, 0x49, 0x52, 0x53};  // 1..9, 0, .
  for (int i = 0; i < 11; ++i) t[89 + i] = {kPad[i], false};
  t[100] = {0x56, false};  // the key left of Z on ISO keyboards
  t[101] = {0x5D, true};   // Menu
  t[224] = {0x1D, false};  // left Ctrl
  t[225] = {0x2A, false};  // left Shift
  t[226] = {0x38, false};  // left Alt
  t[227] = {0x5B, true};   // left Windows
  t[228] = {0x1D, true};   // right Ctrl
  t[229] = {0x36, false};  // right Shift
  t[230] = {0x38, true};   // right Alt
  t[231] = {0x5C, true};   // right Windows
  return t;
}

constexpr std::array<Entry, 232> kTable = MakeTable();

// This range is wider than the key table, so the filter can pass on a usage for which KeyForUsage
// has no key.
bool InRange(int usage) {
  return usage >= 0 && usage < KeyFilter::kUsages;
}

}  // namespace

std::optional<pc::KeyCode> KeyForUsage(int usage) {
  // The bounds are tested before the table is read, so negative and large usages give nothing.
  if (usage < 0 || usage >= static_cast<int>(kTable.size()) || kTable[usage].code == 0)
    return std::nullopt;
  return pc::KeyCode{kTable[usage].code, kTable[usage].extended};
}

void KeyFilter::OnFocusGained(const std::vector<int>& held) {
  focused_ = true;
  for (int usage : held) {
    // A key already passed on as down stays so; marking it foreign would swallow its release and
    // leave it held in the machine.
    if (InRange(usage) && !down_[usage]) foreign_[usage] = true;
  }
}

std::vector<int> KeyFilter::OnFocusLost() {
  focused_ = false;
  std::vector<int> released;
  for (int usage = 0; usage < kUsages; ++usage) {
    if (down_[usage]) released.push_back(usage);
    down_[usage] = false;
    foreign_[usage] = false;
  }
  return released;
}

bool KeyFilter::OnKeyDown(int usage) {
  // down_ is not looked at, so a repeat passes again.
  if (!focused_ || !InRange(usage) || foreign_[usage]) return false;
  down_[usage] = true;
  return true;
}

bool KeyFilter::OnKeyUp(int usage) {
  if (!InRange(usage)) return false;
  // This release ends the foreign state. With Return (40) held as the focus comes, its repeats and
  // its release are dropped, and the next press passes.
  if (foreign_[usage]) {
    foreign_[usage] = false;
    return false;
  }
  if (!down_[usage]) return false;
  down_[usage] = false;
  return true;
}

}  // namespace host
