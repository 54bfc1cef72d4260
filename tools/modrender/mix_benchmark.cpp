// The mixer's cost for one second of audio: four looped voices at full volume and different
// periods, mixed tick by tick (50 blocks) in each output format at the rates the cards use.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "player/mixer.h"
#include "player/replayer.h"

namespace {

void MixOneSecond(benchmark::State& state) {
  const auto format = static_cast<player::MixFormat>(state.range(0));
  const auto rate = static_cast<uint32_t>(state.range(1));
  std::vector<int8_t> sample(4096);
  for (size_t i = 0; i < sample.size(); ++i) sample[i] = static_cast<int8_t>((i * 37) & 0xFF);
  player::Voice voices[4];
  const uint16_t periods[4] = {856, 428, 254, 113};
  for (int k = 0; k < 4; ++k) {
    voices[k].data = voices[k].loop = sample.data();
    voices[k].length = voices[k].loop_length = static_cast<uint32_t>(sample.size());
    voices[k].period = periods[k];
    voices[k].volume = 64;
    voices[k].trigger = true;
  }
  player::Mixer mixer;
  mixer.Reset(rate, format);
  std::vector<uint8_t> out(rate / 50 * 4 + 16);
  for (auto _ : state) {
    player::TickClock clock;
    for (int tick = 0; tick < 50; ++tick) {  // 50 ticks at tempo 125: one second
      const uint32_t frames = clock.NextTickFrames(rate, 125);
      mixer.Render(voices, 4, 64, out.data(), frames);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel("one second of audio per iteration");
}

BENCHMARK(MixOneSecond)
    ->ArgNames({"format", "rate"})
    ->Args({static_cast<int>(player::MixFormat::kMono8), 22050})
    ->Args({static_cast<int>(player::MixFormat::kMono8), 44100})
    ->Args({static_cast<int>(player::MixFormat::kStereo8), 22050})
    ->Args({static_cast<int>(player::MixFormat::kStereo16), 44100})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
