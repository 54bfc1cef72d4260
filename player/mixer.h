// The mixer: renders the voice registers that the replayer writes into PCM, in integers.
//
// Each voice steps through its 8-bit signed sample at kPeriodClock / period points a second
// (16.16 fixed point), with linear interpolation between neighbouring points. A point is
// scaled by voice volume (0..64) and master volume (0..64), so one voice peaks at
// 128 * 64 * 64 = 2^19. The sum is shifted down by enough bits that every voice of the song at
// full volume still fits the output format: the mix never clips, it has headroom instead.
//
// Channel pans are the Amiga's hard left-right-right-left (0 and 3 left, 1 and 2 right; for
// 6 and 8 channels the pattern repeats), or partial: 3/4 of a channel on its side and 1/4 on
// the other, so neither side falls silent while the other plays. Mono sums all channels.
//
// The 8-bit formats pass through a post-gain table: the mix at 12 bits, times a gain, cut to
// 8 bits and saturating beyond them. A card driver sizes the gain to its tune's peak, so the
// quiet mix of a few voices still uses the 8 bits. At unity the table is the plain cut.
//
// The mixer knows nothing of the module format or the card. It reads samples through the
// pointers in the voices (conventional memory, the card driver gets them from FarData).
#pragma once

#include <cstdint>

#include "player/replayer.h"

namespace player {

enum class MixFormat : uint8_t {
  kMono8 = 0,     // 8-bit unsigned mono (Sound Blaster)
  kStereo8 = 1,   // 8-bit unsigned stereo, interleaved L, R (Sound Blaster Pro)
  kStereo16 = 2,  // 16-bit signed little-endian stereo, interleaved L, R
};

// Bytes of one output frame in a format: 1, 2 or 4.
constexpr uint8_t FrameBytes(MixFormat format) {
  return format == MixFormat::kMono8 ? 1 : format == MixFormat::kStereo8 ? 2 : 4;
}

// True when channel k sits on the left.
constexpr bool ChannelIsLeft(uint8_t channel) {
  const uint8_t k = channel & 3;
  return k == 0 || k == 3;
}

constexpr uint16_t kMixChunkFrames = 512;      // frames mixed at a time into the accumulator
constexpr uint16_t kPostGainTableSize = 4096;  // 12-bit mix values
constexpr uint16_t kUnityPostGain = 256;

struct MixOutput {
  bool partial_stereo = false;          // 3/4 : 1/4 pans instead of hard ones (stereo only)
  uint16_t post_gain = kUnityPostGain;  // 8-bit formats: in 1/256, 256 = unity
};

struct Mixer {
  uint32_t rate_hz = 22050;  // output frames a second, 4000..48000
  MixFormat format = MixFormat::kStereo16;
  MixOutput output;
  uint32_t step_numerator = 0;  // (kPeriodClock << 8) / rate_hz; step = this << 8 / period
  int32_t accumulator[2 * kMixChunkFrames] = {};     // left, right (mono: left only) per frame
  uint8_t post_gain_table[kPostGainTableSize] = {};  // 12-bit value + 2048 -> output byte

  void Reset(uint32_t output_rate_hz, MixFormat output_format, MixOutput mix_output = {});
  // Renders `frames` frames of `channels` voices into `out` (frames * FrameBytes bytes),
  // advancing each voice and taking up its trigger. The voices' volumes are scaled by
  // `master_volume` (0..64).
  void Render(Voice* voices, uint8_t channels, uint8_t master_volume, uint8_t* out,
              uint32_t frames);
};

}  // namespace player
