#include "host/key_names.h"

#include <cctype>
#include <string>

#include "host/parse_number.h"

namespace host {
namespace {

struct NamedKey {
  const char* name;
  uint8_t code;
  bool extended;
};

constexpr NamedKey kNamedKeys[] = {
    {"esc", 0x01, false},       {"backspace", 0x0E, false},  {"tab", 0x0F, false},
    {"enter", 0x1C, false},     {"lctrl", 0x1D, false},      {"ctrl", 0x1D, false},
    {"lshift", 0x2A, false},    {"shift", 0x2A, false},      {"rshift", 0x36, false},
    {"lalt", 0x38, false},      {"alt", 0x38, false},        {"space", 0x39, false},
    {"capslock", 0x3A, false},  {"numlock", 0x45, false},    {"scrolllock", 0x46, false},
    {"kp7", 0x47, false},       {"kp8", 0x48, false},        {"kp9", 0x49, false},
    {"kpminus", 0x4A, false},   {"kp4", 0x4B, false},        {"kp5", 0x4C, false},
    {"kp6", 0x4D, false},       {"kpplus", 0x4E, false},     {"kp1", 0x4F, false},
    {"kp2", 0x50, false},       {"kp3", 0x51, false},        {"kp0", 0x52, false},
    {"kpdot", 0x53, false},     {"kpmultiply", 0x37, false}, {"f11", 0x57, false},
    {"f12", 0x58, false},       {"kpenter", 0x1C, true},     {"rctrl", 0x1D, true},
    {"kpdivide", 0x35, true},   {"ralt", 0x38, true},        {"home", 0x47, true},
    {"up", 0x48, true},         {"pageup", 0x49, true},      {"left", 0x4B, true},
    {"right", 0x4D, true},      {"end", 0x4F, true},         {"down", 0x50, true},
    {"pagedown", 0x51, true},   {"insert", 0x52, true},      {"delete", 0x53, true},
    {"minus", 0x0C, false},     {"equals", 0x0D, false},     {"lbracket", 0x1A, false},
    {"rbracket", 0x1B, false},  {"semicolon", 0x27, false},  {"quote", 0x28, false},
    {"backquote", 0x29, false}, {"backslash", 0x2B, false},  {"comma", 0x33, false},
    {"period", 0x34, false},    {"slash", 0x35, false},
};

// Set-1 codes of the main block, by the character on the key.
constexpr const char* kRows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
constexpr uint8_t kRowStart[] = {0x02, 0x10, 0x1E, 0x2B};

}  // namespace

std::optional<pc::KeyCode> KeyByName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const NamedKey& k : kNamedKeys) {
    if (lower == k.name) return pc::KeyCode{k.code, k.extended};
  }
  if (lower.size() >= 2 && lower.size() <= 3 && lower[0] == 'f') {
    const auto n = ParseDecimal(std::string_view(lower).substr(1), 10);
    if (n && *n >= 1 && lower[1] != '0')
      return pc::KeyCode{static_cast<uint8_t>(0x3B + *n - 1), false};
  }
  if (lower.size() == 1) {
    for (int r = 0; r < 4; ++r) {
      const std::string_view row = kRows[r];
      const size_t at = row.find(lower[0]);
      if (at != std::string_view::npos)
        return pc::KeyCode{static_cast<uint8_t>(kRowStart[r] + at), false};
    }
  }
  return std::nullopt;
}

}  // namespace host
