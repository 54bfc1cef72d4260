#pragma once

#include <string>
#include <string_view>

namespace pc {

// Code page 437 as the VGA shows it, one UTF-16 unit a byte: 0x01-0x1F and 0x7F are the
// graphic symbols of the character generator (U+263A ☺ ... U+25BC ▼, U+2302 ⌂), 0x00 is a
// blank cell (U+0020), 0x20-0x7E ASCII and 0x80-0xFF the IBM table (0xFF U+00A0).
extern const char16_t kCp437ToUnicode[256];

// Bytes of code page 437 as UTF-8. With keep_controls, BEL, BS, TAB, LF and CR pass through
// unchanged, so that a program's output can be echoed to a terminal; every other byte, and
// every byte without keep_controls, becomes the character the VGA would show.
std::string Cp437ToUtf8(std::string_view bytes, bool keep_controls);

}  // namespace pc
