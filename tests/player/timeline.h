// Per-tick timelines of a module: ours, for comparison with the reference players.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "player/mixer.h"
#include "player/module_format.h"
#include "player/replayer.h"

namespace replayer_test {

using namespace player;

struct TickState {
  int order = 0;
  int row = 0;
  int speed = 0;
  int tempo = 0;
  int period[8] = {};
  int volume[8] = {};
};

inline std::string Describe(const TickState& t, int channels) {
  char buffer[256];
  int n = std::snprintf(buffer, sizeof buffer, "pos %d row %d speed %d tempo %d |", t.order, t.row,
                        t.speed, t.tempo);
  for (int k = 0; k < channels && n < 200; ++k) {
    n += std::snprintf(buffer + n, sizeof buffer - n, " %d/%d", t.period[k], t.volume[k]);
  }
  return buffer;
}

// A loaded module and its replayer, over bytes that the caller keeps alive.
struct OurPlayer {
  player::ModuleLayout layout;
  player::Replayer replayer;
  player::LoadError error = player::LoadError::kNone;

  explicit OurPlayer(const std::vector<uint8_t>& file, bool looping = true) {
    error = player::LoadModuleLayout(file.data(), static_cast<uint32_t>(file.size()), layout);
    if (error != player::LoadError::kNone) return;
    const uint8_t* body = file.data() + layout.body_offset;
    replayer.Load(layout, body, reinterpret_cast<const int8_t*>(body + layout.pattern_bytes));
    replayer.Start(looping);
  }

  // With `audible` set, each tick is also mixed, and a voice whose one-shot sample ended in an
  // earlier tick reports volume 0, as the reference players report what is heard.
  bool audible = false;
  uint32_t audible_clock_hz = player::kPeriodClock;  // the period clock of that mixing
  player::Mixer mixer;
  player::TickClock clock;
  std::vector<uint8_t> pcm;

  TickState Step() {
    replayer.Tick();
    bool sounding[8] = {};
    for (int k = 0; k < layout.channels; ++k) {
      const player::Voice& v = replayer.voices[k];
      sounding[k] = v.trigger ? v.data != nullptr && v.length != 0 : v.playing;
    }
    if (audible) {
      if (mixer.step_numerator == 0) {
        mixer.Reset(44100, player::MixFormat::kStereo16);
        mixer.step_numerator = (audible_clock_hz << 8) / 44100;
      }
      const uint32_t frames = clock.NextTickFrames(44100, replayer.tempo);
      pcm.resize(frames * 4);
      mixer.Render(replayer.voices, layout.channels, replayer.master_volume, pcm.data(), frames);
    }
    TickState t;
    t.order = replayer.order;
    t.row = replayer.row;
    t.speed = replayer.speed;
    t.tempo = replayer.tempo;
    for (int k = 0; k < layout.channels; ++k) {
      t.period[k] = replayer.voices[k].period;
      t.volume[k] = replayer.voices[k].volume;
      if (audible && !sounding[k]) t.volume[k] = 0;
    }
    return t;
  }
};

inline std::vector<TickState> OurTimeline(const std::vector<uint8_t>& file, int ticks) {
  std::vector<TickState> out;
  auto player = std::make_unique<OurPlayer>(file);
  if (player->error != player::LoadError::kNone) return out;
  for (int i = 0; i < ticks && player->replayer.playing; ++i) out.push_back(player->Step());
  return out;
}

}  // namespace replayer_test
