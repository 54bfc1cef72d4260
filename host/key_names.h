// Key names of key scripts and of the hosts' own key handling: esc enter space up down left
// right a..z 0..9 f1..f12 and more (see docs/keys.md), mapped to the keys the virtual
// keyboard sends.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pc/pc.h"

namespace host {

// Returns nothing for an unknown name. Names are case-insensitive.
std::optional<pc::KeyCode> KeyByName(std::string_view name);

// The name a key script uses for `key`: the first of its names above, or for a key that has
// none its codes in hex, "sc56" or "sce05b" (E0 first), which KeyByName takes as well.
std::string KeyName(pc::KeyCode key);

}  // namespace host
