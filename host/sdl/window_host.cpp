#include "host/sdl/window_host.h"

#include <SDL.h>
#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/headless/run.h"
#include "host/sdl/window.h"
#include "host/sdl/window_manager.h"
#include "pc/pc.h"

namespace host {
namespace window {

WindowHost::~WindowHost() {
  if (audio_) SDL_CloseAudioDevice(audio_);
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
  // The picture is painted in software, only where it changed; the window's own surface
  // (shared memory with the X server) takes just those rows. SDL would otherwise put a
  // renderer under it, which draws the whole window every frame.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    *why = SDL_GetError();
    return kExitNoDisplay;
  }
  const bool square = options_.aspect == Aspect::kSquare;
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
  painter_.Reset(surface_->w, surface_->h, options_.look);
  painted_ = false;
  painted_generation_ = 0;
  whole_window_ = true;
}

void WindowHost::OnStdout(pc::Machine&, std::string_view bytes) {
  if (options_.profile.stdout_redirected) return;
  std::string out;
  for (char c : pc::Cp437ToUtf8(bytes, true)) {
    if (c != '\r') out += c;
  }
  // A closed pipe ends the run in order, as SIGPIPE does; a full one is reported.
  std::FILE* echo = echo_to_stderr_ ? stderr : stdout;
  if (std::fwrite(out.data(), 1, out.size(), echo) != out.size() || std::fflush(echo) != 0) {
    if (errno == EPIPE) {
      g_signal = SIGPIPE;
    } else {
      Fail(std::string("cannot write the standard output: ") + std::strerror(errno));
    }
  }
}

void WindowHost::OnRetrace(pc::Machine& m, uint64_t frame) {
  Produce(m, frame);
}

Rect WindowHost::PictureRect(const pc::Frame& frame) const {
  const int out_w = painter_.width(), out_h = painter_.height();
  if (options_.aspect == Aspect::kSquare) {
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

void WindowHost::SetTitle(const std::string& status, int64_t for_ns) {
  message_ = status;
  message_until_ns_ = WallNs() + for_ns;
  UpdateTitle();
}

void WindowHost::UpdateTitle() {
  std::string title = "qvx-intro";
  auto add = [&](const std::string& part) { title += (title.size() > 9 ? ", " : " - ") + part; };
  if (paused_) {
    // The frame shown, and its time from the program's start.
    const uint64_t cs = shown_virtual_ns_ / 10'000'000;
    char at[64];
    std::snprintf(
        at, sizeof at, "paused at frame %llu, %llu:%02llu.%02llu",
        static_cast<unsigned long long>(shown_number_), static_cast<unsigned long long>(cs / 6000),
        static_cast<unsigned long long>(cs / 100 % 60), static_cast<unsigned long long>(cs % 100));
    add(at);
  }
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

}  // namespace window

namespace {

void OnSignal(int number) {
  window::g_signal = number;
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

  // The host handles SIGINT, SIGTERM, SIGHUP and SIGPIPE itself: it ends at once, but through its
  // own exit path, so that the audio device is closed and the files are finished.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction old_int {
  }, old_term{}, old_hup{}, old_pipe{};
  sigaction(SIGINT, &action, &old_int);
  sigaction(SIGTERM, &action, &old_term);
  sigaction(SIGHUP, &action, &old_hup);
  // A closed stdout pipe too: the trace and the WAV are finished, not cut off.
  sigaction(SIGPIPE, &action, &old_pipe);
  // Sleeps end as close to their deadline as the kernel can make them.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

  int code = 0;
  {
    window::WindowHost host(options);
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
  sigaction(SIGPIPE, &old_pipe, nullptr);
  if (code == -1) return RunHeadless(options);
  return code;
}

}  // namespace host
