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
    // "+press" or "+release" at the end: that half alone (a key log's unpaired events).
    enum class Half { kBoth, kPress, kRelease } half = Half::kBoth;
    if (parts.size() > 1 && (parts.back() == "press" || parts.back() == "release")) {
      half = parts.back() == "press" ? Half::kPress : Half::kRelease;
      parts.pop_back();
    }
    // A final number is a hold count when a key that is not a modifier stands before it:
    // "a+30" holds A, while "shift+1" and "alt+0" press a digit with a modifier.
    uint64_t hold = kDefaultHoldFrames;
    const bool key_before_last =
        parts.size() > 1 && !std::all_of(parts.begin(), parts.end() - 1, IsModifier);
    if (half == Half::kBoth && key_before_last && AllDigits(parts.back())) {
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
    if (half != Half::kRelease) {
      for (const pc::KeyCode& k : keys) pending.push_back({{frame, false, k}, order++});
    }
    if (half != Half::kPress) {
      const uint64_t at = half == Half::kRelease ? frame : frame + hold;
      for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        pending.push_back({{at, true, *it}, order++});
    }
  }
  std::stable_sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
    return a.event.frame != b.event.frame ? a.event.frame < b.event.frame : a.order < b.order;
  });
  script->events.clear();
  script->next = 0;
  for (const Pending& p : pending) script->events.push_back(p.event);
  return true;
}

namespace {

bool SameEvents(const std::vector<KeyEvent>& a, const std::vector<KeyEvent>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const KeyEvent& x, const KeyEvent& y) {
                      return x.frame == y.frame && x.release == y.release &&
                             x.key.code == y.key.code && x.key.extended == y.key.extended;
                    });
}

}  // namespace

std::string KeyScriptText(const std::vector<KeyEvent>& events) {
  // A press whose next event of the same key is its release, with nothing of another key
  // between them at those two frames that could change places, becomes FRAME:KEY+HOLD; the
  // rest is written half by half. The text is read back to make sure it gives these events.
  std::vector<bool> done(events.size(), false);
  std::string paired, halves;
  for (size_t i = 0; i < events.size(); ++i) {
    const KeyEvent& e = events[i];
    const std::string name = KeyName(e.key);
    if (!halves.empty()) halves += ' ';
    halves += std::to_string(e.frame) + ":" + name + (e.release ? "+release" : "+press");
    if (done[i]) continue;
    if (!paired.empty()) paired += ' ';
    size_t j = i + 1;
    if (!e.release) {
      // The next event of this key.
      while (j < events.size() &&
             !(events[j].key.code == e.key.code && events[j].key.extended == e.key.extended))
        ++j;
    }
    // A modifier's hold would read as a digit key ("ctrl+6"): modifiers go half by half.
    if (!e.release && !IsModifier(name) && j < events.size() && events[j].release &&
        events[j].frame > e.frame) {
      done[j] = true;
      paired +=
          std::to_string(e.frame) + ":" + name + "+" + std::to_string(events[j].frame - e.frame);
    } else {
      paired += std::to_string(e.frame) + ":" + name + (e.release ? "+release" : "+press");
    }
  }
  KeyScript check;
  std::string error;
  if (ParseKeyScript(paired, &check, &error) && SameEvents(check.events, events)) return paired;
  return halves;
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
