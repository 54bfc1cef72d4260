#include "player/mixer.h"

#include <cstring>

namespace player {

namespace {

// Bits needed to add `count` values without overflow: ceil(log2(count)).
uint8_t CeilLog2(uint8_t count) {
  uint8_t bits = 0;
  while ((1u << bits) < count) ++bits;
  return bits;
}

// Takes up a trigger: the voice plays its first stretch from the start.
void TakeTrigger(Voice& voice) {
  voice.trigger = false;
  voice.current = voice.data;
  voice.current_length = voice.length;
  voice.position = 0;
  voice.fraction = 0;
  voice.playing = voice.data != nullptr && voice.length != 0;
}

// A stretch this many points or more from its end outlasts any chunk: a chunk advances at
// most kMixChunkFrames x 8 points (period 113 at 4,000 frames a second).
constexpr uint32_t kFarPoints = 0x8000;

// Frames from the fraction `fraction` (0..65535) on, at `step`, while the position stays
// within `distance` points of where it is now, capped at `most`.
uint32_t FramesWithin(uint32_t distance, uint32_t fraction, uint32_t step, uint32_t most) {
  if (distance >= kFarPoints) return most;
  // Most runs end with the chunk, not the stretch: no division for those.
  if (fraction + most * step < distance << 16) return most;
  const uint32_t frames = ((distance << 16) - 1 - fraction) / step + 1;
  return frames < most ? frames : most;
}

// `frames` frames of one voice at gain 0..4096 into every `kStride`-th slot of `out` (added,
// or with `kStore` stored: the first voice of a side), with both points of every frame inside
// the stretch at `base`: no bounds to test. `fraction` (16.16, from `base`) moves on by `step`
// a frame; the fraction after the last is returned.
template <uint8_t kStride, bool kStore>
uint32_t MixRun(const int8_t* base, uint32_t fraction, uint32_t step, int32_t gain, int32_t* out,
                uint32_t frames) {
#pragma GCC unroll 4
  for (uint32_t i = 0; i < frames; ++i) {
    const int8_t* at = base + (fraction >> 16);
    const int32_t a = at[0];
    const int32_t b = at[1];
    // Linear interpolation with 8 bits below the sample point: -32768..32512.
    const int32_t point = a * 256 + (b - a) * static_cast<int32_t>((fraction >> 8) & 0xFF);
    if constexpr (kStore) {
      *out = point * gain;
    } else {
      *out += point * gain;
    }
    out += kStride;
    fraction += step;
  }
  return fraction;
}

// Adds one voice into the accumulator, every `kStride`-th slot, at gain 0..4096 (with
// `kStore`, stores it there); a voice at gain 0 only moves on. Returns the frames it played:
// fewer than `frames` when it fell silent. The voice's state lives in locals for the whole
// chunk.
//
// Each run goes up to the frame whose point is the stretch's last one, so the run reads both
// of its points without a test. That last point interpolates towards the loop's first point
// (0 without a loop); past the end the voice goes on into the loop, or falls silent.
template <uint8_t kStride, bool kStore>
uint32_t MixVoice(Voice& voice, uint32_t step, int32_t gain, int32_t* out, uint32_t frames) {
  const uint32_t asked = frames;
  const int8_t* current = voice.current;
  uint32_t length = voice.current_length;
  uint32_t position = voice.position;
  uint32_t fraction = voice.fraction;
  const int8_t* const loop = voice.loop;
  const uint32_t loop_length = voice.loop_length;
  bool playing = true;

  while (frames != 0) {
    uint32_t done = 0;
    if (position + 1 < length) {
      done = FramesWithin(length - 1 - position, fraction, step, frames);
      if (gain != 0) {
        fraction = MixRun<kStride, kStore>(current + position, fraction, step, gain, out, done);
      } else {
        fraction += done * step;
      }
    } else {
      // The stretch's last point.
      done = 1;
      if (gain != 0) {
        const int32_t a = current[position];
        const int32_t b = loop != nullptr ? loop[0] : 0;
        const int32_t value = (a * 256 + (b - a) * static_cast<int32_t>(fraction >> 8)) * gain;
        if constexpr (kStore) {
          out[0] = value;
        } else {
          out[0] += value;
        }
      }
      fraction += step;
    }
    position += fraction >> 16;
    fraction &= 0xFFFF;
    out += done * kStride;
    frames -= done;
    while (position >= length) {
      if (loop == nullptr || loop_length == 0) {
        playing = false;
        break;
      }
      position -= length;
      current = loop;
      length = loop_length;
    }
    if (!playing) break;
  }

  voice.current = current;
  voice.current_length = length;
  voice.position = position;
  voice.fraction = fraction;
  voice.playing = playing;
  return asked - frames;
}

// The accumulator as output bytes, shifted down by `shift` (arithmetic: rounds towards -inf).
// Both store whole 32-bit words where they can; the machine is little-endian, as the file
// formats are. 16-bit: two slots a word.
void Store16(const int32_t* from, uint32_t count, uint8_t shift, uint8_t* out) {
  uint32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const uint32_t word = static_cast<uint16_t>(from[i] >> shift) |
                          uint32_t{static_cast<uint16_t>(from[i + 1] >> shift)} << 16;
    std::memcpy(out + 2 * i, &word, 4);
  }
  for (; i < count; ++i) {
    const uint16_t half = static_cast<uint16_t>(from[i] >> shift);
    out[2 * i] = static_cast<uint8_t>(half & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(half >> 8);
  }
}

// 8-bit unsigned: four slots a word.
void Store8(const int32_t* from, uint32_t count, uint8_t shift, uint8_t* out) {
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    uint32_t word = 0;
    for (uint32_t k = 0; k < 4; ++k) {
      word |= uint32_t{static_cast<uint8_t>((from[i + k] >> shift) + 128)} << (8 * k);
    }
    std::memcpy(out + i, &word, 4);
  }
  for (; i < count; ++i) out[i] = static_cast<uint8_t>((from[i] >> shift) + 128);
}

}  // namespace

void Mixer::Reset(uint32_t output_rate_hz, MixFormat output_format) {
  rate_hz = output_rate_hz;
  format = output_format;
  step_numerator = (kPeriodClock << 8) / rate_hz;
}

void Mixer::Render(Voice* voices, uint8_t channels, uint8_t master_volume, uint8_t* out,
                   uint32_t frames) {
  const bool stereo = format != MixFormat::kMono8;
  const uint8_t stride = stereo ? 2 : 1;

  // Headroom: one voice peaks at 2^15 (interpolated point) x 2^12 (gain) = 2^27; the busiest
  // side adds `busiest` of them. Shifting by 12 + log2(busiest) brings that to 2^15.
  uint8_t left = 0;
  for (uint8_t k = 0; k < channels; ++k) left = static_cast<uint8_t>(left + ChannelIsLeft(k));
  const uint8_t right = static_cast<uint8_t>(channels - left);
  const uint8_t busiest = stereo ? (left > right ? left : right) : channels;
  const uint8_t shift16 = static_cast<uint8_t>(12 + CeilLog2(busiest == 0 ? 1 : busiest));
  const uint8_t shift = format == MixFormat::kStereo16 ? shift16 : shift16 + 8;

  for (uint8_t k = 0; k < channels; ++k) {
    if (voices[k].trigger) TakeTrigger(voices[k]);
  }

  while (frames != 0) {
    const uint32_t chunk = frames < kMixChunkFrames ? frames : kMixChunkFrames;
    const uint32_t slots = chunk * stride;
    // The first audible voice of a side stores its frames, the others add theirs; what no
    // voice stored is cleared.
    bool filled[2] = {false, false};

    for (uint8_t k = 0; k < channels; ++k) {
      Voice& voice = voices[k];
      if (!voice.playing || voice.period == 0) continue;
      // The Amiga cannot fetch faster than period 113 allows; shorter periods play as 113.
      const uint16_t period = voice.period < kMinPeriod ? kMinPeriod : voice.period;
      if (period != voice.step_period) {
        voice.step_period = period;
        voice.step = (step_numerator << 8) / period;
      }
      const int32_t gain = static_cast<int32_t>(voice.volume) * master_volume;
      const uint8_t side = stereo && !ChannelIsLeft(k) ? 1 : 0;
      int32_t* slot = accumulator + side;
      if (gain == 0 || filled[side]) {
        if (stereo) {
          MixVoice<2, false>(voice, voice.step, gain, slot, chunk);
        } else {
          MixVoice<1, false>(voice, voice.step, gain, slot, chunk);
        }
        continue;
      }
      const uint32_t played = stereo ? MixVoice<2, true>(voice, voice.step, gain, slot, chunk)
                                     : MixVoice<1, true>(voice, voice.step, gain, slot, chunk);
      for (uint32_t i = played; i < chunk; ++i) slot[i * stride] = 0;
      filled[side] = true;
    }
    for (uint8_t side = 0; side < stride; ++side) {
      if (filled[side]) continue;
      for (uint32_t i = 0; i < chunk; ++i) accumulator[side + i * stride] = 0;
    }

    if (format == MixFormat::kStereo16) {
      Store16(accumulator, slots, shift, out);
      out += 2 * slots;
    } else {
      Store8(accumulator, slots, shift, out);
      out += slots;
    }
    frames -= chunk;
  }
}

}  // namespace player
