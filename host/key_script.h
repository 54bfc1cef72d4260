// Scripted keys: "12:down 20:enter 700:space+30 40:ctrl+lbracket".
//
// Each entry is FRAME:KEY. The key is pressed at that frame's retrace and released 6 frames
// later; a final "+N" holds it N frames instead. Modifiers go before the key with "+":
// ctrl+c, shift+a, alt+x, shift+1 (a digit after modifiers only is the key, not a hold).
// A final "+press" or "+release" sends that half alone: "900:space+press 930:space+release".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/pc.h"

namespace pc {
class Machine;
}

namespace host {

struct KeyEvent {
  uint64_t frame = 0;
  bool release = false;
  pc::KeyCode key;
};

struct KeyScript {
  std::vector<KeyEvent> events;  // in frame order; a frame's events in script order
  size_t next = 0;               // the first event not yet played

  // Presses and releases on `machine` every event due by `frame`. Called at each retrace.
  void PlayUntil(pc::Machine& machine, uint64_t frame);
};

constexpr uint64_t kDefaultHoldFrames = 6;
// Frames and holds stay below this, so that a release always comes after its press.
constexpr uint64_t kMaxKeyFrame = 1ull << 32;

// Parses a script; on error returns false and says why in `error`.
bool ParseKeyScript(std::string_view text, KeyScript* script, std::string* error);

// A script that gives exactly `events` (in frame order, as KeyScript holds them): pairs as
// FRAME:KEY+HOLD where that keeps their order, halves otherwise.
std::string KeyScriptText(const std::vector<KeyEvent>& events);

}  // namespace host
