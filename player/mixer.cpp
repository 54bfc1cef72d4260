#include "player/mixer.h"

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

// The point after `position` in what the voice plays: on into the loop after the end.
int32_t NextPoint(const Voice& voice, uint32_t position) {
  if (position + 1 < voice.current_length) return voice.current[position + 1];
  return voice.loop != nullptr ? voice.loop[0] : 0;
}

// Adds one voice into the accumulator, every `stride`-th slot, at gain 0..4096.
void MixVoice(Voice& voice, uint32_t step, int32_t gain, int32_t* out, uint8_t stride,
              uint32_t frames) {
  for (uint32_t i = 0; i < frames && voice.playing; ++i) {
    // Linear interpolation with 8 bits below the sample point: -32768..32512.
    const int32_t a = voice.current[voice.position];
    const int32_t b = NextPoint(voice, voice.position);
    const int32_t point = a * 256 + (((b - a) * static_cast<int32_t>(voice.fraction >> 8)));
    out[i * stride] += point * gain;

    voice.fraction += step;
    voice.position += voice.fraction >> 16;
    voice.fraction &= 0xFFFF;
    while (voice.position >= voice.current_length) {
      if (voice.loop == nullptr || voice.loop_length == 0) {
        voice.playing = false;
        break;
      }
      voice.position -= voice.current_length;
      voice.current = voice.loop;
      voice.current_length = voice.loop_length;
    }
  }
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
    for (uint32_t i = 0; i < chunk * stride; ++i) accumulator[i] = 0;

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
      int32_t* slot = accumulator + (stereo && !ChannelIsLeft(k) ? 1 : 0);
      MixVoice(voice, voice.step, gain, slot, stride, chunk);
    }

    for (uint32_t i = 0; i < chunk * stride; ++i) {
      const int32_t value = accumulator[i] >> shift;  // arithmetic: rounds towards -inf
      if (format == MixFormat::kStereo16) {
        const uint16_t word = static_cast<uint16_t>(value);
        *out++ = static_cast<uint8_t>(word & 0xFF);
        *out++ = static_cast<uint8_t>(word >> 8);
      } else {
        *out++ = static_cast<uint8_t>(value + 128);
      }
    }
    frames -= chunk;
  }
}

}  // namespace player
