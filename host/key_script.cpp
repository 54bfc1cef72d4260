#include "host/key_script.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "host/key_names.h"
#include "host/parse_number.h"
#include "pc/pc.h"

namespace host {
namespace {

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
}

// Shift, Ctrl and Alt, left or right: they go in front of the key they modify.
bool IsModifier(std::string_view name) {
  const auto key = KeyByName(name);
  return key && (key->code == 0x2A || key->code == 0x36 || key->code == 0x1D || key->code == 0x38);
}

}  // namespace

bool ParseKeyScript(std::string_view text, KeyScript* script, std::string* error) {
  struct Pending {
    KeyEvent event;
    size_t order;
  };
  std::vector<Pending> pending;
  std::istringstream in{std::string(text)};
  std::string entry;
  size_t order = 0;
  while (in >> entry) {
    const size_t colon = entry.find(':');
    if (colon == std::string::npos || !AllDigits(std::string_view(entry).substr(0, colon))) {
      *error = "key entry '" + entry + "' is not FRAME:KEY";
      return false;
    }
    const auto frame_number = ParseDecimal(std::string_view(entry).substr(0, colon), kMaxKeyFrame);
    if (!frame_number) {
      *error = "key entry '" + entry + "': the frame is above " + std::to_string(kMaxKeyFrame);
      return false;
    }
    const uint64_t frame = *frame_number;
    std::vector<std::string> parts;
    std::string rest = entry.substr(colon + 1);
    // A lone "+" is not a separator at the very start ("+" cannot be named; use kpplus).
    size_t start = 0;
    for (size_t i = 0; i <= rest.size(); ++i) {
      if (i == rest.size() || (rest[i] == '+' && i > start)) {
        parts.push_back(rest.substr(start, i - start));
        start = i + 1;
      }
    }
    // A final number is a hold count when a key that is not a modifier stands before it:
    // "a+30" holds A, while "shift+1" and "alt+0" press a digit with a modifier.
    uint64_t hold = kDefaultHoldFrames;
    const bool key_before_last =
        parts.size() > 1 && !std::all_of(parts.begin(), parts.end() - 1, IsModifier);
    if (key_before_last && AllDigits(parts.back())) {
      const auto count = ParseDecimal(parts.back(), kMaxKeyFrame);
      if (!count) {
        *error = "key entry '" + entry + "': the hold is above " + std::to_string(kMaxKeyFrame);
        return false;
      }
      hold = *count;
      parts.pop_back();
    }
    if (parts.empty() || hold == 0) {
      *error = "key entry '" + entry + "' names no key";
      return false;
    }
    std::vector<pc::KeyCode> keys;
    for (const std::string& name : parts) {
      const auto key = KeyByName(name);
      if (!key) {
        *error = "unknown key name '" + name + "' in '" + entry + "'";
        return false;
      }
      keys.push_back(*key);
    }
    for (const pc::KeyCode& k : keys) pending.push_back({{frame, false, k}, order++});
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
      pending.push_back({{frame + hold, true, *it}, order++});
  }
  std::stable_sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
    return a.event.frame != b.event.frame ? a.event.frame < b.event.frame : a.order < b.order;
  });
  script->events.clear();
  script->next = 0;
  for (const Pending& p : pending) script->events.push_back(p.event);
  return true;
}

void KeyScript::PlayUntil(pc::Machine& machine, uint64_t frame) {
  while (next < events.size() && events[next].frame <= frame) {
    const KeyEvent& e = events[next++];
    if (e.release) {
      machine.ReleaseKey(e.key);
    } else {
      machine.PressKey(e.key);
    }
  }
}

}  // namespace host
