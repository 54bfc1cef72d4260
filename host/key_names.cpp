#include "host/key_names.h"

#include <cctype>
#include <cstdio>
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
  // A key without a name by its codes: "sc56", "sce05b".
  if (lower.size() >= 4 && lower.size() <= 6 && lower.compare(0, 2, "sc") == 0) {
    const bool extended = lower.size() == 6 && lower.compare(2, 2, "e0") == 0;
    const std::string_view digits = std::string_view(lower).substr(extended ? 4 : 2);
    int value = 0;
    for (char c : digits) {
      const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : c >= 'a' && c <= 'f'                      ? c - 'a' + 10
                                                                : -1;
      if (d < 0) return std::nullopt;
      value = value * 16 + d;
    }
    if (digits.size() != 2 || value == 0 || value >= 0x80) return std::nullopt;
    return pc::KeyCode{static_cast<uint8_t>(value), extended};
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

std::string KeyName(pc::KeyCode key) {
  for (const NamedKey& k : kNamedKeys) {
    if (k.code == key.code && k.extended == key.extended) return k.name;
  }
  if (!key.extended) {
    if (key.code >= 0x3B && key.code <= 0x44) return "f" + std::to_string(key.code - 0x3B + 1);
    for (int r = 0; r < 4; ++r) {
      const std::string_view row = kRows[r];
      if (key.code >= kRowStart[r] && key.code < kRowStart[r] + row.size())
        return std::string(1, row[key.code - kRowStart[r]]);
    }
  }
  char text[8];
  std::snprintf(text, sizeof text, key.extended ? "sce0%02x" : "sc%02x", key.code & 0x7F);
  return text;
}

}  // namespace host
