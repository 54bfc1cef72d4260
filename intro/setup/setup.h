// The text-mode setup phase: the setup panel, the sound menu, the roll and the slide.
#pragma once

#include <cstdint>

namespace intro {

// The outcome of the sound menu.
enum SoundChoice : uint8_t {
  kNoSound = 0,
  kSoundBlaster = 1,
  kSoundBlasterPro = 2,
  kGravisUltraSound = 3,
  kCancelled = 5,
};

void RollInPanel();
SoundChoice RunSoundMenu();
void RollOutPanel();
void SlideScreenAway();

}  // namespace intro
