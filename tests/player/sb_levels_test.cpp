// The Sound Blaster cards' levels for the stored tune (sbgain, at build time): one full pass,
// played by the player's own driver on the virtual PC, stays off the ends of the 8-bit range,
// which sbgain keeps one step free, so a byte at 0 or 255 in the DMA ring means a clipped
// sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <vector>

#include "platform/platform.h"
#include "player/cards/sb_driver.h"
#include "player/mixer.h"
#include "player/player.h"
#include "tests/player/module_file.h"
#include "tests/support/program_test.h"

namespace {

using namespace player;

struct LevelCase {
  const char* name;
  pc::SoundCardKind kind;
  bool stereo;
};

class SbLevels : public test_support::ProgramTest, public testing::WithParamInterface<LevelCase> {};

TEST_P(SbLevels, AFullPassOfTheStoredTuneClipsNoSample) {
  EXPECT_NE(sb::MixSetting(GetParam().stereo).post_gain, kUnityPostGain)
      << "the build measured no levels";
  const std::vector<uint8_t> file = module_test::ModuleImageBytes();
  ASSERT_FALSE(file.empty());
  std::ofstream(dir_ + "/SONG.MOD", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));

  // Every byte stays in the ring for two blocks (two ticks, 40 ms at tempo 125 or more than
  // 20 ms at the tune's fastest) before the driver mixes over it: a look every 5 ms sees
  // each byte the card plays.
  constexpr uint32_t kLookUs = 5'000;
  int low = 128, high = 128;
  uint32_t looks = 0;
  RunProgram(
      {{GetParam().kind, 0, 0, 0}},
      [&] {
        const uint16_t psp = platform::ProgramSegmentPrefix();
        Player(kPlayerInit, PlayerInput{.value = 0});
        platform::ResizeMemory(psp, static_cast<uint16_t>(PlayerEndSegment() - psp));
        Player(kPlayerLoad, PlayerInput{.path = "c:\\song.mod"});
        // The ring as silence: what the driver has not mixed into yet is not looked at.
        uint8_t* ring = platform::FarData(sb::Buffer(), kRingBytes);
        std::fill(ring, ring + kRingBytes, uint8_t{0x80});
        Player(kPlayerStart, PlayerInput{.value = 0});  // once through, no loop
        while (Player(kPlayerIsPlaying, PlayerInput{.value = 0}) == 1) {
          platform::WaitMicroseconds(kLookUs);
          const auto [lo, hi] = std::minmax_element(ring, ring + kRingBytes);
          low = std::min<int>(low, *lo);
          high = std::max<int>(high, *hi);
          ++looks;
        }
        Player(kPlayerClose, PlayerInput{.value = 0});
        platform::Terminate(0);
      },
      300 * pc::kNsPerSecond);
  EXPECT_GT(uint64_t{looks} * kLookUs, 30'000'000u) << "a whole pass, not a few ticks";
  EXPECT_GT(low, 0);
  EXPECT_LT(high, 255);
}

INSTANTIATE_TEST_SUITE_P(
    BothCards, SbLevels,
    testing::Values(LevelCase{"SoundBlaster", pc::SoundCardKind::kSoundBlaster, false},
                    LevelCase{"SoundBlasterPro", pc::SoundCardKind::kSoundBlasterPro, true}),
    [](const testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

}  // namespace
