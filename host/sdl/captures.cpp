// What the window writes: the command line's outputs (--wav, --trace, --screenshot,
// --snapshot), and the captures its keys start and stop (Ctrl+F5, F6, F7).
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "host/image_files.h"
#include "host/sdl/window.h"
#include "host/snapshot.h"

namespace host::window {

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
  settings.path = CapturePath("qvx-video", VideoFormatExtension(options_.capture_format));
  settings.look = options_.record_look;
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

void WindowHost::WriteKeyLog() {
  if (options_.key_log_path.empty()) return;
  const std::string text = timeline_.LogScript() + "\n";
  std::FILE* f = std::fopen(options_.key_log_path.c_str(), "w");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "qvx-intro: cannot write %s\n", options_.key_log_path.c_str());
    return;
  }
  std::printf("qvx-intro: key log %s: %zu keys\n", options_.key_log_path.c_str(),
              timeline_.log().size());
  std::fflush(stdout);
}

void WindowHost::StopCaptures() {
  if (!sound_capture_path_.empty()) ToggleSoundCapture();
  if (video_capture_) ToggleVideoCapture();
}

}  // namespace host::window
