// The window's keys and events: its own keys (fullscreen, pause, captures, volume), the
// focus, and the keys it passes on to the machine.
#include <algorithm>
#include <string>
#include <vector>

#include "host/sdl/window.h"
#include "host/sdl/window_host.h"

namespace host::window {
namespace {

constexpr int64_t kStepSecond = 70;       // Shift+arrow
constexpr int64_t kStepTenSeconds = 700;  // Ctrl+arrow

bool IsModifier(int usage) {
  return usage >= SDL_SCANCODE_LCTRL && usage <= SDL_SCANCODE_RGUI;
}

}  // namespace

void WindowHost::TogglePause() {
  const int64_t now = WallNs();
  if (!paused_) {
    paused_ = true;
    paused_at_ns_ = now;
    if (audio_) SDL_PauseAudioDevice(audio_, 1);
  } else {
    // Every deadline moves by the pause; the sound goes on where it stopped.
    const int64_t pause = now - paused_at_ns_;
    paused_ = false;
    clock_.Shift(pause);
    for (Pending& p : ahead_) p.deadline_ns += pause;
    newest_deadline_ns_ += pause;
    stats_.OnPaused(pause);
    if (stepped_) {
      // A step moved the machine: the frames made before it and their sound go, the clock
      // starts again from the shown frame, and the sound goes on from its retrace.
      stepped_ = false;
      ahead_.clear();
      if (audio_) SDL_ClearQueuedAudio(audio_);
      clock_.Start(now + lead_ns_, shown_virtual_ns_);
      newest_deadline_ns_ = now + lead_ns_;
      newest_virtual_ns_ = shown_virtual_ns_;
      StartAudio();
    }
    if (audio_) SDL_PauseAudioDevice(audio_, 0);
  }
  UpdateTitle();
}

void WindowHost::Step(int64_t delta) {
  const int64_t target = static_cast<int64_t>(shown_number_) + delta;
  GoTo(target < 0 ? 0 : static_cast<uint64_t>(target));
}

void WindowHost::GoTo(uint64_t frame) {
  // The files the command line asked for are written straight, frame after frame.
  if (wav_open_ || recording_ || machine_->trace().enabled() || !options_.screenshots.empty() ||
      !options_.snapshots.empty()) {
    SetTitle("no stepping while --wav, --record, --trace or --screenshot write the run",
             3'000'000'000);
    return;
  }
  if (options_.max_frames) frame = std::min(frame, options_.max_frames);
  StopCaptures();
  ahead_.clear();
  made_.reset();
  if (!timeline_.Seek(frame)) return;
  machine_ = &timeline_.machine();
  stepped_ = true;
  ending_ = false;
  // The frame the seek landed on was made at its retrace: show it now.
  if (ahead_.empty()) return;
  Pending& shown = ahead_.back();
  Draw(*shown.frame);
  whole_window_ = true;
  Present();
  shown_ = shown.frame;
  shown_number_ = shown.number;
  shown_virtual_ns_ = shown.virtual_ns;
  ahead_.clear();
  UpdateTitle();
}

void WindowHost::StepVolume(int delta) {
  volume_ = std::clamp(volume_ + delta, 0, 100);
  SetTitle("volume " + std::to_string(volume_) + "%", 2'000'000'000);
}

void WindowHost::ToggleFullscreen() {
  fullscreen_ = !fullscreen_;
  if (window_manager_) {
    SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    return;
  }
  // No window manager: the window moves and resizes itself, which a bare X server does at
  // once, and the new size comes back as a size change like any other.
  if (fullscreen_) {
    SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
    SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
    SDL_Rect screen{0, 0, windowed_.w, windowed_.h};
    SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window_)), &screen);
    SDL_SetWindowBordered(window_, SDL_FALSE);
    SDL_SetWindowPosition(window_, screen.x, screen.y);
    SDL_SetWindowSize(window_, screen.w, screen.h);
  } else {
    SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
    SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
    SDL_SetWindowBordered(window_, SDL_TRUE);
  }
}

void WindowHost::OnKeyDown(const SDL_KeyboardEvent& key) {
  const int usage = key.keysym.scancode;
  const bool ctrl = key.keysym.mod & KMOD_CTRL, alt = key.keysym.mod & KMOD_ALT;
  // The window's own keys.
  if (usage == SDL_SCANCODE_F11 || (alt && usage == SDL_SCANCODE_RETURN)) {
    if (!key.repeat) ToggleFullscreen();
    return;
  }
  if (usage == SDL_SCANCODE_PAUSE) {
    if (!key.repeat) TogglePause();
    return;
  }
  if (ctrl && usage >= SDL_SCANCODE_F5 && usage <= SDL_SCANCODE_F10) {
    if (key.repeat && usage != SDL_SCANCODE_F9 && usage != SDL_SCANCODE_F10) return;
    switch (usage) {
      case SDL_SCANCODE_F5:
        Screenshot();
        break;
      case SDL_SCANCODE_F6:
        ToggleSoundCapture();
        break;
      case SDL_SCANCODE_F7:
        ToggleVideoCapture();
        break;
      case SDL_SCANCODE_F8:
        muted_ = !muted_;
        SetTitle(muted_ ? "sound off" : "sound on", 2'000'000'000);
        break;
      case SDL_SCANCODE_F9:
        StepVolume(-kVolumeStep);
        break;
      default:
        StepVolume(kVolumeStep);
        break;
    }
    return;
  }
  // The machine's time stands still: what is typed now is not kept for later, but the
  // arrows step through the frames and Home goes to the first.
  if (paused_) {
    const bool shift = key.keysym.mod & KMOD_SHIFT;
    const int64_t step = ctrl ? kStepTenSeconds : shift ? kStepSecond : 1;
    if (usage == SDL_SCANCODE_RIGHT) Step(step);
    if (usage == SDL_SCANCODE_LEFT) Step(-step);
    if (usage == SDL_SCANCODE_HOME) GoTo(0);
    return;
  }
  if (!filter_.OnKeyDown(usage)) return;
  if (machine_->program_ended()) {
    // The DOS prompt stays until a key.
    if (!IsModifier(usage)) quit_code_ = machine_->exit_code();
    return;
  }
  if (const auto code = KeyForUsage(usage)) timeline_.Press(*code);
}

void WindowHost::PollEvents() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        quit_code_ = 0;
        return;
      case SDL_WINDOWEVENT:
        switch (e.window.event) {
          case SDL_WINDOWEVENT_CLOSE:
            quit_code_ = 0;
            return;
          case SDL_WINDOWEVENT_FOCUS_GAINED: {
            int count = 0;
            const Uint8* state = SDL_GetKeyboardState(&count);
            std::vector<int> held;
            for (int i = 0; i < count; ++i) {
              if (state[i]) held.push_back(i);
            }
            filter_.OnFocusGained(held);
            break;
          }
          case SDL_WINDOWEVENT_FOCUS_LOST:
            for (int usage : filter_.OnFocusLost()) {
              if (const auto code = KeyForUsage(usage); code && !machine_->program_ended())
                timeline_.Release(*code);
            }
            break;
          case SDL_WINDOWEVENT_SIZE_CHANGED:
          case SDL_WINDOWEVENT_RESIZED:
            // A new surface of the new size; the picture is painted again, whole.
            AttachSurface();
            if (shown_) Draw(*shown_);
            if (!ahead_.empty()) ahead_.front().drawn = false;
            break;
          case SDL_WINDOWEVENT_EXPOSED:
            whole_window_ = true;
            break;
          default:
            break;
        }
        break;
      case SDL_KEYDOWN:
        OnKeyDown(e.key);
        break;
      case SDL_KEYUP:
        if (filter_.OnKeyUp(e.key.keysym.scancode) && !machine_->program_ended()) {
          if (const auto code = KeyForUsage(e.key.keysym.scancode)) timeline_.Release(*code);
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace host::window
