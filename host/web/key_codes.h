// The page's keys: a browser's KeyboardEvent.code names the physical key ("KeyA", "ArrowUp",
// "NumpadEnter"), and those names stand for USB HID keyboard usages, as SDL's scancodes do. So
// the page reaches the PC keyboard through the window's own table (host/usb_keys.h).
#pragma once

#include <string_view>

namespace host {

// The USB usage of a KeyboardEvent.code; -1 for a code the table does not know.
int UsageForCode(std::string_view code);

}  // namespace host
