// The recorder: the machine's frames and sound into an MP4 or MKV file, through ffmpeg.
//
// Frames go as raw pixels down a pipe into one ffmpeg that encodes the picture alone. A thread
// of the recorder lays them out and writes them, so that the caller (the window's loop) does
// not wait for the encoder unless it falls far behind. The sound goes down another pipe into a
// second ffmpeg that encodes it as it comes. Close then muxes the two, copying both, with a
// third, short ffmpeg run. Only one pipe ever feeds an ffmpeg, so nothing can deadlock on a
// full pipe.
//
// With the size "auto" (1440 x 1080, see AutoRecordRect) every pixel of the file is a copy of
// a machine pixel. Into an MP4 the pipe carries the pictures at half that size, where text
// mode stands at its own 720 x 400 and the show at 2 x 2, and ffmpeg doubles them with nearest
// neighbour as it makes them 4:2:0; into an MKV they go at full size, painted here (only the
// rows that changed). Other sizes are scaled here, by ScaleToMonitor; the crt look is painted
// here at full size.
//
//   .mp4  H.264, CRF 18, 4:2:0, and AAC
//   .mkv  lossless H.264 RGB (libx264rgb, QP 0) and FLAC
//
// The file has one constant frame rate, the show's 35043/500 Hz (70.086 Hz). The text mode's
// 70.087 Hz frames are 14 ppm shorter; stamped at the show's rate they drift from the sound
// by 14 us per second of text mode, which `max_av_offset_ns` reports. Matroska keeps
// timestamps in whole milliseconds, so an MKV states the rate only to that precision; an MP4
// keeps it exactly (time base 1/35043, 500 ticks a frame).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/monitor.h"
#include "pc/pc.h"

namespace host {

constexpr uint64_t kRecordRateNum = 35043;  // frames per kRecordRateDen seconds
constexpr uint64_t kRecordRateDen = 500;

struct RecordSettings {
  std::string path;           // .mp4 or .mkv
  std::string size = "auto";  // or "WxH", even sizes
  Look look = Look::kSharp;
  bool fast = false;  // beside a window: quicker encoder presets, and the encoder niced
  // Stereo frames of the machine's sound taken before the recording starts, so that a
  // recording started in the middle of a run finds its first frame's sound.
  uint64_t stream_samples = 0;
  // Frames counted but not written: the file is the stretch of the whole recording from this
  // frame on, picture and sound (--from).
  uint64_t skip_frames = 0;
};

class Recorder {
 public:
  Recorder() = default;
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Whether a path and a size can be recorded, and ffmpeg is there to do it, without starting
  // anything. An empty path checks the size alone.
  static bool Check(const std::string& path, const std::string& size, std::string* error);

  // Starts ffmpeg. False, with the reason in `error`, when it cannot start.
  bool Open(const RecordSettings& settings, std::string* error);
  bool is_open() const { return encoder_pid_ > 0; }

  // A frame, in order; `time_ns` is the machine's time at its retrace. A skipped frame's
  // picture is not looked at.
  void AddFrame(const pc::Frame& frame, pc::Nanoseconds time_ns);
  // The machine's sound stream since power-on (or since `stream_samples`), in the order it
  // came (interleaved stereo).
  void AddAudio(const std::vector<int16_t>& stereo);

  // Finishes the picture, trims the sound to its length and muxes the file.
  bool Close(std::string* error);

  // Progress line on stderr (only when stderr is a terminal); 0: unknown length.
  void set_expected_frames(uint64_t frames) { expected_frames_ = frames; }

  // The encoder is gone or the sound could not be written (a full disk, a dead ffmpeg): the
  // recording cannot be finished, and the caller may stop it at once.
  bool failed() const { return is_open() && (pipe_broken_ || sound_failed_); }

  // Frames in the file.
  uint64_t frames() const { return frames_ > skip_frames_ ? frames_ - skip_frames_ : 0; }
  uint64_t max_av_offset_ns() const { return max_av_offset_ns_; }
  const std::string& path() const { return path_; }

 private:
  void WriteAudioUpTo(uint64_t sample_count);
  void WritePictures();  // the writer thread
  void StopWriter();     // lets it finish the queue, then joins it
  void ShowProgress(bool last);
  void Abandon();
  // The frame as the pipe carries it.
  const std::vector<uint8_t>& Layout(const pc::Frame& frame);

  // Output.
  std::string path_;
  bool lossless_ = false;
  int width_ = 0;  // of the file
  int height_ = 0;
  int pipe_width_ = 0;  // of the frames in the pipe
  int pipe_height_ = 0;
  bool automatic_ = false;
  bool doubled_ = false;  // the pipe carries half the size; ffmpeg doubles it
  Look look_ = Look::kSharp;
  MonitorPainter painter_;        // used by the writer thread only
  std::vector<uint32_t> scaled_;  // likewise
  std::vector<uint8_t> packed_;   // likewise: the frame as the pipe carries it
  std::string temp_dir_;

  // The encoder child.
  pid_t encoder_pid_ = -1;
  int pipe_fd_ = -1;
  std::atomic<bool> pipe_broken_{false};  // written by the writer thread

  // Frames on their way to the writer thread; at most kMaxQueued wait.
  static constexpr size_t kMaxQueued = 48;
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<pc::Frame> queue_;
  std::vector<pc::Frame> spare_;
  bool closing_ = false;

  // Picture timing: frames_ counts the skipped ones too.
  uint64_t frames_ = 0;
  uint64_t skip_frames_ = 0;
  uint64_t cut_samples_ = 0;  // the sound of the skipped frames, in stereo frames
  pc::Nanoseconds first_time_ns_ = 0;
  uint64_t max_av_offset_ns_ = 0;

  // Sound: samples (stereo frames) of the machine's stream; those before the first frame's
  // time are dropped so that sound and picture start together.
  std::FILE* sound_ = nullptr;  // raw 16-bit stereo, into the sound's encoder
  pid_t sound_pid_ = -1;
  std::string sound_file_;
  bool sound_failed_ = false;
  uint64_t samples_in_ = 0;       // stereo frames received since power-on; pending_ ends there
  uint64_t skip_samples_ = 0;     // stereo frames before the first frame
  uint64_t samples_written_ = 0;  // stereo frames in the WAV, and those cut before it
  std::vector<int16_t> pending_;  // received, not yet written (interleaved)

  // Progress.
  bool progress_ = false;
  uint64_t expected_frames_ = 0;
  int64_t started_ms_ = 0;
  int64_t last_progress_ms_ = 0;
};

}  // namespace host
