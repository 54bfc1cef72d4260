// The page's query: any bytes parse or are refused with a printable reason; what parses is a
// profile with one card at most, a moment within its limit and a key script in frame order.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/web/page_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view query(reinterpret_cast<const char*>(data), size);
  host::PageOptions options;
  std::string error;
  if (!host::ParsePageQuery(query, &options, &error)) {
    if (error.empty()) std::abort();
    for (const char c : error)
      if (c < 0x20 || c >= 0x7F) std::abort();  // the page shows it as it is
    return 0;
  }
  if (options.profile.sound_cards.size() > 1) std::abort();
  if (options.start_frame < -1 || options.start_frame > int64_t(host::kMaxStartFrame)) std::abort();
  uint64_t last = 0;
  for (const host::KeyEvent& e : options.script.events) {
    if (e.frame < last) std::abort();
    last = e.frame;
  }
  for (const std::string& notice : options.notices)
    for (const char c : notice)
      if (c < 0x20 || c >= 0x7F) std::abort();
  for (const char c : options.version)
    if (c < 0x20 || c >= 0x7F) std::abort();
  return 0;
}
