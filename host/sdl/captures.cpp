// What the window writes: the command line's outputs (--wav, --trace, --screenshot,
// --snapshot), and the captures its keys start and stop (Ctrl+F5, F6, F7).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/image_files.h"
#include "host/outputs.h"
#include "host/sdl/window.h"
#include "host/snapshot.h"

namespace host::window {

// Opens the trace, the WAV and the recording in that order and stops at the first failure, with
// the reason in `error`. Outputs opened before it stay open, so a false return does not mean that
// nothing was started.
bool WindowHost::OpenOutputs(pc::Machine& m, std::string* error) {
  echo_to_stderr_ = IsHostStdout(options_.wav_path) || IsHostStdout(options_.trace_path) ||
                    IsHostStdout(options_.record_path);
  if (!options_.trace_path.empty()) {
    std::FILE* f = std::fopen(options_.trace_path.c_str(), "w");
    if (!f) {
      *error = "--trace: cannot write " + options_.trace_path + ": " + std::strerror(errno);
      return false;
    }
    m.trace().Open(f);  // the machine's from here: it closes it
  }
  if (!options_.wav_path.empty()) {
    if (!wav_.Open(options_.wav_path, pc::kAudioRateHz)) {
      *error = "--wav: cannot write " + options_.wav_path + ": " + std::strerror(errno);
      return false;
    }
    wav_open_ = true;
  }
  if (!options_.record_path.empty()) {
    // `stream_samples` keeps its default of 0, since this recording takes the machine's sound from
    // power-on. ToggleVideoCapture, which can start in the middle of a run, has to set it.
    RecordSettings settings;
    settings.path = options_.record_path;
    settings.size = options_.record_size;
    settings.look = options_.record_look;
    settings.fast = true;
    if (!recorder_.Open(settings, error)) return false;
    recording_ = true;
    end_after_sign_off_ = options_.autoplay;
  }
  return true;
}

// Keeps the first message and drops later ones, so that a follow-on error does not hide its cause.
void WindowHost::Fail(const std::string& message) {
  if (error_.empty()) error_ = message;
}

// The WAV and the trace are asked directly because their writes can fail between calls without
// passing through Fail.
bool WindowHost::OutputFailed() const {
  return !error_.empty() || wav_.failed() || machine_->trace().failed();
}

// A failed output does not stop the ones after it from being closed or written; Fail then keeps
// the earliest reason.
void WindowHost::CloseOutputs() {
  if (!wav_.Close()) Fail("--wav: cannot write " + options_.wav_path + ": " + std::strerror(errno));
  if (!machine_->trace().Close())
    Fail("--trace: cannot write " + options_.trace_path + ": " + std::strerror(errno));
  if (!options_.stdout_path.empty()) {
    // WriteWholeFile returns the error number itself, 0 for success, so the message uses `why` and
    // not errno.
    if (const int why = WriteWholeFile(options_.stdout_path, machine_->stdout_bytes()))
      Fail("--stdout: cannot write " + options_.stdout_path + ": " + std::strerror(why));
  }
}

// Both lists are walked to the end, since several files may name the same frame. A screenshot
// comes from `picture`, but a snapshot from the machine as it stands now, so the call must come
// while `m` is still at `frame`.
void WindowHost::WriteFrameOutputs(pc::Machine& m, uint64_t frame, const pc::Frame& picture) {
  for (const FrameFile& s : options_.screenshots) {
    if (s.frame == frame && !WriteFramePng(s.path, picture))
      Fail("--screenshot: cannot write " + s.path);
  }
  for (const FrameFile& s : options_.snapshots) {
    if (s.frame != frame) continue;
    std::string why;
    if (!WriteSnapshot(s.path, m, &why)) Fail("--snapshot: " + why);
  }
}

// A given folder is taken as it is, even a relative one; the environment's values count only when
// absolute. With XDG_VIDEOS_DIR set to "Videos" and HOME to /home/u, the result is
// /home/u/Videos/qvx-intro. Empty means that no folder was found.
std::string CaptureFolder(const std::string& given) {
  if (!given.empty()) return given;
  const char* videos = std::getenv("XDG_VIDEOS_DIR");
  if (videos && videos[0] == '/') return videos;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/Videos/qvx-intro";
  return {};
}

// On success the returned path is an empty file that already exists: the caller must fill it or
// unlink it. On failure the path is empty and `error` says why.
std::string WindowHost::CapturePath(const char* stem, const char* extension, bool numbered,
                                    std::string* error) {
  const std::string folder = CaptureFolder(options_.capture_dir);
  if (folder.empty()) {
    *error = "no folder for captures: neither XDG_VIDEOS_DIR nor HOME is set; give --capture-dir";
    return {};
  }
  // Making a file in a folder needs both write and search permission on it, hence the two flags.
  if (!MakeFolders(folder) || access(folder.c_str(), W_OK | X_OK) != 0) {
    *error = "cannot write captures into " + folder + ": " + std::strerror(errno);
    return {};
  }
  // The name is taken by making the file, so that two windows on one folder never share one.
  for (int n = numbered ? 1 : 0; n < 100000; ++n) {
    char name[96];
    if (numbered) {
      std::snprintf(name, sizeof name, "/%s-%03d.%s", stem, n, extension);
    } else if (n == 0) {
      std::snprintf(name, sizeof name, "/%s.%s", stem, extension);
    } else {
      // The plain name counts as the first, so the next is 2: when qvx-intro-000123.png is taken,
      // n = 1 gives qvx-intro-000123-2.png.
      std::snprintf(name, sizeof name, "/%s-%d.%s", stem, n + 1, extension);
    }
    const std::string path = folder + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      close(fd);
      return path;
    }
    // Only a taken name is worth another try. Other errors, such as a full disk, would most likely
    // meet the next names too, so they end the search.
    if (errno != EEXIST) {
      *error = "cannot write " + path + ": " + std::strerror(errno);
      return {};
    }
  }
  *error = "no free capture name left in " + folder;
  return {};
}

// Does not go through Fail: a capture that fails is reported, but does not make OutputFailed true.
void WindowHost::CaptureFailed(const std::string& message) {
  std::fprintf(stderr, "qvx-intro: %s\n", message.c_str());
  SetTitle(message, 5'000'000'000);
}

// Takes the picture on the screen and its number, not machine_->frame(), because the machine may
// have made frames that are not shown yet. Before the first shown picture it does nothing.
void WindowHost::Screenshot() {
  if (!shown_) return;
  char stem[64];
  std::snprintf(stem, sizeof stem, "qvx-intro-%06llu",
                static_cast<unsigned long long>(shown_number_));
  std::string error;
  const std::string path = CapturePath(stem, "png", false, &error);
  if (path.empty()) return CaptureFailed("screenshot: " + error);
  if (WriteFramePng(path, *shown_)) {
    std::printf("qvx-intro: screenshot %s\n", path.c_str());
    std::fflush(stdout);
    SetTitle("screenshot " + path, 2'000'000'000);
  } else {
    unlink(path.c_str());
    CaptureFailed("screenshot: cannot write " + path);
  }
}

// A non-empty `sound_capture_path_` is the mark of a running capture, and decides whether this
// call stops one or starts one.
void WindowHost::ToggleSoundCapture() {
  const uint64_t frame = machine_->frame();
  if (!sound_capture_path_.empty()) {
    // Read before Close, so that the message can tell writes that failed during the capture from a
    // close that failed.
    const bool failed = sound_capture_.failed();
    const bool closed = sound_capture_.Close();
    const double seconds = double(sound_capture_.frames()) / pc::kAudioRateHz;
    if (closed) {
      std::printf("qvx-intro: sound capture %s stopped: frames %llu to %llu, %.3f s\n",
                  sound_capture_path_.c_str(),
                  static_cast<unsigned long long>(sound_capture_first_),
                  static_cast<unsigned long long>(frame), seconds);
      std::fflush(stdout);
      SetTitle("saved " + sound_capture_path_, 3'000'000'000);
    } else {
      char kept[160];
      std::snprintf(kept, sizeof kept, "; it keeps the %.3f s that were written", seconds);
      CaptureFailed("sound capture " + sound_capture_path_ + " failed" +
                    (failed ? ": the disk took no more" : ": it would not close") + kept);
    }
    // Cleared after a failure too, so that the next call starts a new file.
    sound_capture_path_.clear();
    UpdateTitle();
    return;
  }
  std::string error;
  const std::string path = CapturePath("qvx-sound", "wav", true, &error);
  if (path.empty() || !sound_capture_.Open(path, pc::kAudioRateHz)) {
    // Two failures meet here. With an empty path no file was made and `error` holds the reason;
    // otherwise Open failed and the file made by CapturePath has to go.
    if (!path.empty()) unlink(path.c_str());
    return CaptureFailed("sound capture: " + (path.empty() ? error : "cannot write " + path));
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
      // The last frame is inclusive: 200 frames from 501 on are reported as 501 to 700, and last
      // 200 * 500 / 35043 = 2.854 s.
      std::printf("qvx-intro: video capture %s stopped: frames %llu to %llu, %.3f s\n",
                  path.c_str(), static_cast<unsigned long long>(video_capture_first_),
                  static_cast<unsigned long long>(video_capture_first_ + frames - 1),
                  double(frames) * kRecordRateDen / kRecordRateNum);
      SetTitle("saved " + path, 3'000'000'000);
    } else {
      // The name was taken with an empty file; a capture that made nothing leaves nothing.
      struct stat st;
      // Only an empty file is removed; one that already holds data is kept, even though Close
      // failed.
      if (stat(path.c_str(), &st) == 0 && st.st_size == 0) unlink(path.c_str());
      CaptureFailed("video capture " + path + " failed: " + error);
    }
    std::fflush(stdout);
    video_capture_.reset();
    UpdateTitle();
    return;
  }
  std::string error;
  RecordSettings settings;
  settings.path =
      CapturePath("qvx-video", VideoFormatExtension(options_.capture_format), true, &error);
  if (settings.path.empty()) return CaptureFailed("video capture: " + error);
  // The look is shared with --record but the size is not: it stays "auto".
  settings.look = options_.record_look;
  settings.fast = true;
  settings.stream_samples = samples_taken_;
  // Held locally until Open succeeds, so that a failed start leaves `video_capture_` null and the
  // next call tries to start again.
  auto capture = std::make_unique<Recorder>();
  if (!capture->Open(settings, &error)) {
    unlink(settings.path.c_str());
    return CaptureFailed("video capture: " + error);
  }
  // Frames from the next one made on: the frames already made are on their way to the screen.
  video_capture_ = std::move(capture);
  // With the machine at frame 500 the capture begins at 501, whereas a sound capture started there
  // reports 500.
  video_capture_first_ = frame + 1;
  std::printf("qvx-intro: video capture %s started at frame %llu\n", settings.path.c_str(),
              static_cast<unsigned long long>(video_capture_first_));
  std::fflush(stdout);
  UpdateTitle();
}

// A capture whose file stopped taking writes ends at once, and says so, instead of going on to
// report a length it does not have.
void WindowHost::StopFailedCaptures() {
  // The toggles would start a capture if none were running, so both lines check for a running one
  // first.
  if (!sound_capture_path_.empty() && sound_capture_.failed()) ToggleSoundCapture();
  if (video_capture_ && video_capture_->failed()) ToggleVideoCapture();
}

void WindowHost::WriteKeyLog() {
  if (options_.key_log_path.empty()) return;
  if (const int why = WriteWholeFile(options_.key_log_path, timeline_.LogScript() + "\n")) {
    // A key log that cannot be written is reported here alone; it does not reach Fail.
    std::fprintf(stderr, "qvx-intro: cannot write %s: %s\n", options_.key_log_path.c_str(),
                 std::strerror(why));
    return;
  }
  std::printf("qvx-intro: key log %s: %zu keys\n", options_.key_log_path.c_str(),
              timeline_.log().size());
  std::fflush(stdout);
}

// Finishes whatever is still running, with the same messages as the keys give. A second call finds
// both marks cleared and does nothing.
void WindowHost::StopCaptures() {
  if (!sound_capture_path_.empty()) ToggleSoundCapture();
  if (video_capture_) ToggleVideoCapture();
}

}  // namespace host::window
