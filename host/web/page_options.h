// What the page's address asks for: ?card=none|sb|sbpro|gus, ?keys=SCRIPT, ?autoplay.
#pragma once

#include <string>
#include <string_view>

#include "pc/pc.h"

namespace host {

struct PageOptions {
  pc::MachineProfile profile;  // an UltraSound unless ?card= says otherwise
  std::string keys;            // a key script, as --keys takes it
  bool autoplay = false;
};

// Decodes one component of a query: %XX escapes, and + for a space.
std::string DecodeQueryComponent(std::string_view text);

// Parses a query string with or without its leading '?'. Unknown parameters are ignored, as
// a page ignores what it does not know. On error returns false and says why in `error`.
bool ParsePageQuery(std::string_view query, PageOptions* options, std::string* error);

}  // namespace host
