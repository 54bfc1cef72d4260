// A module file through the loader, then the replayer and the mixer for a few seconds of
// song: every byte of the file is the fuzzer's.
#include <cstdint>
#include <cstring>
#include <vector>

#include "player/mixer.h"
#include "player/module_format.h"
#include "player/replayer.h"

namespace {

constexpr uint32_t kRateHz = 8000;
constexpr int kMaxTicks = 300;  // 6 s at tempo 125

player::Replayer replayer;
player::Mixer mixer;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  // An exact-size copy, so that any read past the file's end is caught.
  std::vector<uint8_t> file(data, data + size);
  player::ModuleLayout layout;
  if (player::LoadModuleLayout(file.data(), static_cast<uint32_t>(file.size()), layout) !=
      player::LoadError::kNone)
    return 0;
  const uint8_t* body = file.data() + layout.body_offset;
  replayer.Load(layout, body, reinterpret_cast<const int8_t*>(body + layout.pattern_bytes));
  replayer.Start(size & 1);
  mixer.Reset(kRateHz, (size & 2) ? player::MixFormat::kMono8 : player::MixFormat::kStereo16);
  player::TickClock clock;
  std::vector<uint8_t> block;
  for (int tick = 0; tick < kMaxTicks && replayer.playing; ++tick) {
    replayer.Tick();
    const uint32_t frames = clock.NextTickFrames(kRateHz, replayer.tempo);
    block.assign(static_cast<size_t>(frames) * 4, 0);
    mixer.Render(replayer.voices, layout.channels, replayer.master_volume, block.data(), frames);
  }
  return 0;
}
