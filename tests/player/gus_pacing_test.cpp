// The UltraSound driver's pace: timer 1 (80 us steps, at most 256) runs the ticks down to the
// slowest tempo whose tick it can still count, timer 2 (320 us steps) the slower ones.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "player/player.h"
#include "tests/player/module_builder.h"
#include "tests/support/program_test.h"

namespace {

using namespace player;

class GusPacing : public test_support::ProgramTest {};

// A tick lasts 2,500,000 / tempo us: 256 steps of timer 1 hold it down to tempo 123 (20,325 us
// = 254.1 steps); at 122 it needs 256.1.
TEST_F(GusPacing, TimerOneRunsDownToTempo123AndTimerTwoBelow) {
  const struct {
    uint8_t tempo;
    uint8_t timer_bits;  // GF1 register 45h: bit 2 timer 1, bit 3 timer 2
  } kCases[] = {{32, 0x08},  {121, 0x08}, {122, 0x08}, {123, 0x04},
                {124, 0x04}, {125, 0x04}, {255, 0x04}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "tempo " << int(c.tempo));
    replayer_test::ModuleBuilder b;
    b.Sample(1, {.length_words = 200, .volume = 40, .repeat_start = 0, .repeat_length = 200});
    b.Song(1, 127, {0});
    b.Put({{.row = 0, .period = 428, .sample = 1, .effect = 0xF, .param = c.tempo}});
    const std::vector<uint8_t> file = b.Bytes("0001");
    std::ofstream(dir_ + "/SONG.MOD", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    uint8_t timers = 0;
    RunProgram(
        {{pc::SoundCardKind::kUltraSound, 0, 0, 0}},
        [&] {
          ASSERT_NE(Player(kPlayerInit, PlayerInput{.value = 0}), 0);
          const uint16_t psp = platform::ProgramSegmentPrefix();
          platform::ResizeMemory(psp, static_cast<uint16_t>(PlayerEndSegment() - psp));
          ASSERT_NE(Player(kPlayerLoad, PlayerInput{.path = "C:\\SONG.MOD"}), 0);
          Player(kPlayerStart, PlayerInput{.value = 1});
          platform::WaitMicroseconds(300'000);  // well past the first row's tempo change
          platform::Out8(0x343, 0x45);
          timers = platform::In8(0x345) & 0x0C;
          Player(kPlayerClose, PlayerInput{.value = 0});
          platform::Terminate(0);
        },
        5 * pc::kNsPerSecond);
    EXPECT_EQ(timers, c.timer_bits);
  }
}

}  // namespace
