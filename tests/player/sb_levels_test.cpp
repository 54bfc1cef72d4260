// The Sound Blaster cards' levels for the stored tune (sbgain, at build time): one full pass,
// mixed as the driver mixes it, stays off the ends of the 8-bit range, which sbgain keeps
// one step free, so a byte at 0 or 255 means a clipped sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "player/cards/sb_driver.h"
#include "player/mixer.h"
#include "player/module_format.h"
#include "player/replayer.h"
#include "tests/player/module_file.h"

namespace {

using namespace player;

TEST(SbLevels, AFullPassOfTheStoredTuneClipsNoSampleOnEitherCard) {
  const std::vector<uint8_t> file = module_test::ModuleImageBytes();
  static ModuleLayout layout;
  ASSERT_EQ(LoadModuleLayout(file.data(), static_cast<uint32_t>(file.size()), layout),
            LoadError::kNone);
  for (bool stereo : {false, true}) {
    SCOPED_TRACE(stereo ? "Sound Blaster Pro" : "Sound Blaster");
    static Replayer song;
    const uint8_t* body = file.data() + layout.body_offset;
    song.Load(layout, body, reinterpret_cast<const int8_t*>(body + layout.pattern_bytes));
    song.Start(false);
    static Mixer mixer;
    mixer.Reset(kMixRateHz, stereo ? MixFormat::kStereo8 : MixFormat::kMono8,
                sb::MixSetting(stereo));
    EXPECT_NE(mixer.output.post_gain, kUnityPostGain);  // the levels were measured
    TickClock clock;
    std::vector<uint8_t> block;
    uint64_t frames = 0;
    int low = 128, high = 128;
    while (song.playing) {
      song.Tick();
      if (!song.playing) break;
      const uint32_t n = clock.NextTickFrames(kMixRateHz, song.tempo);
      block.resize(n * (stereo ? 2u : 1u));
      mixer.Render(song.voices, layout.channels, song.master_volume, block.data(), n);
      for (uint8_t b : block) {
        low = std::min<int>(low, b);
        high = std::max<int>(high, b);
      }
      frames += n;
    }
    EXPECT_GT(frames, uint64_t{kMixRateHz} * 30);  // a whole pass, not a few ticks
    EXPECT_GT(low, 0);
    EXPECT_LT(high, 255);
  }
}

}  // namespace
