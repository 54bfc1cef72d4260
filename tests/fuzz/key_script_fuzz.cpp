// Key scripts: any text parses or is refused with a reason; a parsed script's events come in
// frame order and every key is released after (or when) it was pressed.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/key_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  host::KeyScript script;
  std::string error;
  if (!host::ParseKeyScript(text, &script, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  uint64_t last = 0;
  int held[256] = {};
  for (const host::KeyEvent& e : script.events) {
    if (e.frame < last) std::abort();
    last = e.frame;
    const int slot = e.key.code | (e.key.extended ? 0x80 : 0);
    held[slot & 0xFF] += e.release ? -1 : 1;
    if (held[slot & 0xFF] < 0) std::abort();  // a release before its press
  }
  return 0;
}
