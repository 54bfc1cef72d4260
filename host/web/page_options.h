// What the page's address asks for: ?card=none|sb|sbpro|gus, ?keys=SCRIPT, ?autoplay, ?t=MOMENT,
// ?v=VERSION, ?embed and ?origin=LIST.
//
// The query is read raw, as the page's address holds it: %XX escapes are decoded and nothing
// else, so a '+' in a key script stays a '+'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/key_script.h"
#include "pc/pc.h"

namespace host {

// A longer query is refused, with a message that names this limit.
constexpr size_t kMaxQueryBytes = 1 << 20;
// ?t= goes at most this far: ten hours of frames.
constexpr uint64_t kMaxStartFrame = 10ull * 3600 * 35043 / 500;

struct PageOptions {
  pc::MachineProfile profile;  // an UltraSound unless ?card= says otherwise
  std::string keys;            // the key script as given, and parsed
  KeyScript script;
  bool autoplay = false;
  int64_t start_frame = -1;  // ?t=: the moment the page opens paused on; -1 for none
  std::string version;       // ?v=: the release that made the link
  bool embed = false;
  std::string origins;  // ?origin=: who may steer an embedded page, comma-separated origins
  // Said on the page while it plays on: unknown options.
  std::vector<std::string> notices;
};

// Decodes one component of a query: %XX escapes. A '%' without two hex digits stays.
std::string DecodeQueryComponent(std::string_view text);

// `text` fit for a message: control bytes, DEL and bytes above 0x7F as %XX, at most
// `max_bytes` of the input (then "...").
std::string Printable(std::string_view text, size_t max_bytes = 40);

// Frame 0..kMaxStartFrame from "FRAME" or "SECONDSs" (up to three decimals; a second is
// 35043/500 frames, rounded to the nearest frame). False if it is neither.
bool ParseMoment(std::string_view text, uint64_t* frame);

// Parses a query string with or without its leading '?'. On error returns false and says why
// in `error`, in printable text.
bool ParsePageQuery(std::string_view query, PageOptions* options, std::string* error);

}  // namespace host
