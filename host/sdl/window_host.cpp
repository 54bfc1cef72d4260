#include "host/sdl/window_host.h"
#include "host/dos_session.h"

#include <SDL.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/autoplay.h"
#include "host/headless/session.h"
#include "host/image_files.h"
#include "host/key_script.h"
#include "host/monitor.h"
#include "host/pacing.h"
#include "host/recording/recorder.h"
#include "host/recording/recording.h"
#include "host/sdl/keymap.h"
#include "intro/intro.h"
#include "pc/machine.h"
#include "pc/services/cp437.h"

namespace host {
namespace {

volatile std::sig_atomic_t g_signal = 0;

void OnSignal(int number) {
  g_signal = number;
}

int64_t WallNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

void SleepTo(int64_t wall_ns) {
  timespec ts{static_cast<time_t>(wall_ns / 1'000'000'000),
              static_cast<long>(wall_ns % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR && !g_signal) {
  }
}

// Sleeps to an absolute deadline, less its last kSpinNs, which are spun: a sleep can
// overshoot by more than the frame-interval error that smooth motion allows.
void WaitUntil(int64_t deadline_ns) {
  constexpr int64_t kSpinNs = 2'000'000;
  if (WallNs() < deadline_ns - kSpinNs) SleepTo(deadline_ns - kSpinNs);
  while (WallNs() < deadline_ns && !g_signal) {
  }
}

bool IsModifier(int usage) {
  return usage >= SDL_SCANCODE_LCTRL && usage <= SDL_SCANCODE_RGUI;
}

class WindowHost : public pc::MachineObserver {
 public:
  explicit WindowHost(HostOptions options) : options_(std::move(options)) {}
  ~WindowHost() override;

  // 0 and a message when the display is there; otherwise kExitNoDisplay.
  int OpenWindow(std::string* why);
  void OpenAudio();
  int Run();

  void OnRetrace(pc::Machine& m, uint64_t frame) override;
  void OnStdout(pc::Machine& m, std::string_view bytes) override;

 private:
  struct Pending {
    pc::Frame frame;
    uint64_t virtual_ns = 0;
    int64_t deadline_ns = 0;
    bool drawn = false;
  };

  void Produce(pc::Machine& m, uint64_t frame);
  int64_t NextProductionNs() const;
  void QueueAudio(const std::vector<int16_t>& stereo);
  void PollEvents();
  void OnKeyDown(const SDL_KeyboardEvent& key);
  void Draw(const pc::Frame& frame);
  void Screenshot();
  void PrintStats();

  HostOptions options_;

  // Display.
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int texture_w_ = 0, texture_h_ = 0;
  bool fullscreen_ = false;

  // Sound.
  SDL_AudioDeviceID audio_ = 0;
  double audio_target_s_ = 0;  // the queue level the clock keeps, also the picture's delay
  bool muted_ = false;
  bool audio_started_ = false;
  uint64_t underruns_ = 0;
  uint64_t queued_bytes_ = 0;   // all bytes queued, the leading silence included
  uint64_t silence_bytes_ = 0;  // the leading silence
  uint64_t first_virtual_ns_ = 0;
  std::vector<double> av_offsets_s_;  // picture minus sound at each present
  uint64_t resyncs_ = 0;
  std::vector<int16_t> taken_, scaled_audio_;

  // The machine and what drives it.
  std::unique_ptr<pc::Machine> machine_;
  KeyScript keys_;
  Autoplay autoplay_;
  KeyFilter filter_;
  Recorder recorder_;
  bool recording_ = false;

  // Pacing: frames are made `audio_target_s_` before they are due, and shown when due.
  PacingClock clock_;
  PacingStats stats_;
  std::deque<Pending> ahead_;
  std::vector<pc::Frame> spare_;
  pc::Frame shown_;
  int64_t newest_deadline_ns_ = 0;
  uint64_t newest_virtual_ns_ = 0;
  int64_t lead_ns_ = 0;
  int quit_code_ = -1;
  bool ending_ = false;  // --max-frames reached: no more frames are made
};

WindowHost::~WindowHost() {
  if (audio_) SDL_CloseAudioDevice(audio_);
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  SDL_Quit();
}

int WindowHost::OpenWindow(std::string* why) {
  // Without a display server SDL would try the console's framebuffer; say so instead.
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !(driver && *driver)) {
    *why = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    return kExitNoDisplay;
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    *why = SDL_GetError();
    return kExitNoDisplay;
  }
  const bool square = options_.aspect == "square";
  // One step of scale: the 400-line picture at 4:3, or the raw 720 x 400 dots.
  const int step_w = square ? 720 : 1600, step_h = 400, step_div = square ? 1 : 3;
  int scale = options_.scale;
  if (scale == 0) {
    SDL_Rect usable{0, 0, 1024, 768};
    SDL_GetDisplayUsableBounds(0, &usable);
    constexpr int kDecoration = 64;  // title bar and borders
    scale = 1;
    while (scale < 16 && (scale + 1) * step_w / step_div <= usable.w &&
           (scale + 1) * step_h + kDecoration <= usable.h) {
      ++scale;
    }
  }
  const int width = (scale * step_w + step_div / 2) / step_div, height = scale * step_h;
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  window_ =
      SDL_CreateWindow("qvx-intro", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                       SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI |
                           (options_.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0));
  if (!window_) {
    *why = SDL_GetError();
    return kExitNoDisplay;
  }
  fullscreen_ = options_.fullscreen;
  // No vsync: each frame is presented at its own time; a 60 Hz display shows the newest.
  renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (!renderer_) {
    *why = SDL_GetError();
    return kExitNoDisplay;
  }
  SDL_RaiseWindow(window_);
  return 0;
}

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
  const double buffer_s = double(have.samples) / pc::kAudioRateHz;
  audio_target_s_ = std::max(0.06, 3 * buffer_s);
}

void WindowHost::OnStdout(pc::Machine&, std::string_view bytes) {
  if (options_.profile.stdout_redirected) return;
  std::string out;
  for (char c : pc::Cp437ToUtf8(bytes, true)) {
    if (c != '\r') out += c;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void WindowHost::OnRetrace(pc::Machine& m, uint64_t frame) {
  Produce(m, frame);
}

void WindowHost::Produce(pc::Machine& m, uint64_t frame) {
  keys_.PlayUntil(m, frame);
  if (options_.autoplay) autoplay_.OnFrame(m, frame);

  Pending p;
  if (!spare_.empty()) {
    p.frame = std::move(spare_.back());
    spare_.pop_back();
  }
  m.vga().ScanOut(&p.frame);
  p.virtual_ns = m.now();
  p.deadline_ns = clock_.DeadlineFor(m.now());
  newest_deadline_ns_ = p.deadline_ns;
  newest_virtual_ns_ = p.virtual_ns;
  if (recording_) recorder_.AddFrame(p.frame, m.now());

  taken_.clear();
  m.TakeAudio(&taken_);
  if (recording_) recorder_.AddAudio(taken_);
  QueueAudio(taken_);
  ahead_.push_back(std::move(p));
  // The last frame is made; the ones still waiting are shown, then the run ends.
  if (options_.max_frames && frame >= options_.max_frames) ending_ = true;
}

void WindowHost::QueueAudio(const std::vector<int16_t>& stereo) {
  if (!audio_ || stereo.empty()) return;
  const uint32_t before = SDL_GetQueuedAudioSize(audio_);
  if (audio_started_ && before == 0) ++underruns_;
  scaled_audio_.resize(stereo.size());
  const int volume = muted_ ? 0 : options_.volume;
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

int64_t WindowHost::NextProductionNs() const {
  const uint64_t next = machine_->vga().next_retrace_ns();
  const uint64_t step = next > newest_virtual_ns_ ? next - newest_virtual_ns_ : 0;
  return newest_deadline_ns_ + static_cast<int64_t>(double(step) * clock_.speed()) - lead_ns_;
}

void WindowHost::Draw(const pc::Frame& frame) {
  if (!texture_ || texture_w_ != frame.width || texture_h_ != frame.height) {
    if (texture_) SDL_DestroyTexture(texture_);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                 frame.width, frame.height);
    texture_w_ = frame.width;
    texture_h_ = frame.height;
  }
  SDL_UpdateTexture(texture_, nullptr, frame.rgb.data(), frame.width * 4);
  int out_w = 0, out_h = 0;
  SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
  Rect dst;
  if (options_.aspect == "square") {
    // The dots as the VGA sends them: 720 x 400, or 640 x 400 for doubled mode 13h.
    const int raw_h = frame.picture_lines ? frame.picture_lines : frame.height;
    const int raw_w = frame.width * raw_h / frame.height;
    const int whole = std::min(out_w / raw_w, out_h / raw_h);
    if (whole >= 1) {
      dst = Rect{(out_w - raw_w * whole) / 2, (out_h - raw_h * whole) / 2, raw_w * whole,
                 raw_h * whole};
    } else {
      dst = FitAspect(out_w, out_h, raw_w, raw_h);
    }
  } else {
    const Rect screen = FitAspect(out_w, out_h, 4, 3);
    const Rect picture = PictureOnMonitor(frame, screen.width, screen.height);
    dst = Rect{screen.x + picture.x, screen.y + picture.y, picture.width, picture.height};
  }
  const SDL_Rect to{dst.x, dst.y, dst.width, dst.height};
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, &to);
}

void WindowHost::Screenshot() {
  if (shown_.rgb.empty()) return;
  char name[64];
  std::snprintf(name, sizeof name, "/qvx-intro-%06llu.png",
                static_cast<unsigned long long>(shown_.number));
  const std::string path = options_.capture_dir + name;
  if (WriteFramePng(path, shown_)) {
    std::printf("qvx-intro: screenshot %s\n", path.c_str());
    std::fflush(stdout);
  } else {
    std::fprintf(stderr, "qvx-intro: cannot write %s\n", path.c_str());
  }
}

void WindowHost::OnKeyDown(const SDL_KeyboardEvent& key) {
  const int usage = key.keysym.scancode;
  const bool ctrl = key.keysym.mod & KMOD_CTRL, alt = key.keysym.mod & KMOD_ALT;
  // The window's own keys.
  if (usage == SDL_SCANCODE_F11 || (alt && usage == SDL_SCANCODE_RETURN)) {
    if (!key.repeat) {
      fullscreen_ = !fullscreen_;
      SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    }
    return;
  }
  if (ctrl && usage == SDL_SCANCODE_F5) {
    if (!key.repeat) Screenshot();
    return;
  }
  if (ctrl && usage == SDL_SCANCODE_F8) {
    if (!key.repeat) muted_ = !muted_;
    return;
  }
  if (!filter_.OnKeyDown(usage)) return;
  if (machine_->program_ended()) {
    // The DOS prompt stays until a key.
    if (!IsModifier(usage)) quit_code_ = machine_->exit_code();
    return;
  }
  if (const auto code = KeyForUsage(usage)) machine_->PressKey(*code);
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
                machine_->ReleaseKey(*code);
            }
            break;
          default:
            // Exposed, resized, moved: the prepared picture may be gone.
            if (!ahead_.empty()) ahead_.front().drawn = false;
            break;
        }
        break;
      case SDL_KEYDOWN:
        OnKeyDown(e.key);
        break;
      case SDL_KEYUP:
        if (filter_.OnKeyUp(e.key.keysym.scancode) && !machine_->program_ended()) {
          if (const auto code = KeyForUsage(e.key.keysym.scancode)) machine_->ReleaseKey(*code);
        }
        break;
      default:
        break;
    }
  }
}

void WindowHost::PrintStats() {
  const double drift_ms = double(stats_.DriftNs()) / 1e6;
  const double span_s = stats_.SpanS();
  // The device takes its queue a buffer at a time, so one offset jumps by a buffer; the means
  // of the first and the last 200 frames show whether sound and picture drift apart.
  double av_drift_ms = 0;
  const size_t n = std::min<size_t>(200, av_offsets_s_.size() / 2);
  if (n > 0) {
    double first = 0, last = 0;
    for (size_t i = 0; i < n; ++i) {
      first += av_offsets_s_[i];
      last += av_offsets_s_[av_offsets_s_.size() - 1 - i];
    }
    av_drift_ms = (last - first) / double(n) * 1000;
  }
  std::fprintf(stderr,
               "qvx-intro: stats: %llu frames shown in %.1f s; frame-interval error p50 %.3f ms, "
               "p99 %.3f ms; "
               "audio underruns %llu (%s driver, queue %.0f ms, %llu resyncs); drift virtual vs "
               "wall %+.3f ms "
               "(%+.1f ppm); picture against sound %+.3f ms\n",
               static_cast<unsigned long long>(stats_.frames()), span_s,
               stats_.IntervalErrorNs(50) / 1e6, stats_.IntervalErrorNs(99) / 1e6,
               static_cast<unsigned long long>(underruns_),
               audio_ ? SDL_GetCurrentAudioDriver() : "no", audio_target_s_ * 1000,
               static_cast<unsigned long long>(resyncs_), drift_ms,
               span_s > 0 ? drift_ms / 1e3 / span_s * 1e6 : 0.0, av_drift_ms);
}

int WindowHost::Run() {
  std::string error;
  if (!ParseKeyScript(options_.keys, &keys_, &error)) {
    std::fprintf(stderr, "qvx-intro: %s\n", error.c_str());
    return kExitBadOptions;
  }
  if (!options_.record_path.empty()) {
    if (!recorder_.Open(options_.record_path, options_.record_size, true, &error)) {
      std::fprintf(stderr, "qvx-intro: %s\n", error.c_str());
      return kExitBadOptions;
    }
    recording_ = true;
  }
  FillDosSession(options_.profile);
  machine_ = std::make_unique<pc::Machine>(options_.profile, this);
  if (!machine_->Boot(intro::kIntroImage)) {
    std::fprintf(stderr, "qvx-intro: %s\n", machine_->boot_error().c_str());
    return kExitBadOptions;
  }

  // The renderer's first frames are slow (drivers compile and allocate); get them done before
  // the clock starts, so they cost no underrun.
  pc::Frame black;
  black.width = 720;
  black.height = 400;
  black.rgb.assign(720 * 400, 0);
  for (int i = 0; i < 3; ++i) {
    Draw(black);
    SDL_RenderPresent(renderer_);
  }

  // The picture trails the machine by the sound queue's length, so that what is seen is
  // what is heard. The queue starts full of silence.
  lead_ns_ = static_cast<int64_t>(audio_target_s_ * 1e9);
  if (audio_) {
    std::vector<int16_t> silence(size_t(audio_target_s_ * pc::kAudioRateHz) * 2, 0);
    SDL_QueueAudio(audio_, silence.data(), static_cast<uint32_t>(silence.size() * 2));
    queued_bytes_ = silence.size() * 2;
    silence_bytes_ = queued_bytes_;
    SDL_PauseAudioDevice(audio_, 0);
    audio_started_ = true;
  }
  clock_.Start(WallNs() + lead_ns_, machine_->now());
  Produce(*machine_, 0);

  constexpr size_t kMaxAhead = 32;
  constexpr int64_t kStallNs = 100'000'000;
  while (quit_code_ < 0) {
    if (g_signal) break;
    PollEvents();
    if (quit_code_ >= 0) break;
    if (ending_ && ahead_.empty()) {
      quit_code_ = kExitMaxFrames;
      break;
    }
    // Make every frame whose time has come.
    while (!ending_ && ahead_.size() < kMaxAhead && NextProductionNs() <= WallNs())
      machine_->RunFrame();
    if (ahead_.empty()) {
      SleepTo(NextProductionNs());
      continue;
    }
    Pending& next = ahead_.front();
    if (!next.drawn) {
      Draw(next.frame);
      next.drawn = true;
    }
    // Far from the deadline: sleep until the next frame is to be made or the deadline is
    // near. Near it, the next frame may wait: making it late by a millisecond costs nothing.
    constexpr int64_t kNearNs = 3'000'000;
    if (next.deadline_ns - WallNs() > kNearNs && ahead_.size() < kMaxAhead) {
      SleepTo(ending_ ? next.deadline_ns - kNearNs
                      : std::min(NextProductionNs(), next.deadline_ns - kNearNs));
      continue;
    }
    const int64_t late = WallNs() - next.deadline_ns;
    if (!audio_ && late > kStallNs) {
      // Without sound there is no queue to refill: start the schedule again from now.
      ++resyncs_;
      clock_.Shift(late);
      for (Pending& p : ahead_) p.deadline_ns += late;
      newest_deadline_ns_ += late;
    }
    WaitUntil(next.deadline_ns);
    if (g_signal) break;
    const int64_t shown_ns = WallNs();
    SDL_RenderPresent(renderer_);
    stats_.OnShown(shown_ns, next.virtual_ns);
    if (audio_) {
      // Where the sound is against the picture: the device's position in the stream, in the
      // stream's own seconds, against the shown frame's virtual time.
      const uint64_t taken = queued_bytes_ - SDL_GetQueuedAudioSize(audio_);
      const double heard_s = (double(taken) - double(silence_bytes_)) / (4.0 * pc::kAudioRateHz);
      if (first_virtual_ns_ == 0) first_virtual_ns_ = next.virtual_ns;
      av_offsets_s_.push_back(double(next.virtual_ns - first_virtual_ns_) / 1e9 - heard_s);
    }
    std::swap(shown_, next.frame);
    spare_.push_back(std::move(next.frame));
    ahead_.pop_front();
  }

  int code = quit_code_;
  if (g_signal) code = 128 + g_signal;
  if (!options_.stdout_path.empty()) {
    if (std::FILE* f = std::fopen(options_.stdout_path.c_str(), "wb")) {
      std::fwrite(machine_->stdout_bytes().data(), 1, machine_->stdout_bytes().size(), f);
      std::fclose(f);
    }
  }
  if (audio_) SDL_PauseAudioDevice(audio_, 1);
  if (options_.stats) PrintStats();
  if (recording_ && recorder_.Close(&error)) {
    std::fprintf(stderr, "qvx-intro: recorded %s: %llu frames (%.3f s)\n",
                 options_.record_path.c_str(), static_cast<unsigned long long>(recorder_.frames()),
                 double(recorder_.frames()) * kRecordRateDen / kRecordRateNum);
  } else if (recording_) {
    std::fprintf(stderr, "qvx-intro: recording failed: %s\n", error.c_str());
  }
  return code;
}

}  // namespace

int RunWindow(const HostOptions& given) {
  HostOptions options = given;
  ApplyRecordDefaults(&options);

  // The host handles SIGINT and SIGTERM itself: it ends at once, but through its own exit
  // path, so that the audio device is closed and a recording is finished.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction old_int {
  }, old_term{};
  sigaction(SIGINT, &action, &old_int);
  sigaction(SIGTERM, &action, &old_term);

  int code = 0;
  {
    WindowHost host(options);
    std::string why;
    if (host.OpenWindow(&why) != 0) {
      if (options.record_path.empty()) {
        std::fprintf(
            stderr,
            "qvx-intro: no display (%s); to run without a window use --headless --record FILE\n",
            why.c_str());
        code = kExitNoDisplay;
      } else {
        std::fprintf(stderr, "qvx-intro: no display (%s); recording headless\n", why.c_str());
        code = -1;
      }
    } else {
      host.OpenAudio();
      code = host.Run();
    }
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  if (code == -1) return RunHeadless(options);
  return code;
}

}  // namespace host
