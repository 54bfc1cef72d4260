// The command line of qvx-intro.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/monitor.h"
#include "pc/pc.h"

namespace host {

// The window's picture: the monitor's 4:3, or the dots as the VGA sends them.
enum class Aspect { k4x3, kSquare };
// Ctrl+F7's video: lossless MKV or MP4.
enum class VideoFormat { kMkv, kMp4 };
const char* VideoFormatExtension(VideoFormat format);

struct FrameFile {
  uint64_t frame = 0;
  std::string path;
};

struct HostOptions {
  // The machine.
  pc::MachineProfile profile;

  // Headless host.
  bool headless = false;
  std::string keys;         // key script
  uint64_t max_frames = 0;  // 0: no limit
  uint64_t from_frame = 0;  // --wav, --trace and --record start at this frame
  std::vector<FrameFile> screenshots;
  std::vector<FrameFile> snapshots;
  std::string wav_path;
  std::string trace_path;
  std::string stdout_path;  // the program's standard output goes here, as > FILE

  // Window.
  int scale = 0;  // 0: the largest that fits
  bool fullscreen = false;
  Aspect aspect = Aspect::k4x3;
  int volume = 100;
  bool stats = false;
  std::string key_log_path;  // the keys the machine got, written as a key script at the end
  // Screenshots and live captures, made when first used; empty: $XDG_VIDEOS_DIR, or
  // ~/Videos/qvx-intro without it (CaptureFolder).
  std::string capture_dir;
  VideoFormat capture_format = VideoFormat::kMkv;  // Ctrl+F7's video
  Look look = Look::kSharp;  // the window's picture: sharp pixels or a crt monitor

  // Recorder.
  std::string record_path;
  std::string record_size = "auto";  // or WxH
  Look record_look = Look::kSharp;
  bool autoplay = false;
};

// The largest frame number that --max-frames, --screenshot and --snapshot take.
constexpr uint64_t kMaxFrameNumber = 1ull << 32;
// A --dos-screen file holds at most one text page of cells and the cursor row and column.
constexpr size_t kMaxDosScreenBytes = 4002;

enum class ParseResult { kRun, kExitOk, kBadOptions };

// Parses argv. kExitOk means --help or --version was printed; kBadOptions means `message`
// says what was wrong (exit code 2).
ParseResult ParseOptions(int argc, char** argv, HostOptions* options, std::string* message);

}  // namespace host
