// Sample synthesis in integer and fixed-point arithmetic: the same recipe gives the same bytes
// on every build.
//
// Synthesisers (synth= in a recipe):
//   chip  a 32-byte looped chip wave (square, pulse, saw, triangle, organ) after a few bytes of
//         attack; the loop must be 16 words and end the sample.
//   hat   a 32-byte loop of noise (random-phase harmonics low..high of the loop) after a few
//         bytes of the same wave: a hi-hat whose length the score sets with a volume slide.
//   drum  a one-shot: a sine whose pitch falls from start_hz to end_hz, plus filtered noise,
//         each with its own decay. Used for the kick, the snare and the tom.
//   bass  a plucked tone built from harmonics that lose their brightness as it decays, held
//         steady from the loop start on so that the loop repeats without a seam.
// Times (…_ms) and pitches (…_hz) hold at the playback rate `rate` (points a second).
#pragma once

#include <cstdint>
#include <vector>

#include "tools/modbuild/recipe.h"

namespace modbuild {

// The sample's data, 2 x its length in words bytes of signed 8-bit points.
std::vector<int8_t> SynthesiseSample(SampleRecipe& recipe);

}  // namespace modbuild
