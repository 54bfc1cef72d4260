#include "host/recording/recorder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "host/monitor.h"
#include "pc/pc.h"

namespace host {
namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// `tail` (lower case) ends `s`, in any case: X.MP4 is an MP4 too.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() &&
         std::equal(tail.rbegin(), tail.rend(), s.rbegin(), [](char t, char c) {
           return t == std::tolower(static_cast<unsigned char>(c));
         });
}

// A file name as ffmpeg is to take it: a file, and nothing else. ffmpeg reads "NAME:" at the
// start as a protocol (file:, pipe:, http:, ...) and a leading '-' as an option; its own file:
// protocol takes the rest as a plain path.
std::string FfmpegFile(const std::string& path) {
  return "file:" + path;
}

// ffmpeg on the PATH, as execvp will look for it.
bool HaveFfmpeg() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t colon = std::min(dirs.find(':', start), dirs.size());
    std::string dir = dirs.substr(start, colon - start);
    if (dir.empty()) dir = ".";
    if (access((dir + "/ffmpeg").c_str(), X_OK) == 0) return true;
    start = colon + 1;
  }
  return false;
}

// Starts `args` with stdin from `stdin_fd` (or /dev/null), stdout to /dev/null and stderr
// appended to `log_path`. Returns the child's pid, or -1.
pid_t Spawn(const std::vector<std::string>& args, int stdin_fd, const std::string& log_path,
            int niceness = 0) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // Beside a window the encoder yields the processor to the real-time loop.
  if (niceness && nice(niceness) < 0) {
  }
  const int in = stdin_fd >= 0 ? stdin_fd : open("/dev/null", O_RDONLY);
  const int out = open("/dev/null", O_WRONLY);
  const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  dup2(in, 0);
  dup2(out, 1);
  dup2(log >= 0 ? log : out, 2);
  // A terminal's Ctrl+C goes to the whole process group; the host decides when ffmpeg ends.
  setpgid(0, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string LastLines(const std::string& path) {
  std::ifstream in(path);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  return last.empty() ? "no message" : last;
}

// The encoder presets, picked for speed where the quality allows (docs/window.md gives the
// figures): slower presets make smaller files of the same quality, not better pictures.
constexpr const char* kLossyPreset = "ultrafast";
constexpr const char* kLosslessPreset = "ultrafast";

// Audio stereo frames that cover the first `frames` video frames.
uint64_t SamplesForFrames(uint64_t frames) {
  return frames * kRecordRateDen * pc::kAudioRateHz / kRecordRateNum;
}

constexpr const char* kTempFiles[] = {"/picture.mp4", "/sound.flac", "/sound.m4a", "/ffmpeg.log"};
constexpr char kTempPrefix[] = "qvx-record-";

std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Removes a recorder's temporary folder: the files it makes, then the folder (which stays if
// anything else is in it).
void RemoveTempDir(const std::string& dir) {
  for (const char* name : kTempFiles) unlink((dir + name).c_str());
  rmdir(dir.c_str());
}

// Moves `from` to the first free name of STEM.PART.EXT, STEM.PART-2.EXT, ... (never over a
// file that is there) and gives that name, or "" when none could be taken. The temporary
// folder lies beside the video, on its disk, so the move writes nothing.
std::string KeepPart(const std::string& from, const std::string& stem, const std::string& part,
                     const std::string& ext) {
  struct stat status;
  if (stat(from.c_str(), &status) != 0 || status.st_size == 0) return "";
  for (int n = 1; n < 100; ++n) {
    const std::string to = stem + "." + part + (n == 1 ? "" : "-" + std::to_string(n)) + ext;
    if (link(from.c_str(), to.c_str()) == 0) {
      unlink(from.c_str());
      return to;
    }
    if (errno != EEXIST) return "";
  }
  return "";
}

// The folders that recorders killed before their end left in `tmp`: PREFIXPID-XXXXXX of a
// process that is gone, or (from older versions) PREFIXXXXXXX a day old; this user's only.
void RemoveStaleTempDirs(const std::string& tmp, const std::string& prefix) {
  DIR* d = opendir(tmp.c_str());
  if (!d) return;
  const time_t now = time(nullptr);
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string dir = tmp + "/" + name;
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) continue;
    const std::string rest = name.substr(prefix.size());
    const size_t dash = rest.find('-');
    bool stale = false;
    if (dash != std::string::npos && dash > 0 && rest.find_first_not_of("0123456789") == dash) {
      const long pid = std::strtol(rest.c_str(), nullptr, 10);
      stale = pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    } else {
      stale = now - st.st_mtime > 24 * 3600;
    }
    if (stale) RemoveTempDir(dir);
  }
  closedir(d);
}

}  // namespace

Recorder::~Recorder() {
  if (is_open()) Abandon();
}

bool Recorder::Check(const std::string& path, const std::string& size, std::string* error) {
  if (!path.empty() && !EndsWith(path, ".mkv") && !EndsWith(path, ".mp4")) {
    *error = "--record: the file must end in .mp4 or .mkv: " + path;
    return false;
  }
  if (!path.empty() && !HaveFfmpeg()) {
    *error = "--record: ffmpeg, which makes the video, is not on the PATH (scripts/install-deps)";
    return false;
  }
  int w = 0, h = 0;
  if (size != "auto" && (!ParseSize(size, &w, &h) || w % 2 || h % 2)) {
    *error =
        "--record-size: expected auto or WxH with even sizes from 16 to 8192, got '" + size + "'";
    return false;
  }
  return true;
}

bool Recorder::Open(const RecordSettings& settings, std::string* error) {
  if (settings.path.empty()) {
    *error = "--record: no file name";
    return false;
  }
  if (!Check(settings.path, settings.size, error)) return false;
  lossless_ = EndsWith(settings.path, ".mkv");
  automatic_ = settings.size == "auto";
  look_ = settings.look;
  if (automatic_) {
    width_ = kAutoRecordWidth;
    height_ = kAutoRecordHeight;
  } else {
    ParseSize(settings.size, &width_, &height_);
  }
  // Sharp at the automatic size into an MP4: half the size down the pipe, and ffmpeg doubles
  // it in the same step that makes it 4:2:0. Into an MKV the frames go whole: ffmpeg's scaler
  // would then be the slowest step.
  doubled_ = automatic_ && look_ == Look::kSharp && !lossless_;
  const bool doubled = doubled_;
  pipe_width_ = doubled ? width_ / 2 : width_;
  pipe_height_ = doubled ? height_ / 2 : height_;
  painter_.Reset(pipe_width_, pipe_height_, look_);
  path_ = settings.path;
  samples_in_ = settings.stream_samples;
  skip_frames_ = settings.skip_frames;
  cut_samples_ = SamplesForFrames(skip_frames_);
  // The picture and the sound are encoded beside the video, on its own disk: a disk that
  // fills fails the recording at once, not at the mux after the whole run. The folder carries
  // this process's id, so that a later recording can tell it was left behind.
  const std::string folder = Folder(settings.path);
  RemoveStaleTempDirs(folder, std::string(".") + kTempPrefix);
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) {
    RemoveStaleTempDirs(tmp, kTempPrefix);  // where earlier versions kept them
  } else {
    RemoveStaleTempDirs("/tmp", kTempPrefix);
  }
  std::string pattern = folder + "/." + kTempPrefix + std::to_string(getpid()) + "-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    *error = "cannot make a temporary folder beside " + settings.path + ": " +
             std::string(std::strerror(errno));
    return false;
  }
  temp_dir_ = pattern;
  // The sound is encoded as it comes, by an ffmpeg of its own, fed by a pipe of its own.
  sound_file_ = temp_dir_ + (lossless_ ? "/sound.flac" : "/sound.m4a");
  int sound_fds[2];
  if (pipe2(sound_fds, O_CLOEXEC) != 0) {
    *error = "cannot make a pipe for ffmpeg";
    Abandon();
    return false;
  }
  std::vector<std::string> sound_args = {"ffmpeg",   "-hide_banner",
                                         "-nostdin", "-loglevel",
                                         "error",    "-y",
                                         "-f",       "s16le",
                                         "-ar",      std::to_string(pc::kAudioRateHz),
                                         "-ac",      "2",
                                         "-i",       "pipe:0"};
  if (lossless_) {
    sound_args.insert(sound_args.end(), {"-c:a", "flac"});
  } else {
    sound_args.insert(sound_args.end(), {"-c:a", "aac", "-b:a", "192k"});
  }
  sound_args.push_back(FfmpegFile(sound_file_));
  sound_pid_ = Spawn(sound_args, sound_fds[0], temp_dir_ + "/ffmpeg.log", settings.fast ? 10 : 0);
  close(sound_fds[0]);
  sound_ = sound_pid_ > 0 ? fdopen(sound_fds[1], "wb") : nullptr;
  if (!sound_) {
    close(sound_fds[1]);
    *error = "cannot start ffmpeg";
    Abandon();
    return false;
  }
  std::setvbuf(sound_, nullptr, _IOFBF, 1 << 16);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = "cannot make a pipe for ffmpeg";
    Abandon();
    return false;
  }
  std::vector<std::string> args = {
      "ffmpeg",     "-hide_banner",
      "-nostdin",   "-loglevel",
      "error",      "-y",
      "-f",         "rawvideo",
      "-pix_fmt",   "bgr24",
      "-s",         std::to_string(pipe_width_) + "x" + std::to_string(pipe_height_),
      "-framerate", std::to_string(kRecordRateNum) + "/" + std::to_string(kRecordRateDen),
      "-i",         "pipe:0"};
  if (doubled) {
    args.insert(args.end(),
                {"-vf", "scale=" + std::to_string(width_) + ":" + std::to_string(height_) +
                            ":flags=neighbor,format=yuv420p"});
  }
  if (lossless_) {
    args.insert(args.end(), {"-c:v", "libx264rgb", "-qp", "0", "-preset", kLosslessPreset,
                             "-pix_fmt", "bgr24"});
  } else {
    args.insert(args.end(),
                {"-c:v", "libx264", "-crf", "18", "-preset", kLossyPreset, "-pix_fmt", "yuv420p"});
  }
  // x264's output depends on its thread count, which by default follows the processor count:
  // a fixed count makes the same video on every machine.
  args.insert(args.end(), {"-threads", "4"});
  // In fragments, each with its own index: a picture cut short (an encoder that died) is still
  // read up to its last fragment, so that a failed recording can keep what it has.
  args.insert(args.end(), {"-movflags", "+frag_keyframe+empty_moov+default_base_moof"});
  args.push_back(FfmpegFile(temp_dir_ + "/picture.mp4"));
  // The child gets the read end as its stdin; dup2 clears close-on-exec on the copy.
  encoder_pid_ = Spawn(args, fds[0], temp_dir_ + "/ffmpeg.log", settings.fast ? 10 : 0);
  close(fds[0]);
  if (encoder_pid_ < 0) {
    close(fds[1]);
    *error = "cannot start ffmpeg";
    Abandon();
    return false;
  }
  pipe_fd_ = fds[1];
  // Frames are megabytes: a pipe of the largest size the system allows takes each in a few
  // writes instead of a few dozen.
  if (std::FILE* f = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
    int largest = 0;
    if (std::fscanf(f, "%d", &largest) == 1 && largest > 0) fcntl(pipe_fd_, F_SETPIPE_SZ, largest);
    std::fclose(f);
  }
  // A dead ffmpeg must not kill the host through SIGPIPE; the write reports EPIPE instead.
  signal(SIGPIPE, SIG_IGN);
  progress_ = isatty(2) && !settings.fast;
  started_ms_ = NowMs();
  closing_ = false;
  writer_ = std::thread(&Recorder::WritePictures, this);
  return true;
}

const std::vector<uint8_t>& Recorder::Layout(const pc::Frame& frame) {
  // The picture in 0x00RRGGBB, and the rows of it that differ from the frame before.
  const std::vector<uint32_t>* pixels = &scaled_;
  std::vector<MonitorPainter::Span> all;
  const std::vector<MonitorPainter::Span>* rows = &all;
  if (look_ == Look::kCrt || automatic_) {
    const Rect r =
        look_ == Look::kCrt ? PictureOnMonitor(frame, width_, height_) : AutoRecordRect(frame);
    painter_.Paint(frame, doubled_ ? Rect{r.x / 2, r.y / 2, r.width / 2, r.height / 2} : r);
    pixels = &painter_.pixels();
    rows = &painter_.changed();
  } else {
    ScaleToMonitor(frame, width_, height_, &scaled_);
    all.push_back(MonitorPainter::Span{0, height_});
  }
  // Three bytes a pixel (B, G, R) down the pipe: a quarter less to copy than four.
  packed_.resize(size_t(pipe_width_) * pipe_height_ * 3);
  for (const MonitorPainter::Span& span : *rows) {
    for (int y = span.first; y < span.end; ++y) {
      const uint32_t* s = &(*pixels)[size_t(y) * pipe_width_];
      uint8_t* d = &packed_[size_t(y) * pipe_width_ * 3];
      for (int x = 0; x < pipe_width_; ++x, d += 3) {
        d[0] = uint8_t(s[x]);
        d[1] = uint8_t(s[x] >> 8);
        d[2] = uint8_t(s[x] >> 16);
      }
    }
  }
  return packed_;
}

void Recorder::WritePictures() {
  for (;;) {
    pc::Frame frame;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      frame = std::move(queue_.front());
      queue_.pop_front();
    }
    changed_.notify_all();
    const std::vector<uint8_t>& picture = Layout(frame);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      spare_.push_back(std::move(frame));
    }
    const char* bytes = reinterpret_cast<const char*>(picture.data());
    size_t left = picture.size();
    while (left > 0 && !pipe_broken_) {
      const ssize_t n = write(pipe_fd_, bytes, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        pipe_broken_ = true;
        break;
      }
      bytes += n;
      left -= size_t(n);
    }
  }
}

void Recorder::AddFrame(const pc::Frame& frame, pc::Nanoseconds time_ns) {
  if (!is_open()) return;
  if (frames_ == 0) {
    first_time_ns_ = time_ns;
    skip_samples_ = static_cast<uint64_t>(
        (static_cast<unsigned __int128>(time_ns) * pc::kAudioRateHz) / pc::kNsPerSecond);
  }
  // Where this frame stands in the file against where it stood in the machine.
  const uint64_t stamp_ns = static_cast<uint64_t>(
      (static_cast<unsigned __int128>(frames_) * kRecordRateDen * pc::kNsPerSecond) /
      kRecordRateNum);
  const uint64_t real_ns = time_ns - first_time_ns_;
  max_av_offset_ns_ =
      std::max(max_av_offset_ns_, stamp_ns > real_ns ? stamp_ns - real_ns : real_ns - stamp_ns);
  if (frames_ < skip_frames_) {
    ++frames_;
    WriteAudioUpTo(SamplesForFrames(frames_));
    return;
  }

  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < kMaxQueued; });
    pc::Frame copy;
    if (!spare_.empty()) {
      copy = std::move(spare_.back());
      spare_.pop_back();
    }
    copy.width = frame.width;
    copy.height = frame.height;
    copy.picture_lines = frame.picture_lines;
    copy.monitor_lines = frame.monitor_lines;
    copy.text_mode = frame.text_mode;
    copy.number = frame.number;
    copy.rgb.assign(frame.rgb.begin(), frame.rgb.end());
    queue_.push_back(std::move(copy));
  }
  changed_.notify_all();
  ++frames_;
  WriteAudioUpTo(SamplesForFrames(frames_));
  ShowProgress(false);
}

void Recorder::AddAudio(const std::vector<int16_t>& stereo) {
  if (!is_open()) return;
  pending_.insert(pending_.end(), stereo.begin(), stereo.end());
  samples_in_ += stereo.size() / 2;
  if (frames_ > 0) WriteAudioUpTo(SamplesForFrames(frames_));
}

void Recorder::WriteAudioUpTo(uint64_t sample_count) {
  // pending_ holds the stream's stereo frames [samples_in_ - pending, samples_in_).
  uint64_t start = samples_in_ - pending_.size() / 2;
  if (start < skip_samples_) {
    const uint64_t drop = std::min<uint64_t>(skip_samples_ - start, pending_.size() / 2);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(drop * 2));
    start += drop;
  }
  if (start < skip_samples_) return;
  const uint64_t want = sample_count > samples_written_ ? sample_count - samples_written_ : 0;
  const uint64_t take = std::min<uint64_t>(want, pending_.size() / 2);
  if (take == 0) return;
  // The sound of skipped frames is cut, not written.
  const uint64_t cut = std::min<uint64_t>(
      take, cut_samples_ > samples_written_ ? cut_samples_ - samples_written_ : 0);
  if (take > cut &&
      std::fwrite(pending_.data() + cut * 2, 4, size_t(take - cut), sound_) != take - cut)
    sound_failed_ = true;
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(take * 2));
  samples_written_ += take;
}

void Recorder::ShowProgress(bool last) {
  if (!progress_) return;
  const int64_t now = NowMs();
  if (!last && now - last_progress_ms_ < 500) return;
  last_progress_ms_ = now;
  const double elapsed_s = double(now - started_ms_) / 1000.0;
  const double video_s = double(frames_) * kRecordRateDen / kRecordRateNum;
  std::fprintf(stderr, "\rqvx-intro: recording %s: frame %llu (%.1f s of video)", path_.c_str(),
               static_cast<unsigned long long>(frames_), video_s);
  if (expected_frames_ > frames_ && frames_ > 0 && elapsed_s > 0) {
    const double left_s = elapsed_s / double(frames_) * double(expected_frames_ - frames_);
    std::fprintf(stderr, " of about %llu, %.0f s left ",
                 static_cast<unsigned long long>(expected_frames_), left_s);
  }
  std::fprintf(stderr, "\033[K%s", last ? "\n" : "");
  std::fflush(stderr);
}

bool Recorder::Close(std::string* error) {
  if (!is_open()) return true;
  // The sound is exactly as long as the picture: what is missing at the end is silence.
  const uint64_t target = SamplesForFrames(frames_);
  WriteAudioUpTo(target);
  samples_written_ = std::max(samples_written_, std::min(target, cut_samples_));
  if (samples_written_ < target) {
    const std::vector<int16_t> silence(size_t(target - samples_written_) * 2, 0);
    if (std::fwrite(silence.data(), 4, silence.size() / 2, sound_) != silence.size() / 2)
      sound_failed_ = true;
    samples_written_ = target;
  }
  if (std::fclose(sound_) != 0) sound_failed_ = true;
  sound_ = nullptr;
  if (Wait(sound_pid_) != 0) sound_failed_ = true;
  sound_pid_ = -1;
  ShowProgress(true);

  StopWriter();
  close(pipe_fd_);
  pipe_fd_ = -1;
  const int encoded = Wait(encoder_pid_);
  encoder_pid_ = -1;
  const std::string log = temp_dir_ + "/ffmpeg.log";
  bool ok = true;
  // A picture cut short (the encoder died or stopped taking frames) is still muxed with its
  // sound, as far as it goes: the failed recording keeps what it has under its own name.
  const bool picture_cut = encoded != 0 || pipe_broken_;
  struct stat picture;
  const bool have_picture =
      stat((temp_dir_ + "/picture.mp4").c_str(), &picture) == 0 && picture.st_size > 0;
  if (frames() == 0) {
    *error = "no frames to record";
    ok = false;
  } else if (picture_cut && !have_picture) {
    *error = "ffmpeg failed to encode the picture: " + LastLines(log);
    ok = false;
  } else if (sound_failed_) {
    *error = "ffmpeg failed to encode the sound: " + LastLines(log);
    ok = false;
  } else {
    if (picture_cut) {
      *error = "ffmpeg failed to encode the picture: " + LastLines(log);
      ok = false;
    }
    std::vector<std::string> args = {"ffmpeg",   "-hide_banner",
                                     "-nostdin", "-loglevel",
                                     "error",    "-y",
                                     "-i",       FfmpegFile(temp_dir_ + "/picture.mp4"),
                                     "-i",       FfmpegFile(sound_file_),
                                     "-map",     "0:v",
                                     "-map",     "1:a",
                                     "-c",       "copy"};
    if (picture_cut) args.push_back("-shortest");
    if (!lossless_) args.insert(args.end(), {"-movflags", "+faststart"});
    args.push_back(FfmpegFile(path_));
    const pid_t mux = Spawn(args, -1, log);
    if (mux < 0 || Wait(mux) != 0) {
      if (ok) *error = "ffmpeg failed to mux " + path_ + ": " + LastLines(log);
      ok = false;
      // What the mux began (a full disk) is no video: it does not stay under the video's name.
      // The picture and the sound it was given are whole, though: they stay beside it.
      unlink(path_.c_str());
      const size_t dot = path_.find_last_of('.');
      const std::string stem = path_.substr(0, dot);
      const std::string sound_ext = sound_file_.substr(sound_file_.find_last_of('.'));
      const std::string picture_kept =
          KeepPart(temp_dir_ + "/picture.mp4", stem, "picture", ".mp4");
      const std::string sound_kept = KeepPart(sound_file_, stem, "sound", sound_ext);
      if (!picture_kept.empty() && !sound_kept.empty()) {
        *error += "; the picture and the sound are kept in " + picture_kept + " and " + sound_kept;
      } else if (!picture_kept.empty() || !sound_kept.empty()) {
        *error += "; kept in " + picture_kept + sound_kept;
      }
    } else if (!ok) {
      *error += "; what was recorded before is kept in " + path_;
    }
  }
  Abandon();
  return ok;
}

void Recorder::StopWriter() {
  if (!writer_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

void Recorder::Abandon() {
  if (pipe_fd_ >= 0 && writer_.joinable()) {
    // The writer may be blocked on a full pipe: ending ffmpeg first frees it.
    if (encoder_pid_ > 0) kill(encoder_pid_, SIGTERM);
  }
  StopWriter();
  if (pipe_fd_ >= 0) close(pipe_fd_);
  pipe_fd_ = -1;
  if (encoder_pid_ > 0) {
    kill(encoder_pid_, SIGTERM);
    Wait(encoder_pid_);
  }
  encoder_pid_ = -1;
  if (sound_) std::fclose(sound_);
  sound_ = nullptr;
  if (sound_pid_ > 0) {
    kill(sound_pid_, SIGTERM);
    Wait(sound_pid_);
  }
  sound_pid_ = -1;
  if (!temp_dir_.empty()) {
    RemoveTempDir(temp_dir_);
    temp_dir_.clear();
  }
}

}  // namespace host
