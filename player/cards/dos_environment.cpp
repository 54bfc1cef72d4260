#include "player/cards/dos_environment.h"

#include "platform/platform.h"

namespace player {

uint8_t EnvironmentByte(uint16_t environment_segment, uint16_t offset) {
  if (offset >= kEnvironmentBytes) return 0;
  return platform::Peek8(platform::MakeFar(environment_segment, offset));
}

bool FindEnvironmentValue(uint16_t environment_segment, const char* name_and_equals,
                          uint16_t* value_at) {
  uint16_t at = 0;
  while (EnvironmentByte(environment_segment, at) != 0) {
    uint16_t i = 0;
    while (name_and_equals[i] != 0 &&
           EnvironmentByte(environment_segment, static_cast<uint16_t>(at + i)) ==
               static_cast<uint8_t>(name_and_equals[i])) {
      ++i;
    }
    if (name_and_equals[i] == 0) {
      *value_at = static_cast<uint16_t>(at + i);
      return true;
    }
    // On to the next string.
    while (EnvironmentByte(environment_segment, at) != 0) ++at;
    ++at;
  }
  return false;
}

bool ReadEnvironmentNumber(uint16_t environment_segment, uint16_t* at, bool hex, uint16_t* value) {
  uint32_t v = 0;
  uint8_t digits = 0;
  for (;;) {
    uint8_t d = EnvironmentByte(environment_segment, *at);
    if (d >= 'a' && d <= 'f') d = static_cast<uint8_t>(d - 'a' + 'A');
    uint8_t digit;
    if (d >= '0' && d <= '9') {
      digit = static_cast<uint8_t>(d - '0');
    } else if (hex && d >= 'A' && d <= 'F') {
      digit = static_cast<uint8_t>(d - 'A' + 10);
    } else {
      break;
    }
    v = v * (hex ? 16 : 10) + digit;
    if (v > 0xFFFF) v = 0xFFFF;
    if (digits < 0xFF) ++digits;
    ++*at;
  }
  *value = static_cast<uint16_t>(v);
  return digits > 0;
}

}  // namespace player
