// Sample synthesis in integer and fixed-point arithmetic: the same recipe gives the same bytes
// on every build.
//
// Synthesisers (synth= in a recipe):
//   chip  a 32-byte looped chip wave (square, pulse, saw, triangle, organ) after a few bytes of
//         attack that ramp from attack_amp to amp; the loop must be 16 words and end the
//         sample.
//   hat   a one-shot of high-passed white noise that decays: a hi-hat with a flat spectrum;
//         the score shortens each hit with a volume slide.
//   drum  a one-shot: a sine whose pitch falls from start_hz to end_hz, plus filtered noise,
//         each with its own decay, optionally driven into a soft clip. Used for the kick
//         (and, played higher, its toms) and the snare.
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
