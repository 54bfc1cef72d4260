#include "host/sdl/window_host.h"
#include "host/dos_session.h"

#include <SDL.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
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
#include "host/sdl/window_manager.h"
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

constexpr int64_t kSpinNs = 200'000;

// Sleeps to an absolute deadline, less its last kSpinNs, which are spun. With the timer slack
// at its minimum a sleep overshoots by some 50 us; the spin takes up the rest. Returns when
// the sleep ended (when the wait began, if there was no time to sleep).
int64_t WaitUntil(int64_t deadline_ns) {
  if (WallNs() < deadline_ns - kSpinNs) SleepTo(deadline_ns - kSpinNs);
  const int64_t woke_ns = WallNs();
  while (WallNs() < deadline_ns && !g_signal) {
  }
  return woke_ns;
}

int64_t Percentile(std::vector<int64_t> v, double percentile) {
  if (v.empty()) return 0;
  const size_t at =
      std::min(v.size() - 1, static_cast<size_t>(percentile / 100.0 * double(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(at), v.end());
  return v[at];
}

// Where the loop's time goes, for --stats: how long each kind of work takes a call, and how
// late each presented frame is against its deadline, and why.
struct LoopTimes {
  static constexpr int64_t kLateNs = 100'000;
  enum Work { kStep, kPaint, kPresent, kEvents, kWorkKinds };
  static constexpr const char* kWorkNames[kWorkKinds] = {"machine frame", "paint", "present",
                                                         "events"};
  std::array<std::vector<int64_t>, kWorkKinds> work;  // durations of each call
  std::vector<int64_t> late;                          // presented frames: shown - deadline
  std::vector<int64_t> slept;  // frames not presented: the plain sleep's end - deadline
  // Frames presented more than kLateNs late, by cause: the loop came to the wait after its
  // sleep should have begun, because an earlier sleep ended too late (overslept) or because
  // of work (by the kind that took longest since the last sleep); or the wait's own sleep
  // ended after the deadline (woke); or the spin did (spun).
  uint64_t overslept = 0, woke = 0, spun = 0;
  std::array<uint64_t, kWorkKinds> busy{};
  std::array<int64_t, kWorkKinds> since_sleep{};
  int64_t last_sleep_end_ns = 0;

  void OnWork(Work kind, int64_t ns) {
    work[kind].push_back(ns);
    since_sleep[kind] += ns;
  }
  void OnSleep(int64_t end_ns) {
    last_sleep_end_ns = end_ns;
    since_sleep.fill(0);
  }
  void OnPresented(int64_t deadline_ns, int64_t entered_ns, int64_t woke_ns, int64_t shown_ns) {
    late.push_back(shown_ns - deadline_ns);
    if (shown_ns - deadline_ns > kLateNs) {
      if (entered_ns <= deadline_ns - kSpinNs) {
        ++(woke_ns > deadline_ns ? woke : spun);
      } else if (last_sleep_end_ns > deadline_ns - kSpinNs) {
        ++overslept;
      } else {
        ++busy[std::max_element(since_sleep.begin(), since_sleep.end()) - since_sleep.begin()];
      }
    }
    OnSleep(woke_ns);
  }
};

// The window's thread paces the frames. Where the system allows it (root, or an rtprio limit
// above 0) it takes the lowest real-time priority, so that a busy machine wakes it at its
// deadline; an ordinary thread there waits for its turn, some 3 ms at the 99th percentile
// (docs/window.md). Threads and processes it starts later (the recorder's, ffmpeg) get the
// ordinary policy, and should the thread run half a second without sleeping (a program that
// never waits), the kernel's SIGXCPU puts it back to the ordinary policy for good.
pid_t g_pacing_thread = 0;

void OnRealTimeSpent(int) {
  const sched_param ordinary{};
  sched_setscheduler(g_pacing_thread, SCHED_OTHER, &ordinary);
}

class RealTimePacing {
 public:
  RealTimePacing() {
    constexpr rlim_t kMaxRunUs = 500'000;
    if (getrlimit(RLIMIT_RTTIME, &old_limit_) != 0) return;
    // A hard limit below ours would end the process before the signal could help.
    if (old_limit_.rlim_max != RLIM_INFINITY && old_limit_.rlim_max <= kMaxRunUs) return;
    g_pacing_thread = gettid();
    struct sigaction action {};
    action.sa_handler = OnRealTimeSpent;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXCPU, &action, &old_action_);
    rlimit limit = old_limit_;
    limit.rlim_cur = kMaxRunUs;
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    if (setrlimit(RLIMIT_RTTIME, &limit) != 0 ||
        sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) != 0) {
      setrlimit(RLIMIT_RTTIME, &old_limit_);
      sigaction(SIGXCPU, &old_action_, nullptr);
      return;
    }
    active_ = true;
  }
  ~RealTimePacing() {
    if (!active_) return;
    const sched_param ordinary{};
    sched_setscheduler(0, SCHED_OTHER, &ordinary);
    setrlimit(RLIMIT_RTTIME, &old_limit_);
    sigaction(SIGXCPU, &old_action_, nullptr);
  }
  RealTimePacing(const RealTimePacing&) = delete;
  RealTimePacing& operator=(const RealTimePacing&) = delete;
  // Real-time now: taken at the start and not given back since.
  bool real_time() const {
    return active_ && (sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_FIFO;
  }

 private:
  bool active_ = false;
  rlimit old_limit_{};
  struct sigaction old_action_ {};
};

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
    // The picture: the frame made before's own when the VGA's picture did not change.
    std::shared_ptr<const pc::Frame> frame;
    uint64_t number = 0;  // the retrace it was made at
    uint64_t virtual_ns = 0;
    int64_t deadline_ns = 0;
    bool drawn = false;    // painted (or found like the picture before it)
    bool changed = false;  // painted, and unlike the picture before it
  };

  void Produce(pc::Machine& m, uint64_t frame);
  // A frame of the pool that nobody holds, or a new one.
  std::shared_ptr<pc::Frame> FreeFrame();
  int64_t NextProductionNs() const;
  void QueueAudio(const std::vector<int16_t>& stereo);
  void PollEvents();
  void OnKeyDown(const SDL_KeyboardEvent& key);
  // Paints the frame into the picture; false when it shows what the window already shows.
  bool Draw(const pc::Frame& frame);
  // Puts what Draw painted on the window.
  void Present();
  void AttachSurface();
  Rect PictureRect(const pc::Frame& frame) const;
  void Screenshot();
  void ToggleFullscreen();
  void TogglePause();
  void StepVolume(int delta);
  void ToggleSoundCapture();
  void ToggleVideoCapture();
  void StopCaptures();
  std::string CapturePath(const char* stem, const char* extension);
  void SetTitle(const std::string& status, int64_t for_ns);
  void UpdateTitle();
  bool OpenOutputs(std::string* error);
  void WriteFrameOutputs(pc::Machine& m, uint64_t frame, const pc::Frame& picture);
  void PrintStats(bool real_time);
  // Runs `work`, and with --stats counts its wall time as `kind`.
  template <typename Work>
  void Timed(LoopTimes::Work kind, Work work) {
    const int64_t start = options_.stats ? WallNs() : 0;
    work();
    if (options_.stats) times_.OnWork(kind, WallNs() - start);
  }
  // Sleeps to `wall_ns`, and with --stats notes when the sleep ended.
  void Nap(int64_t wall_ns) {
    SleepTo(wall_ns);
    if (options_.stats) times_.OnSleep(WallNs());
  }

  HostOptions options_;

  // Display: the picture is painted in software, only where it changed, and copied onto the
  // window's surface.
  SDL_Window* window_ = nullptr;
  SDL_Surface* surface_ = nullptr;  // the window's; gone when the window changes size
  MonitorPainter painter_;
  bool painted_ = false;       // the painter holds a picture the window does not show yet
  bool whole_window_ = false;  // the next Present puts the whole picture on the window
  bool fullscreen_ = false;
  bool window_manager_ = true;
  SDL_Rect windowed_{};  // where the window stood before it took the screen by itself

  // Title: the run's state, and a message that stands for a moment.
  std::string title_;
  std::string message_;
  int64_t message_until_ns_ = 0;

  // Pause: the machine's time stands still; on resume every deadline moves by the pause.
  bool paused_ = false;
  int64_t paused_at_ns_ = 0;
  int volume_ = 100;

  // Outputs asked for on the command line, and captures made with the keys.
  WavWriter wav_;
  bool wav_open_ = false;
  std::FILE* trace_ = nullptr;
  WavWriter sound_capture_;
  std::string sound_capture_path_;
  uint64_t sound_capture_first_ = 0;
  std::unique_ptr<Recorder> video_capture_;
  uint64_t video_capture_first_ = 0;
  uint64_t samples_taken_ = 0;  // stereo frames taken from the machine since power-on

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
  bool end_after_sign_off_ = false;  // --autoplay with --record

  // Pacing: frames are made `audio_target_s_` before they are due, and shown when due.
  PacingClock clock_;
  PacingStats stats_;
  LoopTimes times_;
  std::deque<Pending> ahead_;
  std::vector<std::shared_ptr<pc::Frame>> pool_;  // every frame made; reused once let go
  std::shared_ptr<pc::Frame> made_;               // the newest picture made
  std::shared_ptr<const pc::Frame> shown_;        // the picture on the window
  uint64_t shown_number_ = 0;
  uint64_t painted_generation_ = 0;  // the picture the painter holds (its VGA generation)
  int64_t newest_deadline_ns_ = 0;
  uint64_t newest_virtual_ns_ = 0;
  int64_t lead_ns_ = 0;
  uint64_t drawn_frames_ = 0;
  int quit_code_ = -1;
  bool ending_ = false;  // --max-frames reached: no more frames are made
};

WindowHost::~WindowHost() {
  if (audio_) SDL_CloseAudioDevice(audio_);
  if (window_) SDL_DestroyWindow(window_);
  if (trace_) std::fclose(trace_);
  SDL_Quit();
}

int WindowHost::OpenWindow(std::string* why) {
  // Without a display server SDL would try the console's framebuffer; say so instead.
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !(driver && *driver)) {
    *why = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    return kExitNoDisplay;
  }
  // The picture is painted in software, only where it changed; the window's own surface
  // (shared memory with the X server) takes just those rows. SDL would otherwise put a
  // renderer under it, which draws the whole window every frame.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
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
  window_ = SDL_CreateWindow("qvx-intro", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                             height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window_) {
    *why = SDL_GetError();
    return kExitNoDisplay;
  }
  window_manager_ = HasWindowManager(window_);
  if (options_.fullscreen) ToggleFullscreen();
  SDL_RaiseWindow(window_);
  AttachSurface();
  if (!surface_) {
    *why = SDL_GetError();
    return kExitNoDisplay;
  }
  UpdateTitle();
  return 0;
}

void WindowHost::AttachSurface() {
  // The window's own pixels (shared memory with the X server where it has it). A surface of
  // another layout than 0x00RRGGBB gets the picture through SDL's converting blit.
  surface_ = SDL_GetWindowSurface(window_);
  if (!surface_) return;
  painter_.Reset(surface_->w, surface_->h, options_.look == "crt" ? Look::kCrt : Look::kSharp);
  painted_ = false;
  painted_generation_ = 0;
  whole_window_ = true;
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

bool WindowHost::OpenOutputs(std::string* error) {
  if (!options_.trace_path.empty()) {
    trace_ = std::fopen(options_.trace_path.c_str(), "w");
    if (!trace_) {
      *error = "cannot write the trace " + options_.trace_path;
      return false;
    }
  }
  if (!options_.wav_path.empty()) {
    if (!wav_.Open(options_.wav_path, pc::kAudioRateHz)) {
      *error = "cannot write " + options_.wav_path;
      return false;
    }
    wav_open_ = true;
  }
  return true;
}

void WindowHost::WriteFrameOutputs(pc::Machine& m, uint64_t frame, const pc::Frame& picture) {
  for (const FrameFile& s : options_.screenshots) {
    if (s.frame == frame && !WriteFramePng(s.path, picture))
      std::fprintf(stderr, "qvx-intro: cannot write %s\n", s.path.c_str());
  }
  for (const FrameFile& s : options_.snapshots) {
    if (s.frame != frame) continue;
    std::string why;
    if (!WriteSnapshot(s.path, m, &why)) std::fprintf(stderr, "qvx-intro: %s\n", why.c_str());
  }
}

void WindowHost::Produce(pc::Machine& m, uint64_t frame) {
  keys_.PlayUntil(m, frame);
  if (options_.autoplay) autoplay_.OnFrame(m, frame);

  // The VGA says whether its picture moved since the frame made before; a picture that did
  // not is neither scanned out again nor painted, and the frame shares it.
  if (!made_ || made_->generation != m.vga().PictureGeneration()) {
    std::shared_ptr<pc::Frame> picture = FreeFrame();
    m.vga().ScanOutIfChanged(picture.get());
    made_ = std::move(picture);
  }
  made_->number = m.vga().frames_scanned();
  Pending p;
  p.frame = made_;
  p.number = made_->number;
  p.virtual_ns = m.now();
  p.deadline_ns = clock_.DeadlineFor(m.now());
  newest_deadline_ns_ = p.deadline_ns;
  newest_virtual_ns_ = p.virtual_ns;
  WriteFrameOutputs(m, frame, *made_);
  if (recording_) recorder_.AddFrame(*made_, m.now());
  if (video_capture_) video_capture_->AddFrame(*made_, m.now());

  taken_.clear();
  m.TakeAudio(&taken_);
  samples_taken_ += taken_.size() / 2;
  if (recording_) recorder_.AddAudio(taken_);
  if (video_capture_) video_capture_->AddAudio(taken_);
  if (wav_open_) wav_.Append(taken_);
  if (!sound_capture_path_.empty()) sound_capture_.Append(taken_);
  QueueAudio(taken_);
  ahead_.push_back(std::move(p));
  // The last frame is made; the ones still waiting are shown, then the run ends.
  // The machine stops at this retrace, as the headless host's does.
  if (options_.max_frames && frame >= options_.max_frames) {
    ending_ = true;
    m.Stop();
  }
  if (end_after_sign_off_ && autoplay_.SignOffShown(frame)) ending_ = true;
}

std::shared_ptr<pc::Frame> WindowHost::FreeFrame() {
  for (const std::shared_ptr<pc::Frame>& f : pool_) {
    if (f.use_count() == 1) return f;
  }
  pool_.push_back(std::make_shared<pc::Frame>());
  return pool_.back();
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

int64_t WindowHost::NextProductionNs() const {
  const uint64_t next = machine_->vga().next_retrace_ns();
  const uint64_t step = next > newest_virtual_ns_ ? next - newest_virtual_ns_ : 0;
  return newest_deadline_ns_ + static_cast<int64_t>(double(step) * clock_.speed()) - lead_ns_;
}

Rect WindowHost::PictureRect(const pc::Frame& frame) const {
  const int out_w = painter_.width(), out_h = painter_.height();
  if (options_.aspect == "square") {
    // The dots as the VGA sends them: 720 x 400, or 640 x 400 for doubled mode 13h.
    const int raw_h = frame.picture_lines ? frame.picture_lines : frame.height;
    const int raw_w = frame.width * raw_h / frame.height;
    const int whole = std::min(out_w / raw_w, out_h / raw_h);
    if (whole >= 1) {
      return Rect{(out_w - raw_w * whole) / 2, (out_h - raw_h * whole) / 2, raw_w * whole,
                  raw_h * whole};
    }
    return FitAspect(out_w, out_h, raw_w, raw_h);
  }
  const Rect screen = FitAspect(out_w, out_h, 4, 3);
  const Rect picture = PictureOnMonitor(frame, screen.width, screen.height);
  return Rect{screen.x + picture.x, screen.y + picture.y, picture.width, picture.height};
}

bool WindowHost::Draw(const pc::Frame& frame) {
  if (!surface_) return false;
  // The painter holds this very picture already.
  if (frame.generation != 0 && frame.generation == painted_generation_) return false;
  painted_generation_ = frame.generation;
  if (!painter_.Paint(frame, PictureRect(frame))) return false;
  painted_ = true;
  return true;
}

void WindowHost::Present() {
  if (!surface_ || (!painted_ && !whole_window_)) return;
  std::vector<SDL_Rect> rects;
  if (whole_window_) {
    rects.push_back(SDL_Rect{0, 0, painter_.width(), painter_.height()});
  } else {
    for (const MonitorPainter::Span& span : painter_.changed())
      rects.push_back(SDL_Rect{0, span.first, painter_.width(), span.end - span.first});
  }
  const std::vector<uint32_t>& pixels = painter_.pixels();
  const bool direct = surface_->format->format == SDL_PIXELFORMAT_RGB888 ||
                      surface_->format->format == SDL_PIXELFORMAT_ARGB8888;
  SDL_Surface* source = nullptr;
  if (!direct) {
    source = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels.data()),
                                                painter_.width(), painter_.height(), 32,
                                                painter_.width() * 4, SDL_PIXELFORMAT_RGB888);
  }
  if (SDL_MUSTLOCK(surface_)) SDL_LockSurface(surface_);
  for (const SDL_Rect& r : rects) {
    if (direct) {
      for (int y = r.y; y < r.y + r.h; ++y) {
        std::memcpy(static_cast<uint8_t*>(surface_->pixels) + size_t(y) * surface_->pitch,
                    &pixels[size_t(y) * painter_.width()], size_t(painter_.width()) * 4);
      }
    } else if (source) {
      SDL_Rect to = r;
      SDL_BlitSurface(source, &r, surface_, &to);
    }
  }
  if (SDL_MUSTLOCK(surface_)) SDL_UnlockSurface(surface_);
  if (source) SDL_FreeSurface(source);
  if (!rects.empty()) SDL_UpdateWindowSurfaceRects(window_, rects.data(), int(rects.size()));
  painted_ = false;
  whole_window_ = false;
}

std::string WindowHost::CapturePath(const char* stem, const char* extension) {
  std::error_code ignored;
  std::filesystem::create_directories(options_.capture_dir, ignored);
  for (int n = 1;; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "/%s-%03d.%s", stem, n, extension);
    const std::string path = options_.capture_dir + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return path;
  }
}

void WindowHost::Screenshot() {
  if (!shown_) return;
  std::error_code ignored;
  std::filesystem::create_directories(options_.capture_dir, ignored);
  char name[64];
  std::snprintf(name, sizeof name, "/qvx-intro-%06llu.png",
                static_cast<unsigned long long>(shown_number_));
  const std::string path = options_.capture_dir + name;
  if (WriteFramePng(path, *shown_)) {
    std::printf("qvx-intro: screenshot %s\n", path.c_str());
    std::fflush(stdout);
    SetTitle("screenshot " + path, 2'000'000'000);
  } else {
    std::fprintf(stderr, "qvx-intro: cannot write %s\n", path.c_str());
  }
}

void WindowHost::ToggleSoundCapture() {
  const uint64_t frame = machine_->frame();
  if (!sound_capture_path_.empty()) {
    const double seconds = double(sound_capture_.frames()) / pc::kAudioRateHz;
    sound_capture_.Close();
    std::printf("qvx-intro: sound capture %s stopped: frames %llu to %llu, %.3f s\n",
                sound_capture_path_.c_str(), static_cast<unsigned long long>(sound_capture_first_),
                static_cast<unsigned long long>(frame), seconds);
    std::fflush(stdout);
    SetTitle("saved " + sound_capture_path_, 3'000'000'000);
    sound_capture_path_.clear();
    UpdateTitle();
    return;
  }
  const std::string path = CapturePath("qvx-sound", "wav");
  if (!sound_capture_.Open(path, pc::kAudioRateHz)) {
    std::fprintf(stderr, "qvx-intro: cannot write %s\n", path.c_str());
    return;
  }
  // The sound from here on: what the machine makes after this frame's retrace.
  sound_capture_path_ = path;
  sound_capture_first_ = frame;
  std::printf("qvx-intro: sound capture %s started at frame %llu\n", path.c_str(),
              static_cast<unsigned long long>(frame));
  std::fflush(stdout);
  UpdateTitle();
}

void WindowHost::ToggleVideoCapture() {
  const uint64_t frame = machine_->frame();
  if (video_capture_) {
    const std::string path = video_capture_->path();
    const uint64_t frames = video_capture_->frames();
    std::string error;
    if (video_capture_->Close(&error)) {
      std::printf("qvx-intro: video capture %s stopped: frames %llu to %llu, %.3f s\n",
                  path.c_str(), static_cast<unsigned long long>(video_capture_first_),
                  static_cast<unsigned long long>(video_capture_first_ + frames - 1),
                  double(frames) * kRecordRateDen / kRecordRateNum);
      SetTitle("saved " + path, 3'000'000'000);
    } else {
      std::fprintf(stderr, "qvx-intro: video capture %s failed: %s\n", path.c_str(), error.c_str());
    }
    std::fflush(stdout);
    video_capture_.reset();
    UpdateTitle();
    return;
  }
  RecordSettings settings;
  settings.path = CapturePath("qvx-video", options_.capture_format.c_str());
  settings.look = options_.record_look == "crt" ? Look::kCrt : Look::kSharp;
  settings.fast = true;
  settings.stream_samples = samples_taken_;
  auto capture = std::make_unique<Recorder>();
  std::string error;
  if (!capture->Open(settings, &error)) {
    std::fprintf(stderr, "qvx-intro: %s\n", error.c_str());
    return;
  }
  // Frames from the next one made on: the frames already made are on their way to the screen.
  video_capture_ = std::move(capture);
  video_capture_first_ = frame + 1;
  std::printf("qvx-intro: video capture %s started at frame %llu\n", settings.path.c_str(),
              static_cast<unsigned long long>(video_capture_first_));
  std::fflush(stdout);
  UpdateTitle();
}

void WindowHost::StopCaptures() {
  if (!sound_capture_path_.empty()) ToggleSoundCapture();
  if (video_capture_) ToggleVideoCapture();
}

void WindowHost::SetTitle(const std::string& status, int64_t for_ns) {
  message_ = status;
  message_until_ns_ = WallNs() + for_ns;
  UpdateTitle();
}

void WindowHost::UpdateTitle() {
  std::string title = "qvx-intro";
  auto add = [&](const std::string& part) { title += (title.size() > 9 ? ", " : " - ") + part; };
  if (paused_) add("paused");
  if (!sound_capture_path_.empty()) add("capturing sound to " + sound_capture_path_);
  if (video_capture_) add("capturing video to " + video_capture_->path());
  if (!message_.empty() && WallNs() < message_until_ns_) {
    add(message_);
  } else {
    message_.clear();
  }
  if (title != title_ && window_) {
    SDL_SetWindowTitle(window_, title.c_str());
    title_ = title;
  }
}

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
    if (audio_) SDL_PauseAudioDevice(audio_, 0);
  }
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
  // The machine's time stands still: what is typed now is not kept for later.
  if (paused_) return;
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
          if (const auto code = KeyForUsage(e.key.keysym.scancode)) machine_->ReleaseKey(*code);
        }
        break;
      default:
        break;
    }
  }
}

void WindowHost::PrintStats(bool real_time) {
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
               "qvx-intro: stats: %llu frames shown in %.1f s (%llu drawn); frame-interval error "
               "p50 %.3f ms, p99 %.3f ms; "
               "audio underruns %llu (%s driver, queue %.0f ms, %llu resyncs); drift virtual vs "
               "wall %+.3f ms "
               "(%+.1f ppm); picture against sound %+.3f ms\n",
               static_cast<unsigned long long>(stats_.frames()), span_s,
               static_cast<unsigned long long>(drawn_frames_), stats_.IntervalErrorNs(50) / 1e6,
               stats_.IntervalErrorNs(99) / 1e6, static_cast<unsigned long long>(underruns_),
               audio_ ? SDL_GetCurrentAudioDriver() : "no", audio_target_s_ * 1000,
               static_cast<unsigned long long>(resyncs_), drift_ms,
               span_s > 0 ? drift_ms / 1e3 / span_s * 1e6 : 0.0, av_drift_ms);
  // Where lateness comes from: each presented frame against its deadline, the plain sleeps of
  // the frames not presented, and what the loop's work takes a call.
  auto ms = [](const std::vector<int64_t>& v, double p) { return double(Percentile(v, p)) / 1e6; };
  const LoopTimes& t = times_;
  uint64_t late = t.overslept + t.woke + t.spun;
  std::string busy;
  for (int k = 0; k < LoopTimes::kWorkKinds; ++k) {
    late += t.busy[k];
    busy += std::string(", ") + LoopTimes::kWorkNames[k] + " " + std::to_string(t.busy[k]);
  }
  std::string work;
  for (int k = 0; k < LoopTimes::kWorkKinds; ++k) {
    char part[96];
    std::snprintf(part, sizeof part, "%s%s %.3f/%.3f/%.3f", k ? ", " : "", LoopTimes::kWorkNames[k],
                  ms(t.work[k], 50), ms(t.work[k], 99), ms(t.work[k], 100));
    work += part;
  }
  std::fprintf(stderr,
               "qvx-intro: stats: presented frames late p50 %.3f ms, p99 %.3f ms, max %.3f ms; "
               "%llu over %.1f ms: woke late %llu, spun late %llu, came to the wait late after "
               "a sleep that woke late %llu or after work (%s); plain sleeps late p50 %.3f ms, "
               "p99 %.3f ms; per call p50/p99/max ms: %s; the pacing thread %s\n",
               ms(t.late, 50), ms(t.late, 99), ms(t.late, 100),
               static_cast<unsigned long long>(late), double(LoopTimes::kLateNs) / 1e6,
               static_cast<unsigned long long>(t.woke), static_cast<unsigned long long>(t.spun),
               static_cast<unsigned long long>(t.overslept), busy.c_str() + 2, ms(t.slept, 50),
               ms(t.slept, 99), work.c_str(), real_time ? "real-time" : "ordinary");
}

int WindowHost::Run() {
  std::string error;
  if (!ParseKeyScript(options_.keys, &keys_, &error)) {
    std::fprintf(stderr, "qvx-intro: %s\n", error.c_str());
    return kExitBadOptions;
  }
  volume_ = options_.volume;
  if (!OpenOutputs(&error)) {
    std::fprintf(stderr, "qvx-intro: %s\n", error.c_str());
    return kExitBadOptions;
  }
  if (!options_.record_path.empty()) {
    RecordSettings settings;
    settings.path = options_.record_path;
    settings.size = options_.record_size;
    settings.look = options_.record_look == "crt" ? Look::kCrt : Look::kSharp;
    settings.fast = true;
    if (!recorder_.Open(settings, &error)) {
      std::fprintf(stderr, "qvx-intro: %s\n", error.c_str());
      return kExitBadOptions;
    }
    recording_ = true;
    end_after_sign_off_ = options_.autoplay;
  }
  FillDosSession(options_.profile);
  machine_ = std::make_unique<pc::Machine>(options_.profile, this);
  if (trace_) machine_->trace().Open(trace_);
  if (!machine_->Boot(intro::kIntroImage)) {
    std::fprintf(stderr, "qvx-intro: %s\n", machine_->boot_error().c_str());
    return kExitBadOptions;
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

  RealTimePacing pacing;
  constexpr size_t kMaxAhead = 32;
  constexpr int64_t kStallNs = 100'000'000;
  constexpr int64_t kNearNs = 3'000'000;
  // A painted frame due within kNearNs is presented before the machine makes another: a step
  // takes up to a few milliseconds, and a frame made that much late costs nothing.
  auto present_first = [&] {
    if (ahead_.empty()) return false;
    const Pending& next = ahead_.front();
    return next.drawn && (next.changed || whole_window_) && next.deadline_ns - WallNs() < kNearNs;
  };
  while (quit_code_ < 0) {
    if (g_signal) break;
    Timed(LoopTimes::kEvents, [&] { PollEvents(); });
    if (quit_code_ >= 0) break;
    if (!message_.empty()) UpdateTitle();
    if (paused_) {
      // Nothing moves: wait for a key, a tenth of a second at most.
      if (whole_window_) Present();
      SDL_WaitEventTimeout(nullptr, 100);
      continue;
    }
    if (ending_ && ahead_.empty()) {
      quit_code_ = options_.max_frames && machine_->frame() >= options_.max_frames &&
                           !machine_->program_ended()
                       ? kExitMaxFrames
                       : machine_->exit_code();
      break;
    }
    // Make every frame whose time has come.
    while (!ending_ && ahead_.size() < kMaxAhead && NextProductionNs() <= WallNs() &&
           !present_first())
      Timed(LoopTimes::kStep, [&] { machine_->RunFrame(); });
    if (ahead_.empty()) {
      Nap(NextProductionNs());
      continue;
    }
    Pending& next = ahead_.front();
    if (!next.drawn) {
      Timed(LoopTimes::kPaint, [&] { next.changed = Draw(*next.frame); });
      next.drawn = true;
    }
    // Far from the deadline: sleep until the next frame is to be made or the deadline is
    // near. Near it, the next frame waits.
    if (next.deadline_ns - WallNs() > kNearNs && ahead_.size() < kMaxAhead) {
      Nap(ending_ ? next.deadline_ns - kNearNs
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
    // A frame like the one on screen needs no present, and so no exact moment.
    next.changed = next.changed || whole_window_;
    const int64_t entered_ns = WallNs();
    int64_t woke_ns = 0;
    if (next.changed) {
      woke_ns = WaitUntil(next.deadline_ns);
    } else {
      Nap(next.deadline_ns);
    }
    if (g_signal) break;
    const int64_t shown_ns = WallNs();
    if (next.changed) {
      if (options_.stats) times_.OnPresented(next.deadline_ns, entered_ns, woke_ns, shown_ns);
      Timed(LoopTimes::kPresent, [&] { Present(); });
      ++drawn_frames_;
    } else if (options_.stats) {
      times_.slept.push_back(shown_ns - next.deadline_ns);
    }
    stats_.OnShown(shown_ns, next.virtual_ns);
    if (audio_) {
      // Where the sound is against the picture: the device's position in the stream, in the
      // stream's own seconds, against the shown frame's virtual time.
      const uint64_t taken = queued_bytes_ - SDL_GetQueuedAudioSize(audio_);
      const double heard_s = (double(taken) - double(silence_bytes_)) / (4.0 * pc::kAudioRateHz);
      if (first_virtual_ns_ == 0) first_virtual_ns_ = next.virtual_ns;
      av_offsets_s_.push_back(double(next.virtual_ns - first_virtual_ns_) / 1e9 - heard_s);
    }
    shown_ = std::move(next.frame);
    shown_number_ = next.number;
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
  // What the machine made and nobody saw yet still belongs to the files.
  taken_.clear();
  machine_->TakeAudio(&taken_);
  if (wav_open_) wav_.Append(taken_);
  wav_.Close();
  machine_->trace().Close();
  trace_ = nullptr;
  StopCaptures();
  if (options_.stats) PrintStats(pacing.real_time());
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

  // Every option is checked before the display is looked for.
  {
    KeyScript keys;
    std::string error;
    if (!ParseKeyScript(options.keys, &keys, &error) || !CheckRecordOptions(options, &error)) {
      std::fprintf(stderr, "qvx-intro: %s\n", error.c_str());
      return kExitBadOptions;
    }
  }

  // The host handles SIGINT, SIGTERM and SIGHUP itself: it ends at once, but through its own
  // exit path, so that the audio device is closed and the files are finished.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction old_int {
  }, old_term{}, old_hup{};
  sigaction(SIGINT, &action, &old_int);
  sigaction(SIGTERM, &action, &old_term);
  sigaction(SIGHUP, &action, &old_hup);
  // Sleeps end as close to their deadline as the kernel can make them.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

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
  sigaction(SIGHUP, &old_hup, nullptr);
  if (code == -1) return RunHeadless(options);
  return code;
}

}  // namespace host
