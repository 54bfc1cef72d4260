// The window's sound: the device, its queue, which is the clock the frames follow, and
// where the sound is against the picture.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "host/sdl/window.h"

namespace host::window {

void WindowHost::OpenAudio() {
  SDL_AudioSpec want{}, have{};
  want.freq = static_cast<int>(pc::kAudioRateHz);
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  // 23 ms. SDL wants a power of two; its timer-driven dummy and disk drivers then wait a
  // whole 23 ms a buffer and play about 1% fast, which the clock follows like any device.
  want.samples = 1024;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    audio_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  }
  if (!audio_) {
    std::fprintf(stderr,
                 "qvx-intro: warning: no sound device (%s); playing to SDL's dummy driver\n",
                 SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (SDL_AudioInit("dummy") == 0)
      audio_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  }
  if (!audio_) return;
  audio_driver_ = SDL_GetCurrentAudioDriver();
  const double buffer_s = double(have.samples) / pc::kAudioRateHz;
  audio_target_s_ = std::max(0.06, 3 * buffer_s);
}

void WindowHost::StartAudio() {
  if (!audio_) return;
  std::vector<int16_t> silence(size_t(audio_target_s_ * pc::kAudioRateHz) * 2, 0);
  SDL_QueueAudio(audio_, silence.data(), static_cast<uint32_t>(silence.size() * 2));
  queued_bytes_ = silence.size() * 2;
  silence_bytes_ = queued_bytes_;
  SDL_PauseAudioDevice(audio_, 0);
  audio_started_ = true;
}

void WindowHost::QueueAudio(const std::vector<int16_t>& stereo) {
  if (!audio_ || stereo.empty()) return;
  const uint32_t before = SDL_GetQueuedAudioSize(audio_);
  if (audio_started_ && before == 0) ++underruns_;
  scaled_audio_.resize(stereo.size());
  const int volume = muted_ ? 0 : volume_;
  for (size_t i = 0; i < stereo.size(); ++i)
    scaled_audio_[i] = static_cast<int16_t>(stereo[i] * volume / 100);
  SDL_QueueAudio(audio_, scaled_audio_.data(), static_cast<uint32_t>(scaled_audio_.size() * 2));
  queued_bytes_ += scaled_audio_.size() * 2;
  const double bytes_per_s = 4.0 * pc::kAudioRateHz;
  const double frame_s = double(stereo.size()) / 2 / pc::kAudioRateHz;
  const int64_t shift = clock_.OnAudioQueue((before + scaled_audio_.size() * 2) / bytes_per_s,
                                            audio_target_s_, frame_s);
  if (shift != 0) {
    ++resyncs_;
    for (Pending& p : ahead_) p.deadline_ns += shift;
    newest_deadline_ns_ += shift;
  }
}

void WindowHost::NoteAvOffset(const Pending& shown) {
  if (!audio_) return;
  // Where the sound is against the picture: the device's position in the stream, in the
  // stream's own seconds, against the shown frame's virtual time.
  const uint64_t taken = queued_bytes_ - SDL_GetQueuedAudioSize(audio_);
  const double heard_s = (double(taken) - double(silence_bytes_)) / (4.0 * pc::kAudioRateHz);
  if (first_virtual_ns_ == 0) first_virtual_ns_ = shown.virtual_ns;
  av_offsets_s_.push_back(double(shown.virtual_ns - first_virtual_ns_) / 1e9 - heard_s);
}

}  // namespace host::window
