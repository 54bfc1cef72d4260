// Reading the DOS environment block: NAME=VALUE strings, each ending in NUL, the block ended by
// an empty string. The sound drivers find their cards' settings there.
#pragma once

#include <cstdint>

namespace player {

// The largest environment block DOS makes: every scan of the block stops there, so that a
// block without its ending (memory that is no environment at all) is read no further.
constexpr uint16_t kEnvironmentBytes = 0x8000;

// The block's byte at `offset`; 0, the block's end, from kEnvironmentBytes on.
uint8_t EnvironmentByte(uint16_t environment_segment, uint16_t offset);

// Finds `name_and_equals` ("BLASTER=") at the start of a string in the block; `value_at`
// receives the offset of its value.
bool FindEnvironmentValue(uint16_t environment_segment, const char* name_and_equals,
                          uint16_t* value_at);

// A decimal or hexadecimal number at `*at`, which moves past its digits. Values above FFFFh
// count as FFFFh. False when there is no digit.
bool ReadEnvironmentNumber(uint16_t environment_segment, uint16_t* at, bool hex, uint16_t* value);

}  // namespace player
