// The module player: one far entry for all commands, plus PlayerEndSegment.
#pragma once

#include <cstdint>

namespace player {

enum PlayerCommand : uint16_t {
  kPlayerInit = 0,       // input.value: card selection, 0 = detect
  kPlayerClose = 1,      // no input
  kPlayerLoad = 2,       // input.path: NUL-terminated module file path
  kPlayerStart = 3,      // input.value: loop flag
  kPlayerStop = 4,       // no input
  kPlayerVolume = 5,     // input.value: master volume 0..64
  kPlayerIsPlaying = 6,  // no input
  kPlayerPosition = 7,   // input.value: 0, or a signed order step
  kPlayerLevels = 8,     // input.levels: 8 bytes, one level per channel slot
};

union PlayerInput {
  uint16_t value;
  const char* path;
  uint8_t* levels;
};

uint16_t Player(uint16_t command, PlayerInput input);

// The first paragraph past the player's installed code.
uint16_t PlayerEndSegment();

// The interrupt line of the card that PlayerInit set up (2..15), 0 before and after.
uint8_t PlayerCardIrq();

}  // namespace player
