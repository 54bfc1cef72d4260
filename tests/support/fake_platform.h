// A bare stand-in for the machine under the show's routines: display memory as an array and
// the module player as a function the test sets. It replaces the platform operations and the
// player in this test executable only, so the show's drawing can be checked without a
// virtual PC. The end-to-end test runs the real intro as a separate process.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "player/player.h"

namespace fake {

inline std::array<uint8_t, 65536> vram{};  // A000:0000 .. A000:FFFF

// Called for every player command; the default answers 0 and writes nothing.
inline std::function<uint16_t(uint16_t command, player::PlayerInput input)> player_command;

}  // namespace fake
