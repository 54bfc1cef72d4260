// The intro as the hosts see it: the program image that a loader starts, and the show's
// timing, for hosts that let the intro play by itself. Hosts include this header and nothing
// else of the program.
#pragma once

#include <cstdint>

#include "platform/image.h"

namespace intro {

// What the loader needs to start the intro.
extern const platform::ProgramImage kIntroImage;

// Frames of the logo reveal, which opens the show at its first graphics frame.
constexpr uint32_t kRevealFrames = 156;
// Frames of the wipe that closes the show.
constexpr uint32_t kWipeFrames = 200;

// Frames from the show's first graphics frame to the middle of the pause after the
// typewriter's last page: the reveal, then the typewriter over ShowText.
uint32_t ShowFramesToLastPause();
// Frames of one pass of the typewriter over ShowText; the show then types it again.
uint32_t ShowTextPassFrames();

// Where each typewriter page starts, in frames from the show's first graphics frame: the
// first when the reveal ends, each next one after a pause (the blank page that clears the
// text area before the text starts again is none). Writes at most `max` of them and
// returns how many pages there are; `cycle` gets the frames of the whole text, after which
// the typewriter starts it again.
uint32_t ShowPageStarts(uint32_t* starts, uint32_t max, uint32_t* cycle);

}  // namespace intro
