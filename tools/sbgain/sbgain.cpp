// sbgain: the Sound Blaster cards' output levels for a tune, as a generated header.
//
//   sbgain MODULE --out HEADER
//
// It plays one pass of the module through the player's replayer and mixer at the cards' rate
// and measures, as the cards would play it:
//   - the reference: the 16-bit stereo mix, which is what the UltraSound plays (same voices,
//     same headroom: two full voices on a side reach full scale). The card pans at constant
//     power, so its loudness is that of the hard pans whatever pans its driver picks;
//   - the Sound Blaster's 8-bit mono and the Pro's 8-bit stereo (partial pans), at unity gain.
// Each 8-bit card gets the post-gain that brings its integrated loudness (ITU-R BS.1770:
// K-weighting, 400 ms blocks, absolute and relative gates) to the reference's, but never
// more than its peak allows: at the pass's highest sample the output stays one step inside
// the 8-bit range, so no sample of a full pass clips. The Pro has a mixer: its master volume
// is turned down in 4 dB steps as far as the peak lets the post-gain make up for it, so the
// Pro's 8 bits carry as much of the tune as they can at the same loudness.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "player/cards/sb_driver.h"
#include "player/mixer.h"
#include "player/module_format.h"
#include "player/replayer.h"

namespace {

constexpr uint32_t kRate = player::kMixRateHz;
constexpr int32_t kMostInside = 127 * 4096;  // 12-bit value x gain: one step inside +-128
constexpr double kProMasterStepDb = 4.0;     // the Pro's 3-bit master volume, per step

uint8_t CeilLog2(uint8_t count) {
  uint8_t bits = 0;
  while ((1u << bits) < count) ++bits;
  return bits;
}

// A biquad in transposed direct form II.
struct Biquad {
  double b0, b1, b2, a1, a2;
  double z1 = 0, z2 = 0;
  double Run(double x) {
    const double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

// BS.1770's K-weighting at `rate`: the head's high shelf, then the RLB high-pass.
std::vector<Biquad> KWeighting(double rate) {
  double f0 = 1681.974450955533, gain_db = 3.999843853973347, q = 0.7071752369554196;
  double k = std::tan(M_PI * f0 / rate);
  const double vh = std::pow(10.0, gain_db / 20.0);
  const double vb = std::pow(vh, 0.4996667741545416);
  double a0 = 1.0 + k / q + k * k;
  Biquad shelf{(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0,
               (vh - vb * k / q + k * k) / a0, 2.0 * (k * k - 1.0) / a0,
               (1.0 - k / q + k * k) / a0};
  f0 = 38.13547087602444;
  q = 0.5003270373238773;
  k = std::tan(M_PI * f0 / rate);
  a0 = 1.0 + k / q + k * k;
  Biquad high_pass{1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
  return {shelf, high_pass};
}

// Integrated loudness in LUFS of two channels at 16-bit scale.
double Loudness(const std::vector<double>& left, const std::vector<double>& right) {
  std::vector<Biquad> filters[2] = {KWeighting(kRate), KWeighting(kRate)};
  const size_t segment = kRate / 10;  // 100 ms: blocks of four, overlapping by three
  std::vector<double> segments;
  double sum = 0;
  for (size_t i = 0; i < left.size(); ++i) {
    for (int c = 0; c < 2; ++c) {
      double x = (c == 0 ? left[i] : right[i]) / 32768.0;
      for (Biquad& f : filters[c]) x = f.Run(x);
      sum += x * x;
    }
    if ((i + 1) % segment == 0) {
      segments.push_back(sum / segment);
      sum = 0;
    }
  }
  std::vector<double> blocks;
  for (size_t i = 3; i < segments.size(); ++i) {
    blocks.push_back((segments[i - 3] + segments[i - 2] + segments[i - 1] + segments[i]) / 4);
  }
  auto lufs = [](double power) { return -0.691 + 10.0 * std::log10(power); };
  auto gated_mean = [&](double threshold) {
    double total = 0;
    size_t n = 0;
    for (double b : blocks) {
      if (b > 0 && lufs(b) > threshold) {
        total += b;
        ++n;
      }
    }
    return n == 0 ? 0.0 : total / n;
  };
  const double absolute = gated_mean(-70.0);
  if (absolute <= 0) return -70.0;
  return lufs(gated_mean(lufs(absolute) - 10.0));
}

struct Card {
  std::vector<int32_t> index[2];  // 12-bit values, -2048..2047 (mono: both the same)
};

// The largest post-gain (1/256) whose output stays inside the 8-bit range at every value.
int32_t PeakGain(const Card& card) {
  int32_t high = 1, low = 1;
  for (const auto& side : card.index) {
    for (int32_t v : side) {
      // The values come from the 16-bit mix and may be one below the card's: one more.
      if (v + 1 > high) high = v + 1;
      if (-(v - 1) > low) low = -(v - 1);
    }
  }
  const int32_t by_high = (kMostInside - 1) / high;
  const int32_t by_low = kMostInside / low;
  return by_high < by_low ? by_high : by_low;
}

// The card's loudness at post-gain `gain` (1/256), at 16-bit scale.
double CardLoudness(const Card& card, int32_t gain) {
  std::vector<double> sides[2];
  for (int c = 0; c < 2; ++c) {
    sides[c].reserve(card.index[c].size());
    for (int32_t v : card.index[c]) {
      int32_t out = (v * gain) >> 12;
      out = out < -128 ? -128 : out > 127 ? 127 : out;
      sides[c].push_back(out * 256.0);
    }
  }
  return Loudness(sides[0], sides[1]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[2]) != "--out") {
    std::fprintf(stderr, "usage: sbgain MODULE --out HEADER\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static player::ModuleLayout layout;
  if (!in.good() && !in.eof()) return 1;
  if (player::LoadModuleLayout(file.data(), static_cast<uint32_t>(file.size()), layout) !=
      player::LoadError::kNone) {
    std::fprintf(stderr, "sbgain: %s does not load\n", argv[1]);
    return 1;
  }

  // One pass, hard pans, 16-bit: both sides of the mix at 2^15 for two full voices.
  static player::Replayer song;
  const uint8_t* body = file.data() + layout.body_offset;
  song.Load(layout, body, reinterpret_cast<const int8_t*>(body + layout.pattern_bytes));
  song.Start(false);
  static player::Mixer mixer;
  mixer.Reset(kRate, player::MixFormat::kStereo16);
  player::TickClock clock;
  std::vector<int32_t> mix[2];
  std::vector<uint8_t> block;
  const uint64_t limit = uint64_t{kRate} * 60 * 30;
  while (song.playing && mix[0].size() < limit) {
    song.Tick();
    if (!song.playing) break;
    const uint32_t frames = clock.NextTickFrames(kRate, song.tempo);
    block.resize(size_t{frames} * 4);
    mixer.Render(song.voices, layout.channels, song.master_volume, block.data(), frames);
    for (uint32_t i = 0; i < frames; ++i) {
      for (int c = 0; c < 2; ++c) {
        const uint8_t* b = &block[4 * i + 2 * c];
        mix[c].push_back(static_cast<int16_t>(b[0] | b[1] << 8));
      }
    }
  }
  if (mix[0].empty()) {
    std::fprintf(stderr, "sbgain: %s plays no sound\n", argv[1]);
    return 1;
  }

  // The mixer's headroom: the 16-bit mix is the sum >> (12 + stereo); the cards' 12-bit
  // values are the sum >> (16 + mono) or, with partial pans, (3 own + other) >> (18 + stereo).
  uint8_t left = 0;
  for (uint8_t k = 0; k < layout.channels; ++k) left += player::ChannelIsLeft(k);
  const uint8_t right = static_cast<uint8_t>(layout.channels - left);
  const uint8_t stereo = CeilLog2(left > right ? left : right);
  const uint8_t mono = CeilLog2(layout.channels);
  Card sb, pro;
  std::vector<double> reference[2];
  for (size_t i = 0; i < mix[0].size(); ++i) {
    const int32_t l = mix[0][i], r = mix[1][i];
    const int32_t m = (l + r) >> (4 + mono - stereo);
    sb.index[0].push_back(m);
    sb.index[1].push_back(m);
    pro.index[0].push_back((3 * l + r) >> 6);
    pro.index[1].push_back((l + 3 * r) >> 6);
    reference[0].push_back(l);
    reference[1].push_back(r);
  }
  const double target = Loudness(reference[0], reference[1]);

  // The gain that matches the reference, within the peak's.
  auto matching = [&](const Card& card, double extra_db) {
    const double unity = CardLoudness(card, player::kUnityPostGain);
    const double gain = std::pow(10.0, (target - unity + extra_db) / 20.0);
    return static_cast<int32_t>(std::lround(gain * player::kUnityPostGain));
  };
  const int32_t sb_peak = PeakGain(sb);
  int32_t sb_gain = matching(sb, 0);
  if (sb_gain > sb_peak) sb_gain = sb_peak;
  const int32_t pro_peak = PeakGain(pro);
  int steps = 0;
  int32_t pro_gain = matching(pro, 0);
  if (pro_gain > pro_peak) pro_gain = pro_peak;
  while (steps < 7) {
    const int32_t next = matching(pro, kProMasterStepDb * (steps + 1));
    if (next > pro_peak) break;
    ++steps;
    pro_gain = next;
  }
  const uint8_t level = static_cast<uint8_t>(7 - steps);
  const uint8_t master = static_cast<uint8_t>(level << 5 | level << 1 | 0x11);
  const double sb_lufs = CardLoudness(sb, sb_gain);
  const double pro_lufs = CardLoudness(pro, pro_gain) - kProMasterStepDb * steps;

  std::ofstream out(argv[3]);
  out << "// Generated by sbgain from " << argv[1] << ": do not edit.\n"
      << "// One pass of " << mix[0].size() / kRate << " s; the reference (16-bit, constant power) "
      << "at " << std::lround(target * 10) / 10.0 << " LUFS.\n"
      << "#pragma once\n\n#include <cstdint>\n\nnamespace player {\n\n"
      << "// Post-gains in 1/256 (peak allows " << sb_peak << " and " << pro_peak << ").\n"
      << "// Sound Blaster: " << std::lround(sb_lufs * 10) / 10.0 << " LUFS.\n"
      << "constexpr uint16_t kSbPostGain = " << sb_gain << ";\n"
      << "// Sound Blaster Pro: " << std::lround(pro_lufs * 10) / 10.0 << " LUFS with its master "
      << "volume " << steps * kProMasterStepDb << " dB down.\n"
      << "constexpr uint16_t kSbProPostGain = " << pro_gain << ";\n"
      << "constexpr uint8_t kSbProMasterVolume = 0x" << std::hex << int{master} << std::dec
      << ";  // mixer 22h: level " << int{level} << " a side\n\n}  // namespace player\n";
  if (!out) {
    std::fprintf(stderr, "sbgain: cannot write %s\n", argv[3]);
    return 1;
  }
  std::printf(
      "sbgain: reference %.1f LUFS; SB gain %d/256 (%.1f LUFS), Pro gain %d/256 (%.1f "
      "LUFS), Pro master -%g dB\n",
      target, sb_gain, sb_lufs, pro_gain, pro_lufs, steps * kProMasterStepDb);
  return 0;
}
