#include "tools/modbuild/synth.h"

#include <algorithm>

#include "tools/modbuild/fixed_math.h"

namespace modbuild {
namespace {

constexpr int kChipLoopBytes = 32;
constexpr int kFadeOutBytes = 64;  // one-shots end on a short ramp, so their end does not click

int64_t MulQ30(int64_t x, int64_t y) {
  return (x * y) >> 30;
}

// Scales raw values so that the largest magnitude becomes `peak`, rounding to nearest.
std::vector<int8_t> Normalise(const std::vector<int64_t>& raw, int peak) {
  int64_t largest = 1;
  for (int64_t v : raw) largest = std::max(largest, v < 0 ? -v : v);
  std::vector<int8_t> out(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const int64_t scaled = raw[i] * peak;
    const int64_t rounded = (scaled + (scaled < 0 ? -largest / 2 : largest / 2)) / largest;
    out[i] = static_cast<int8_t>(rounded);
  }
  return out;
}

// One-shots: the first word stays silent, as the hardware idles on it after the end, and the
// last points ramp down to zero.
void ShapeOneShot(std::vector<int64_t>& raw) {
  for (size_t i = 0; i < raw.size() && i < 2; ++i) raw[i] = 0;
  const int64_t fade = std::min<int64_t>(kFadeOutBytes, static_cast<int64_t>(raw.size()));
  for (int64_t k = 0; k < fade; ++k) {
    int64_t& point = raw[raw.size() - 1 - k];
    point = point * k / fade;
  }
}

int64_t MsToPoints(int ms, int rate) {
  return std::max<int64_t>(1, int64_t{ms} * rate / 1000);
}

// One point of a 32-point chip wave, as Q15 (-32767..32767), all shapes without a DC offset.
int32_t ChipWave(const std::string& wave, int width, int i, RecipeParams& params) {
  constexpr int32_t full = 32767;
  if (wave == "square") return i < 16 ? full : -full;
  if (wave == "pulse") {
    const int32_t high = kChipLoopBytes - width, low = -width;
    return (i < width ? high : low) * full / std::max(high, width);
  }
  if (wave == "saw") return (2 * i - 31) * full / 31;
  if (wave == "triangle") {
    const int p = 2 * i + 1;  // 1..63 in 64ths of the cycle
    return (p < 32 ? (p - 16) : (48 - p)) * full / 16;
  }
  if (wave == "organ") {  // a square with its octave beside it
    const int32_t low = i < 16 ? 2 : -2, high = (i % 16) < 8 ? 1 : -1;
    return (low + high) * full / 3;
  }
  params.Fail("unknown chip wave '" + wave + "'");
}

std::vector<int8_t> Chip(SampleRecipe& r) {
  const SampleHeader& h = r.header;
  if (h.repeat_length_words * 2 != kChipLoopBytes ||
      (h.repeat_start_words + h.repeat_length_words) != h.length_words) {
    r.params.Fail("a chip sample is a 16-word loop at its end");
  }
  const std::string wave = r.params.Word("wave");
  const int width = wave == "pulse" ? r.params.Number("width", 1, 31) : 0;
  const int cycles = r.params.Number("cycles", 1, 2);
  const int amp = r.params.Number("amp", 1, 127);
  const int attack_amp = r.params.Number("attack_amp", 0, 127);
  const int attack = h.repeat_start_words * 2;
  std::vector<int8_t> out(h.length_words * 2);
  for (int i = 0; i < static_cast<int>(out.size()); ++i) {
    // The attack runs into the loop in phase, so the wave goes straight on at the loop start.
    const int point = ((i - attack + 4 * kChipLoopBytes) * cycles) % kChipLoopBytes;
    // The attack ramps from attack_amp to amp, so a note can start soft instead of on a
    // full-scale step.
    const int level = i < attack ? attack_amp + (amp - attack_amp) * i / attack : amp;
    out[i] = static_cast<int8_t>(ChipWave(wave, width, point, r.params) * level / 32767);
  }
  return out;
}

// The hi-hat: a one-shot of white noise through a first-order high-pass, decaying by
// half every decay_ms. Nothing in it repeats, so its spectrum is flat above the cut, with no
// lines. At rate `rate` (the note it is played at) the cut lies near rate * hp / 1600.
std::vector<int8_t> Hat(SampleRecipe& r) {
  RecipeParams& p = r.params;
  const int rate = p.Number("rate", 1000, 40000);
  const int64_t decay = MsToPoints(p.Number("decay_ms", 1, 5000), rate);
  const int hp = p.Number("hp", 0, 255);  // 0: white; higher: thinner
  const int peak = p.Number("peak", 1, 127);
  Noise noise{static_cast<uint32_t>(p.Number("seed", 1, 1000000))};
  std::vector<int64_t> raw(r.header.length_words * 2);
  int64_t low = 0;  // what the high-pass takes away, Q15
  for (int64_t t = 0; t < static_cast<int64_t>(raw.size()); ++t) {
    const int64_t white = noise.Next();
    low += (white - low) * hp / 256;
    raw[t] = MulQ30(HalvingQ30(t, decay), (white - low) << 15);
  }
  ShapeOneShot(raw);
  return Normalise(raw, peak);
}

std::vector<int8_t> Drum(SampleRecipe& r) {
  RecipeParams& p = r.params;
  const int rate = p.Number("rate", 1000, 40000);
  const int start_hz = p.Number("start_hz", 1, 5000), end_hz = p.Number("end_hz", 1, 5000);
  const int64_t sweep = MsToPoints(p.Number("sweep_ms", 1, 5000), rate);
  const int64_t tone_decay = MsToPoints(p.Number("tone_ms", 1, 5000), rate);
  const int64_t noise_decay = MsToPoints(p.Number("noise_ms", 1, 5000), rate);
  const int tone_level = p.Number("tone", 0, 100), noise_level = p.Number("noise", 0, 100);
  const int noise_lp = p.Number("noise_lp", 1, 256);  // 256: white; lower: darker
  const int drive = p.Number("drive", 100, 800);      // percent; above 100 the body clips softly
  const int peak = p.Number("peak", 1, 127);
  Noise noise{static_cast<uint32_t>(p.Number("seed", 1, 1000000))};

  std::vector<int64_t> raw(r.header.length_words * 2);
  uint32_t phase = 0;
  int64_t filtered = 0;  // Q15
  for (int64_t t = 0; t < static_cast<int64_t>(raw.size()); ++t) {
    const int64_t sweep_left = HalvingQ30(t, sweep);
    const int64_t freq_q8 =
        int64_t{end_hz} * 256 + MulQ30(int64_t{start_hz - end_hz} * 256, sweep_left);
    const int64_t tone = MulQ30(HalvingQ30(t, tone_decay), SineQ30(phase)) * tone_level;
    phase += static_cast<uint32_t>((freq_q8 << 24) / rate);
    filtered += (noise.Next() - filtered) * noise_lp / 256;
    const int64_t hiss = MulQ30(HalvingQ30(t, noise_decay), filtered << 15) * noise_level;
    raw[t] = tone + hiss;
  }
  if (drive > 100) {
    // Driven into a soft clip (x / (1 + |x|), x in units of the largest value): the thump
    // keeps its level for longer and gains the overtones that small speakers can play.
    int64_t largest = 1;
    for (int64_t v : raw) largest = std::max(largest, v < 0 ? -v : v);
    constexpr int64_t unit = 32767;
    for (int64_t& v : raw) {
      const int64_t x = v * unit / largest * drive / 100;
      v = x * unit / (unit + (x < 0 ? -x : x));
    }
  }
  ShapeOneShot(raw);
  return Normalise(raw, peak);
}

std::vector<int8_t> Bass(SampleRecipe& r) {
  RecipeParams& p = r.params;
  const SampleHeader& h = r.header;
  const int rate = p.Number("rate", 1000, 40000);
  const int cycle = p.Number("cycle", 4, 4096);
  const int harmonics = p.Number("harmonics", 1, cycle / 2 - 1);
  const int even = p.Number("even", 0, 100);  // level of even harmonics, percent
  const int64_t bright = MsToPoints(p.Number("bright_ms", 1, 5000), rate);
  const int64_t decay = MsToPoints(p.Number("amp_ms", 1, 5000), rate);
  const int sustain = p.Number("sustain", 0, 100);  // level held in the loop, percent
  const int rolloff = p.Number("rolloff", 1, 100);  // per harmonic once decayed, percent
  const int peak = p.Number("peak", 1, 127);

  const bool looped = h.repeat_length_words > 1;
  if (looped && (h.repeat_length_words * 2) % cycle != 0) {
    p.Fail("the loop must hold whole cycles");
  }
  const int64_t hold_from = looped ? h.repeat_start_words * 2 : INT64_MAX;

  std::vector<int64_t> raw(h.length_words * 2);
  for (int64_t t = 0; t < static_cast<int64_t>(raw.size()); ++t) {
    const int64_t te = std::min(t, hold_from);  // steady from the loop start on
    int64_t sum = 0;
    int64_t kept = kOne;  // rolloff^(n-1): how much of harmonic n stays once decayed
    for (int n = 1; n <= harmonics; ++n) {
      int64_t base = kOne / n;
      if (n % 2 == 0) base = base * even / 100;
      const int64_t fading = HalvingQ30(te, std::max<int64_t>(1, bright * 4 / (n + 3)));
      const int64_t level = kept + MulQ30(kOne - kept, fading);
      sum += MulQ30(MulQ30(base, level), SineQ30(CyclePhase(t * n, cycle)));
      kept = kept * rolloff / 100;
    }
    const int64_t amp =
        kOne * sustain / 100 + MulQ30(kOne * (100 - sustain) / 100, HalvingQ30(te, decay));
    raw[t] = MulQ30(sum, amp);
  }
  if (!looped) ShapeOneShot(raw);
  return Normalise(raw, peak);
}

}  // namespace

std::vector<int8_t> SynthesiseSample(SampleRecipe& recipe) {
  std::vector<int8_t> data;
  if (recipe.synth.empty()) {
    data.assign(recipe.header.length_words * 2, 0);
  } else if (recipe.synth == "chip") {
    data = Chip(recipe);
  } else if (recipe.synth == "hat") {
    data = Hat(recipe);
  } else if (recipe.synth == "drum") {
    data = Drum(recipe);
  } else if (recipe.synth == "bass") {
    data = Bass(recipe);
  } else {
    recipe.params.Fail("unknown synth '" + recipe.synth + "'");
  }
  recipe.params.CheckAllUsed();
  return data;
}

}  // namespace modbuild
