/*
 * Turns a browser's key code name into a USB usage, by arithmetic for letters and digits and by a
 * table search for the others.
 */
#include "host/web/key_codes.h"

namespace host {
namespace {

struct NamedUsage {
  std::string_view code;
  int usage;
};

// The codes beside the letters (KeyA..KeyZ = 4..29) and digits (Digit1..Digit0 = 30..39).
constexpr NamedUsage kCodes[] = {
    {"Enter", 40},
    {"Escape", 41},
    {"Backspace", 42},
    {"Tab", 43},
    {"Space", 44},
    {"Minus", 45},
    {"Equal", 46},
    {"BracketLeft", 47},
    {"BracketRight", 48},
    {"Backslash", 49},
    {"Semicolon", 51},
    {"Quote", 52},
    {"Backquote", 53},
    {"Comma", 54},
    {"Period", 55},
    {"Slash", 56},
    {"CapsLock", 57},
    {"F1", 58},
    {"F2", 59},
    {"F3", 60},
    {"F4", 61},
    {"F5", 62},
    {"F6", 63},
    {"F7", 64},
    {"F8", 65},
    {"F9", 66},
    {"F10", 67},
    {"F11", 68},
    {"F12", 69},
    {"PrintScreen", 70},
    {"ScrollLock", 71},
    {"Pause", 72},
    {"Insert", 73},
    {"Home", 74},
    {"PageUp", 75},
    {"Delete", 76},
    {"End", 77},
    {"PageDown", 78},
    {"ArrowRight", 79},
    {"ArrowLeft", 80},
    {"ArrowDown", 81},
    {"ArrowUp", 82},
    {"NumLock", 83},
    {"NumpadDivide", 84},
    {"NumpadMultiply", 85},
    {"NumpadSubtract", 86},
    {"NumpadAdd", 87},
    {"NumpadEnter", 88},
    {"Numpad1", 89},
    {"Numpad2", 90},
    {"Numpad3", 91},
    {"Numpad4", 92},
    {"Numpad5", 93},
    {"Numpad6", 94},
    {"Numpad7", 95},
    {"Numpad8", 96},
    {"Numpad9", 97},
    {"Numpad0", 98},
    {"NumpadDecimal", 99},
    {"IntlBackslash", 100},
    {"ContextMenu", 101},
    {"ControlLeft", 224},
    {"ShiftLeft", 225},
    {"AltLeft", 226},
    {"MetaLeft", 227},
    {"ControlRight", 228},
    {"ShiftRight", 229},
    {"AltRight", 230},
    {"MetaRight", 231},
};

}  // namespace

int UsageForCode(std::string_view code) {
  // The size test comes first, so code[3] exists when it is read. "KeyC" gives 4 + 2 = 6; a
  // lower-case "Keyc" is refused here and finds no match in the table either.
  if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z')
    return 4 + (code[3] - 'A');
  // USB puts 0 after 9, so "Digit0" needs its own case: it gives 39, while "Digit7" gives 30 + 6 =
  // 36.
  if (code.size() == 6 && code.substr(0, 5) == "Digit" && code[5] >= '0' && code[5] <= '9')
    return code[5] == '0' ? 39 : 30 + (code[5] - '1');
  // Whole names are compared, case included. A usage found here need not have a PC key: "Pause"
  // gives 72, for which KeyForUsage returns nothing.
  for (const NamedUsage& n : kCodes) {
    if (n.code == code) return n.usage;
  }
  // KeyForUsage and KeyFilter both turn away negative usages, so -1 can be handed on to them.
  return -1;
}

}  // namespace host
