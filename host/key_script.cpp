#include "host/key_script.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "host/key_names.h"
#include "pc/machine.h"

namespace host {
namespace {

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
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
    const uint64_t frame = std::stoull(entry.substr(0, colon));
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
    uint64_t hold = kDefaultHoldFrames;
    if (parts.size() > 1 && AllDigits(parts.back())) {
      hold = std::stoull(parts.back());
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
