// The mixer on voice registers set by hand: headroom, pans, formats, pitch, interpolation,
// loops and master volume.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "player/mixer.h"

namespace replayer_test {
namespace {

using namespace player;

using player::Mixer;
using player::MixFormat;
using player::Voice;

// A voice playing `data` (looped over all of it) at `period` and `volume`.
Voice LoopedVoice(const std::vector<int8_t>& data, uint16_t period, uint8_t volume) {
  Voice v;
  v.data = data.data();
  v.length = static_cast<uint32_t>(data.size());
  v.loop = data.data();
  v.loop_length = static_cast<uint32_t>(data.size());
  v.period = period;
  v.volume = volume;
  v.trigger = true;
  return v;
}

std::vector<int> Render(Mixer& mixer, Voice* voices, uint8_t channels, uint8_t master,
                        uint32_t frames) {
  std::vector<uint8_t> bytes(frames * player::FrameBytes(mixer.format));
  mixer.Render(voices, channels, master, bytes.data(), frames);
  std::vector<int> out;
  if (mixer.format == MixFormat::kStereo16) {
    for (size_t i = 0; i < bytes.size(); i += 2) {
      out.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
    }
  } else {
    for (uint8_t b : bytes) out.push_back(b - 128);
  }
  return out;
}

TEST(Mixer, FourFullVoicesNeverClipButUseTheRange) {
  const std::vector<int8_t> high(64, 127);
  const std::vector<int8_t> low(64, -128);
  for (MixFormat format : {MixFormat::kMono8, MixFormat::kStereo8, MixFormat::kStereo16}) {
    for (const std::vector<int8_t>* data : {&high, &low}) {
      Mixer mixer;
      mixer.Reset(22050, format);
      Voice voices[4] = {LoopedVoice(*data, 113, 64), LoopedVoice(*data, 200, 64),
                         LoopedVoice(*data, 300, 64), LoopedVoice(*data, 856, 64)};
      const std::vector<int> out = Render(mixer, voices, 4, 64, 500);
      const int limit = format == MixFormat::kStereo16 ? 32768 : 128;
      for (int v : out) {
        ASSERT_LT(v, limit);
        ASSERT_GE(v, -limit);
      }
      // Full scale for the sum of the voices that share an output: within 1% of the top.
      const int peak = *std::max_element(out.begin(), out.end(),
                                         [](int a, int b) { return std::abs(a) < std::abs(b); });
      EXPECT_GE(std::abs(peak), limit * 99 / 100) << int(format);
    }
  }
}

TEST(Mixer, StereoPansChannelsLeftRightRightLeft) {
  const std::vector<int8_t> data(64, 100);
  for (MixFormat format : {MixFormat::kStereo8, MixFormat::kStereo16}) {
    for (uint8_t channel = 0; channel < 8; ++channel) {
      Mixer mixer;
      mixer.Reset(22050, format);
      Voice voices[8];
      voices[channel] = LoopedVoice(data, 428, 64);
      const std::vector<int> out = Render(mixer, voices, 8, 64, 16);
      const bool left = channel % 4 == 0 || channel % 4 == 3;
      for (size_t i = 0; i < out.size(); i += 2) {
        EXPECT_EQ(out[i] != 0, left) << "channel " << int(channel);
        EXPECT_EQ(out[i + 1] != 0, !left) << "channel " << int(channel);
      }
    }
  }
}

// Partial pans: a channel sounds on its own side at three times its level on the other. Here
// one voice plays a constant point, so each side is an exact multiple of it.
TEST(Mixer, PartialStereoPutsThreeQuartersOfAChannelOnItsSideAndAQuarterOnTheOther) {
  const std::vector<int8_t> data(64, 100);
  for (MixFormat format : {MixFormat::kStereo8, MixFormat::kStereo16}) {
    for (uint8_t channel = 0; channel < 4; ++channel) {
      SCOPED_TRACE(testing::Message() << "format " << int(format) << ", channel " << int(channel));
      Mixer mixer;
      mixer.Reset(20000, format, MixOutput{.partial_stereo = true});
      Voice voices[4];
      voices[channel] = LoopedVoice(data, 428, 64);
      const std::vector<int> out = Render(mixer, voices, 4, 64, 16);
      const bool left = ChannelIsLeft(channel);
      const int own = out[left ? 0 : 1], other = out[left ? 1 : 0];
      // 100/128 of a voice: in 16 bits 3/4 x 100 x 256 / 2 (two voices a side at full scale).
      if (format == MixFormat::kStereo16) {
        EXPECT_EQ(own, 9600);
        EXPECT_EQ(other, 3200);
      } else {
        EXPECT_EQ(own, 37);
        EXPECT_EQ(other, 12);
      }
      for (size_t i = 2; i < out.size(); i += 2) {
        EXPECT_EQ(out[i], out[0]);
        EXPECT_EQ(out[i + 1], out[1]);
      }
    }
  }
}

// The post-gain scales the 8-bit formats at 12 bits before the cut and saturates at the ends
// of the 8-bit range instead of wrapping; the 16-bit format does not take it.
TEST(Mixer, PostGainScalesTheEightBitOutputAndSaturates) {
  struct Case {
    MixFormat format;
    int8_t point;
    uint16_t gain;
    int expected;  // the output's offset from the midpoint (16-bit: the sample)
  };
  const Case cases[] = {
      // One voice of four in mono: 100 x 256 x 4096 >> 18 = 400 at 12 bits, 25 at unity.
      {MixFormat::kMono8, 100, kUnityPostGain, 25},
      {MixFormat::kMono8, 100, 2 * kUnityPostGain, 50},
      {MixFormat::kMono8, 100, 3 * kUnityPostGain / 2, 37},
      {MixFormat::kMono8, 100, 16 * kUnityPostGain, 127},
      {MixFormat::kMono8, -100, 16 * kUnityPostGain, -128},
      {MixFormat::kStereo8, -100, 2 * kUnityPostGain, -100},
      {MixFormat::kStereo16, 100, 16 * kUnityPostGain, 12800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << int(c.format) << ", gain " << c.gain);
    const std::vector<int8_t> data(64, c.point);
    Mixer mixer;
    mixer.Reset(20000, c.format, MixOutput{.post_gain = c.gain});
    Voice voices[4];
    voices[0] = LoopedVoice(data, 428, 64);
    const std::vector<int> out = Render(mixer, voices, 4, 64, 8);
    EXPECT_EQ(out[0], c.expected);
  }
}

// However a stretch of sound is cut into calls, and so into chunks and runs, the bytes are the
// same: voices that end, loop every few bytes, fall silent or sound at volume 0, in every
// format, with hard and partial pans and a post-gain.
TEST(Mixer, TheOutputDoesNotDependOnHowTheFramesAreAskedFor) {
  std::vector<int8_t> ramp(3000), tiny(6), shot(700);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int8_t>(i * 5);
  for (size_t i = 0; i < tiny.size(); ++i) tiny[i] = static_cast<int8_t>(i % 2 ? 90 : -70);
  for (size_t i = 0; i < shot.size(); ++i) shot[i] = static_cast<int8_t>(i * 11);
  auto voices = [&](Voice* v) {
    v[0] = LoopedVoice(ramp, 300, 50);
    v[1] = LoopedVoice(tiny, 113, 64);
    v[2] = LoopedVoice(shot, 200, 40);
    v[2].loop = nullptr;  // one-shot: ends within the stretch
    v[2].loop_length = 0;
    v[3] = LoopedVoice(ramp, 500, 0);  // moves on, silent
    v[4] = LoopedVoice(shot, 150, 64);
    v[5] = LoopedVoice(tiny, 640, 30);
  };
  const uint32_t pieces[] = {1, 3, 7, 16, 127, 128, 129, 250, 17, 2};
  for (MixFormat format : {MixFormat::kMono8, MixFormat::kStereo8, MixFormat::kStereo16}) {
    for (bool partial : {false, true}) {
      for (uint8_t channels : {4, 6}) {
        SCOPED_TRACE(testing::Message() << "format " << int(format) << (partial ? " partial" : "")
                                        << ", " << int(channels) << " channels");
        const MixOutput output{.partial_stereo = partial, .post_gain = 300};
        Voice whole_voices[6], piece_voices[6];
        voices(whole_voices);
        voices(piece_voices);
        Mixer whole, cut;
        whole.Reset(11025, format, output);
        cut.Reset(11025, format, output);
        uint32_t total = 0;
        for (uint32_t n : pieces) total += n;
        const std::vector<int> expected = Render(whole, whole_voices, channels, 64, total);
        std::vector<int> got;
        for (uint32_t n : pieces) {
          const std::vector<int> part = Render(cut, piece_voices, channels, 64, n);
          got.insert(got.end(), part.begin(), part.end());
        }
        EXPECT_EQ(got, expected);
      }
    }
  }
}

TEST(Mixer, MonoSumsEveryChannel) {
  const std::vector<int8_t> data(64, 64);
  Mixer mixer;
  mixer.Reset(22050, MixFormat::kMono8);
  Voice one[4] = {LoopedVoice(data, 428, 64)};
  const int single = Render(mixer, one, 4, 64, 8)[4];
  Voice all[4] = {LoopedVoice(data, 428, 64), LoopedVoice(data, 428, 64),
                  LoopedVoice(data, 428, 64), LoopedVoice(data, 428, 64)};
  const int four = Render(mixer, all, 4, 64, 8)[4];
  EXPECT_EQ(single, 16);  // 64 of 128, a quarter of the range for one of four channels
  EXPECT_EQ(four, 4 * single);
}

TEST(Mixer, SilenceIsTheMidpointOfUnsignedFormats) {
  for (MixFormat format : {MixFormat::kMono8, MixFormat::kStereo8}) {
    Mixer mixer;
    mixer.Reset(11025, format);
    Voice voices[4];
    std::vector<uint8_t> bytes(40 * player::FrameBytes(format), 0);
    mixer.Render(voices, 4, 64, bytes.data(), 40);
    for (uint8_t b : bytes) EXPECT_EQ(b, 128);
  }
}

TEST(Mixer, PlaysAtTheClockOverThePeriod) {
  // A 32-point square: one cycle per 32 points, so 3579545 / period / 32 cycles a second.
  std::vector<int8_t> square(32);
  for (int i = 0; i < 32; ++i) square[i] = i < 16 ? 100 : -100;
  for (uint16_t period : {113, 254, 428, 856}) {
    Mixer mixer;
    mixer.Reset(44100, MixFormat::kStereo16);
    Voice voices[4] = {LoopedVoice(square, period, 64)};
    const std::vector<int> out = Render(mixer, voices, 4, 64, 44100);
    int rises = 0;
    for (size_t i = 2; i < out.size(); i += 2) rises += out[i - 2] <= 0 && out[i] > 0;
    const double expected = 3579545.0 / period / 32;
    EXPECT_NEAR(rises, expected, 1.0) << period;
  }
}

TEST(Mixer, InterpolatesLinearlyBetweenPoints) {
  const std::vector<int8_t> ramp = {0, 64, -64, 0};
  Mixer mixer;
  mixer.Reset(22050, MixFormat::kStereo16);
  Voice voices[4] = {LoopedVoice(ramp, 428, 64)};
  // Half a point a frame, whatever the period.
  voices[0].step_period = 428;
  voices[0].step = 0x8000;
  const std::vector<int> out = Render(mixer, voices, 4, 64, 8);
  // Left samples: 0, 32, 64, 0, -64, -32, 0, 0 points, at 2^(8+12-13) = 128 per point.
  const int expected[] = {0, 32, 64, 0, -64, -32, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[2 * i], expected[i] * 128) << i;
}

TEST(Mixer, FirstPlayThenLoopOrSilence) {
  // 4 points of attack, then a 2-point loop.
  const std::vector<int8_t> data = {10, 20, 30, 40, 50, 60};
  Mixer mixer;
  mixer.Reset(22050, MixFormat::kStereo16);
  Voice voices[4];
  voices[0] = LoopedVoice(data, 428, 64);
  voices[0].length = 4;
  voices[0].loop = data.data() + 4;
  voices[0].loop_length = 2;
  voices[0].step_period = 428;
  voices[0].step = 0x10000;  // one point a frame
  std::vector<int> out = Render(mixer, voices, 4, 64, 10);
  const int looped[] = {10, 20, 30, 40, 50, 60, 50, 60, 50, 60};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[2 * i], looped[i] * 128) << i;

  voices[1] = LoopedVoice(data, 428, 64);
  voices[1].loop = nullptr;
  voices[1].step_period = 428;
  voices[1].step = 0x10000;
  voices[0] = Voice{};
  out = Render(mixer, voices, 4, 64, 10);
  const int once[] = {10, 20, 30, 40, 50, 60, 0, 0, 0, 0};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[2 * i + 1], once[i] * 128) << i;
  EXPECT_FALSE(voices[1].playing);
}

TEST(Mixer, MasterAndVoiceVolumeScaleTheOutput) {
  const std::vector<int8_t> data(16, 100);
  const struct {
    uint8_t volume, master;
  } kCases[] = {{64, 64}, {32, 64}, {64, 32}, {16, 16}, {0, 64}, {64, 0}};
  for (const auto& c : kCases) {
    Mixer mixer;
    mixer.Reset(22050, MixFormat::kStereo16);
    Voice voices[4] = {LoopedVoice(data, 428, c.volume)};
    const int value = Render(mixer, voices, 4, c.master, 4)[2];
    EXPECT_EQ(value, 100 * 256 * c.volume * c.master >> 13)
        << int(c.volume) << "/" << int(c.master);
  }
}

TEST(Mixer, ATriggerRestartsThePlayPosition) {
  const std::vector<int8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
  Mixer mixer;
  mixer.Reset(22050, MixFormat::kStereo16);
  Voice voices[4] = {LoopedVoice(data, 428, 64)};
  voices[0].step_period = 428;
  voices[0].step = 0x10000;
  Render(mixer, voices, 4, 64, 5);
  EXPECT_EQ(voices[0].position, 5u);
  voices[0].trigger = true;
  const std::vector<int> out = Render(mixer, voices, 4, 64, 1);
  EXPECT_EQ(out[0], 1 * 128);
  EXPECT_FALSE(voices[0].trigger);
}

}  // namespace
}  // namespace replayer_test
