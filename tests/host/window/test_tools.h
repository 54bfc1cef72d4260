// Helpers for the tests that run qvx-intro as a program: processes, a private X server,
// pictures read through ImageMagick and videos through ffmpeg.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wt {

// A shell command's exit code and its output (stdout and stderr together).
struct Result {
  int code = -1;
  std::string output;
};
Result Sh(const std::string& command);
bool Have(const char* tool);
std::string Quote(const std::string& s);
// A fresh directory named `name` in the process's own temporary directory.
std::string TempDir(const std::string& name);
std::string Intro();  // the qvx-intro binary

// A child process started without a shell, with extra environment entries.
struct Child {
  pid_t pid = -1;
  // Waits up to `timeout_ms`; the exit code, 128 + signal, or -1 when it is still running.
  int Wait(int timeout_ms);
  void Kill();  // SIGKILL to this child only, if it still runs
  // Sends `number` to this child only; false when it has ended.
  bool Signal(int number);
  ~Child() { Kill(); }
};
void Spawn(Child* child, const std::vector<std::string>& args, const std::vector<std::string>& env,
           const std::string& output_path);
// Waits until `path` exists while `child` runs: false when the child ends first or
// `timeout_ms` passes (a guard against a hang, not a margin the test relies on).
bool WaitForFile(Child* child, const std::string& path, int timeout_ms);

// Xvfb on a free display number, for one test suite.
class XServer {
 public:
  bool Start(int width, int height);
  ~XServer();
  const std::string& display() const { return display_; }  // ":N"
  std::string Env() const { return "DISPLAY=" + display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// 8-bit RGB pixels.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  uint32_t At(int x, int y) const {
    const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
  // The sum of red, green and blue over row y: how much light the row gives.
  uint64_t RowLight(int y) const {
    uint64_t sum = 0;
    for (int x = 0; x < width; ++x) {
      const uint32_t p = At(x, y);
      sum += (p >> 16 & 255) + (p >> 8 & 255) + (p & 255);
    }
    return sum;
  }
};
bool ReadImage(const std::string& path, Image* image);
// Each pixel repeated `kx` times across and `ky` times down.
Image Repeat(const Image& image, int kx, int ky);
// `image` at (x, y) in a black picture of `width` x `height`.
Image Place(const Image& image, int width, int height, int x, int y);
// Pixels that differ, and the first of them in `where`.
size_t Differences(const Image& a, const Image& b, std::string* where);

// Frame `index` of a video, as PNG in `png_path`.
bool ExtractFrame(const std::string& video, int index, const std::string& png_path);

// The 16-bit samples of a raw s16le file (WAV files: test_support::ReadWav).
std::vector<int16_t> ReadRawSamples(const std::string& path);
// Where `part` stands in `whole`, looked for at even offsets (stereo); -1 when nowhere.
long FindSamples(const std::vector<int16_t>& whole, const std::vector<int16_t>& part);

// The text of a file.
std::string ReadText(const std::string& path);

}  // namespace wt
