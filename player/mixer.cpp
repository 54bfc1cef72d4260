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

// Direct runs (RunDirect: a chunk's voices straight to the output bytes, no accumulator) pay
// where the processor has registers to spare for all their voices. The 386 build turns them off
// (QVX_MIXER_DIRECT_RUNS=0): with seven registers the loop spills, and there one voice at a time
// into the accumulator costs fewer instructions, in a quarter of the code. Both ways give the same
// bytes (SoundPins checks a mixer built each way against the same pins).
#ifndef QVX_MIXER_DIRECT_RUNS
#define QVX_MIXER_DIRECT_RUNS 1
#endif
constexpr bool kDirectRuns = QVX_MIXER_DIRECT_RUNS != 0;

// The longest run straight to the output: it needs no accumulator.
constexpr uint32_t kDirectRunFrames = 1024;

// A stretch this many points or more from its end outlasts any run: a run advances at most
// kDirectRunFrames x 8 points (period 113 at 4,000 frames a second).
constexpr uint32_t kFarPoints = 0x8000;
static_assert(kDirectRunFrames * 8 < kFarPoints && kMixChunkFrames <= kDirectRunFrames);

// Frames from the fraction `fraction` (0..65535) on, at `step`, while the position stays
// within `distance` points of where it is now, capped at `most`.
uint32_t FramesWithin(uint32_t distance, uint32_t fraction, uint32_t step, uint32_t most) {
  if (distance >= kFarPoints) return most;
  // Most runs end with the chunk, not the stretch: no division for those.
  if (fraction + most * step < distance << 16) return most;
  const uint32_t frames = ((distance << 16) - 1 - fraction) / step + 1;
  return frames < most ? frames : most;
}

// Runs shorter than this that end at a voice's end go through the accumulator with the rest
// of their chunk.
constexpr uint32_t kShortestDirectRun = 16;

// Linear interpolation with 8 bits below the sample point (-32768..32512), times the gain.
[[gnu::always_inline]] inline int32_t Point(int32_t a, int32_t b, uint32_t fraction, int32_t gain) {
  return (a * 256 + (b - a) * static_cast<int32_t>((fraction >> 8) & 0xFF)) * gain;
}

// A voice's state while a chunk is mixed: in locals, which the accumulator cannot alias.
struct Playhead {
  const int8_t* current;
  uint32_t length;
  uint32_t position;
  uint32_t fraction;  // 0..65535 between frames; more within a run
  const int8_t* loop;
  uint32_t loop_length;
  uint32_t step;
  int32_t gain;  // 0..4096
  bool playing;

  void Load(const Voice& voice, int32_t voice_gain) {
    current = voice.current;
    length = voice.current_length;
    position = voice.position;
    fraction = voice.fraction;
    loop = voice.loop;
    loop_length = voice.loop_length;
    step = voice.step;
    gain = voice_gain;
    playing = true;
  }
  void Save(Voice& voice) const {
    voice.current = current;
    voice.current_length = length;
    voice.position = position;
    voice.fraction = fraction;
    voice.playing = playing;
  }
  // Frames from here, up to `most`, whose both points lie inside the stretch; 0 at its last
  // point.
  uint32_t Clear(uint32_t most) const {
    return position + 1 < length ? FramesWithin(length - 1 - position, fraction, step, most) : 0;
  }
  // This frame's value, wherever the voice is: the stretch's last point interpolates towards
  // the loop's first point (0 without a loop).
  int32_t Value() const {
    const int32_t b = position + 1 < length ? current[position + 1] : loop != nullptr ? loop[0] : 0;
    return Point(current[position], b, fraction, gain);
  }
  // After `fraction` moved on: whole points into the position, then on into the loop past
  // the stretch's end, or silent without one.
  void Carry() {
    position += fraction >> 16;
    fraction &= 0xFFFF;
    while (position >= length) {
      if (loop == nullptr || loop_length == 0) {
        playing = false;
        return;
      }
      position -= length;
      current = loop;
      length = loop_length;
    }
  }
};

template <bool kStore>
inline void Put(int32_t* slot, int32_t value) {
  if constexpr (kStore) {
    *slot = value;
  } else {
    *slot += value;
  }
}

// One voice from `base` (its stretch from the position on) into every `kStride`-th slot of
// `out` up to `end` (added, or with `kStore` stored), all inside its stretch: no bounds to test.
// Returns the fraction it reached. On its own, so that the compiler keeps `base` whole.
template <uint8_t kStride, bool kStore>
[[gnu::noinline]] uint32_t RunLoop(const int8_t* base, uint32_t fraction, uint32_t step,
                                   int32_t gain, int32_t* out, const int32_t* end) {
#pragma GCC unroll 4
  do {
    const int8_t* at = base + (fraction >> 16);
    Put<kStore>(out, Point(at[0], at[1], fraction, gain));
    out += kStride;
    fraction += step;
  } while (out != end);
  return fraction;
}

// `frames` (1 or more) frames of one voice, all inside its stretch.
template <uint8_t kStride, bool kStore>
void Run(Playhead& h, int32_t* out, uint32_t frames) {
  h.fraction = RunLoop<kStride, kStore>(h.current + h.position, h.fraction, h.step, h.gain, out,
                                        out + frames * kStride);
}

// One voice for up to `frames` frames; returns the frames it played (fewer when it fell
// silent). Each run goes up to the frame at the stretch's last point, which is mixed alone.
// A voice at gain 0 only moves on.
template <uint8_t kStride, bool kStore>
uint32_t MixOne(Playhead& h, int32_t* out, uint32_t frames) {
  uint32_t left = frames;
  while (left != 0 && h.playing) {
    uint32_t n = h.Clear(left);
    if (h.gain == 0) {
      if (n == 0) n = 1;
      h.fraction += n * h.step;
    } else if (n != 0) {
      Run<kStride, kStore>(h, out, n);
    } else {
      n = 1;
      Put<kStore>(out, h.Value());
      h.fraction += h.step;
    }
    h.Carry();
    out += n * kStride;
    left -= n;
  }
  return frames - left;
}

// The audible voices of one side into its slots, one after the other: the first stores, the
// rest add; what the first did not write is cleared.
template <uint8_t kStride>
void MixSide(Playhead* heads, uint8_t count, int32_t* out, uint32_t frames) {
  uint32_t written = 0;
  if (count != 0) written = MixOne<kStride, true>(heads[0], out, frames);
  for (uint32_t i = written; i < frames; ++i) out[i * kStride] = 0;
  for (uint8_t k = 1; k < count; ++k) MixOne<kStride, false>(heads[k], out, frames);
}

// The common chunk: up to two voices a side (up to four in mono) that sound, none at its
// stretch's last point within the chunk, mixed in one loop into `emit`, which takes each
// frame's two sums (the sides' in stereo; in mono the first kFirst voices and the rest) and
// writes the output bytes: no accumulator, no second pass.
template <uint8_t kFirst, uint8_t kSecond, class Emit>
void RunDirect(Playhead* const* heads, uint32_t frames, const Emit& emit) {
  constexpr uint8_t kCount = kFirst + kSecond;
  // All in locals: the output bytes may alias anything else.
  constexpr uint8_t kSlots = kCount > 0 ? kCount : 1;
  const int8_t* base[kSlots];
  uint32_t fraction[kSlots], step[kSlots];
  int32_t gain[kSlots];
  for (uint8_t k = 0; k < kCount; ++k) {
    base[k] = heads[k]->current + heads[k]->position;
    fraction[k] = heads[k]->fraction;
    step[k] = heads[k]->step;
    gain[k] = heads[k]->gain;
  }
  const Emit out = emit;
  for (uint32_t i = 0; i < frames; ++i) {
    int32_t first = 0, second = 0;
#pragma GCC unroll 4
    for (uint8_t k = 0; k < kCount; ++k) {
      const int8_t* at = base[k] + (fraction[k] >> 16);
      const int32_t value = Point(at[0], at[1], fraction[k], gain[k]);
      if (k < kFirst) {
        first += value;
      } else {
        second += value;
      }
      fraction[k] += step[k];
    }
    out(i, first, second);
  }
  for (uint8_t k = 0; k < kCount; ++k) {
    heads[k]->fraction = fraction[k];
    heads[k]->Carry();
  }
}

// RunDirect for the voice counts of the chunk: stereo 0..2 a side, mono 0..4. False when the
// counts are beyond those.
template <class Emit>
bool Direct(uint8_t first, uint8_t second, Playhead* const* heads, uint32_t frames,
            const Emit& emit) {
  switch (first * 8 + second) {
    case 0:
      RunDirect<0, 0>(heads, frames, emit);
      return true;
    case 1:
      RunDirect<0, 1>(heads, frames, emit);
      return true;
    case 2:
      RunDirect<0, 2>(heads, frames, emit);
      return true;
    case 8:
      RunDirect<1, 0>(heads, frames, emit);
      return true;
    case 9:
      RunDirect<1, 1>(heads, frames, emit);
      return true;
    case 10:
      RunDirect<1, 2>(heads, frames, emit);
      return true;
    case 16:
      RunDirect<2, 0>(heads, frames, emit);
      return true;
    case 17:
      RunDirect<2, 1>(heads, frames, emit);
      return true;
    case 18:
      RunDirect<2, 2>(heads, frames, emit);
      return true;
    default:
      return false;
  }
}

// The Pro's partial pan on a frame's two sums: each side 3/4 of its own and 1/4 of the other's,
// at 4x the scale.
inline void CrossFeed(int32_t& left, int32_t& right) {
  const int32_t own_left = left;
  left = 3 * left + right;
  right = own_left + 3 * right;
}

// Emitters for RunDirect, one per format. `shift` brings a side's sum to the output's scale (for
// the 8-bit formats: to the post-gain table's 12 bits); with `kPartial` each side is 3/4 its
// own sum and 1/4 the other's, at 4x the scale.
template <bool kPartial>
struct EmitStereo16 {
  uint8_t* out;
  uint8_t shift;
  void operator()(uint32_t i, int32_t left, int32_t right) const {
    if constexpr (kPartial) CrossFeed(left, right);
    const uint32_t word = static_cast<uint16_t>(left >> shift) |
                          uint32_t{static_cast<uint16_t>(right >> shift)} << 16;
    std::memcpy(out + 4 * i, &word, 4);
  }
};

template <bool kPartial>
struct EmitStereo8 {
  uint8_t* out;
  const uint8_t* middle;  // the post-gain table's entry for 0
  uint8_t shift;
  void operator()(uint32_t i, int32_t left, int32_t right) const {
    if constexpr (kPartial) CrossFeed(left, right);
    out[2 * i] = middle[left >> shift];
    out[2 * i + 1] = middle[right >> shift];
  }
};

struct EmitMono8 {
  uint8_t* out;
  const uint8_t* middle;
  uint8_t shift;
  void operator()(uint32_t i, int32_t first, int32_t second) const {
    out[i] = middle[(first + second) >> shift];
  }
};

// RunDirect in the mixer's format, for `first` and `second` voices in `heads`; returns the
// bytes written, 0 when the counts do not suit it.
uint32_t MixDirect(MixFormat format, uint8_t headroom, bool partial, uint8_t first, uint8_t second,
                   Playhead* const* heads, uint32_t frames, const uint8_t* table, uint8_t* out) {
  const uint8_t* middle = table + kPostGainTableSize / 2;
  const uint8_t partial_bits = partial ? 2 : 0;
  switch (format) {
    case MixFormat::kStereo16: {
      const uint8_t shift = static_cast<uint8_t>(12 + headroom + partial_bits);
      const bool done = partial
                            ? Direct(first, second, heads, frames, EmitStereo16<true>{out, shift})
                            : Direct(first, second, heads, frames, EmitStereo16<false>{out, shift});
      return done ? 4 * frames : 0;
    }
    case MixFormat::kStereo8: {
      const uint8_t shift = static_cast<uint8_t>(16 + headroom + partial_bits);
      const bool done =
          partial ? Direct(first, second, heads, frames, EmitStereo8<true>{out, middle, shift})
                  : Direct(first, second, heads, frames, EmitStereo8<false>{out, middle, shift});
      return done ? 2 * frames : 0;
    }
    default:
      // Mono: the voices split into two sums of up to two.
      return Direct(first, second, heads, frames,
                    EmitMono8{out, middle, static_cast<uint8_t>(16 + headroom)})
                 ? frames
                 : 0;
  }
}

// The accumulator as output bytes, shifted down by `kShift` (arithmetic: rounds towards
// -inf). With `kPartial`, each side takes 3/4 of its own slot and 1/4 of the other's, at 4x
// the scale (kShift covers it). 16-bit: a stereo frame a 32-bit word where it can; the machine
// is little-endian, as the file formats are.
template <uint8_t kShift, bool kPartial>
void Store16(const int32_t* from, uint32_t count, uint8_t* out) {
  uint32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    int32_t left = from[i], right = from[i + 1];
    if constexpr (kPartial) CrossFeed(left, right);
    const uint32_t word = static_cast<uint16_t>(left >> kShift) |
                          uint32_t{static_cast<uint16_t>(right >> kShift)} << 16;
    std::memcpy(out + 2 * i, &word, 4);
  }
  for (; i < count; ++i) {
    const uint16_t half = static_cast<uint16_t>(from[i] >> kShift);
    out[2 * i] = static_cast<uint8_t>(half & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(half >> 8);
  }
}

// 8-bit unsigned through the post-gain table: the slot shifted down to 12 bits (-2048..2047)
// picks its byte.
template <uint8_t kShift, bool kPartial>
void Store8(const int32_t* from, uint32_t count, const uint8_t* table, uint8_t* out) {
  const uint8_t* const middle = table + kPostGainTableSize / 2;
  if constexpr (kPartial) {
    for (uint32_t i = 0; i < count; i += 2) {
      int32_t left = from[i], right = from[i + 1];
      CrossFeed(left, right);
      out[i] = middle[left >> kShift];
      out[i + 1] = middle[right >> kShift];
    }
  } else {
#pragma GCC unroll 4
    for (uint32_t i = 0; i < count; ++i) out[i] = middle[from[i] >> kShift];
  }
}

// One chunk's output at a headroom of kHeadroom bits (log2 of the busiest side's voices).
// Returns the bytes written.
template <uint8_t kHeadroom, bool kPartial>
uint32_t StoreAt(MixFormat format, const int32_t* from, uint32_t count, const uint8_t* table,
                 uint8_t* out) {
  constexpr uint8_t kPartialBits = kPartial ? 2 : 0;
  if (format == MixFormat::kStereo16) {
    Store16<12 + kHeadroom + kPartialBits, kPartial>(from, count, out);
    return 2 * count;
  }
  Store8<16 + kHeadroom + kPartialBits, kPartial>(from, count, table, out);
  return count;
}

template <bool kPartial>
uint32_t StoreWith(MixFormat format, uint8_t headroom, const int32_t* from, uint32_t count,
                   const uint8_t* table, uint8_t* out) {
  switch (headroom) {
    case 0:
      return StoreAt<0, kPartial>(format, from, count, table, out);
    case 1:
      return StoreAt<1, kPartial>(format, from, count, table, out);
    case 2:
      return StoreAt<2, kPartial>(format, from, count, table, out);
    default:
      return StoreAt<3, kPartial>(format, from, count, table, out);
  }
}

}  // namespace

void Mixer::Reset(uint32_t output_rate_hz, MixFormat output_format, MixOutput mix_output) {
  rate_hz = output_rate_hz;
  format = output_format;
  output = mix_output;
  if (format == MixFormat::kMono8) output.partial_stereo = false;
  step_numerator = (kPeriodClock << 8) / rate_hz;
  // The 12-bit value times the gain, cut to 8 bits; beyond the 8-bit range it saturates.
  for (uint16_t i = 0; i < kPostGainTableSize; ++i) {
    int32_t value = ((static_cast<int32_t>(i) - kPostGainTableSize / 2) * output.post_gain) >> 12;
    if (value < -128) value = -128;
    if (value > 127) value = 127;
    post_gain_table[i] = static_cast<uint8_t>(value + 128);
  }
}

void Mixer::Render(Voice* voices, uint8_t channels, uint8_t master_volume, uint8_t* out,
                   uint32_t frames) {
  const bool stereo = format != MixFormat::kMono8;
  const uint8_t stride = stereo ? 2 : 1;

  // Headroom: one voice peaks at 2^15 (interpolated point) x 2^12 (gain) = 2^27; the busiest
  // side adds `busiest` of them. Shifting by 12 + log2(busiest) brings that to 2^15 (to 2^7
  // for the 8-bit formats, 8 more).
  uint8_t left = 0;
  for (uint8_t k = 0; k < channels; ++k) left = static_cast<uint8_t>(left + ChannelIsLeft(k));
  const uint8_t right = static_cast<uint8_t>(channels - left);
  const uint8_t busiest = stereo ? (left > right ? left : right) : channels;
  const uint8_t headroom = CeilLog2(busiest == 0 ? 1 : busiest);

  for (uint8_t k = 0; k < channels; ++k) {
    Voice& voice = voices[k];
    if (voice.trigger) TakeTrigger(voice);
    // The Amiga cannot fetch faster than period 113 allows; shorter periods play as 113.
    const uint16_t period = voice.period < kMinPeriod ? kMinPeriod : voice.period;
    if (voice.period != 0 && period != voice.step_period) {
      voice.step_period = period;
      voice.step = (step_numerator << 8) / period;
    }
  }

  while (frames != 0) {
    const uint32_t chunk = frames < kMixChunkFrames ? frames : kMixChunkFrames;
    const uint32_t slots = chunk * stride;

    // Per side the voices that sound, in channel order; voices at gain 0 only move on.
    Playhead heads[2][kMaxChannels];
    uint8_t counts[2] = {0, 0};
    uint8_t owner[2][kMaxChannels];
    uint8_t silent[kMaxChannels];
    uint8_t silent_count = 0;
    for (uint8_t k = 0; k < channels; ++k) {
      Voice& voice = voices[k];
      if (!voice.playing || voice.period == 0) continue;
      const int32_t gain = static_cast<int32_t>(voice.volume) * master_volume;
      if (gain == 0) {
        silent[silent_count++] = k;
        continue;
      }
      const uint8_t side = stereo && !ChannelIsLeft(k) ? 1 : 0;
      heads[side][counts[side]].Load(voice, gain);
      owner[side][counts[side]++] = k;
    }
    // Up to two voices a side (four in mono), all clear of their ends: the output straight from
    // one loop, no accumulator.
    Playhead* direct[4];
    uint8_t first = counts[0], second = counts[1];
    if (!stereo) {
      first = counts[0] < 2 ? counts[0] : 2;
      second = static_cast<uint8_t>(counts[0] - first);
    }
    // A run that a voice's end cuts short still goes this way when it is long enough; the
    // frame at the end then starts the next chunk, which takes the way below. Silent voices
    // move on by as many frames as the others.
    const uint32_t most = frames < kDirectRunFrames ? frames : kDirectRunFrames;
    uint32_t run = kDirectRuns && first <= 2 && second <= 2 ? most : 0;
    for (uint8_t i = 0; i < first + second && run != 0; ++i) {
      direct[i] = stereo ? (i < first ? &heads[0][i] : &heads[1][i - first]) : &heads[0][i];
      run = direct[i]->Clear(run);
    }
    const uint32_t mixed = run >= chunk || run >= kShortestDirectRun ? run : chunk;
    for (uint8_t i = 0; i < silent_count; ++i) {
      Playhead h;
      h.Load(voices[silent[i]], 0);
      MixOne<1, false>(h, accumulator, mixed);
      h.Save(voices[silent[i]]);
    }
    if (kDirectRuns && mixed == run) {
      out += MixDirect(format, headroom, output.partial_stereo, first, second, direct, run,
                       post_gain_table, out);
      for (uint8_t side = 0; side < stride; ++side) {
        for (uint8_t i = 0; i < counts[side]; ++i) heads[side][i].Save(voices[owner[side][i]]);
      }
      frames -= run;
      continue;
    }

    for (uint8_t side = 0; side < stride; ++side) {
      if (stereo) {
        MixSide<2>(heads[side], counts[side], accumulator + side, chunk);
      } else {
        MixSide<1>(heads[side], counts[side], accumulator, chunk);
      }
      for (uint8_t i = 0; i < counts[side]; ++i) heads[side][i].Save(voices[owner[side][i]]);
    }

    out += output.partial_stereo
               ? StoreWith<true>(format, headroom, accumulator, slots, post_gain_table, out)
               : StoreWith<false>(format, headroom, accumulator, slots, post_gain_table, out);
    frames -= chunk;
  }
}

}  // namespace player
