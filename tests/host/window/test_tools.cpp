/*
 * Runs programs for the window tests and compares the pictures and sound they leave. Short
 * commands go through a shell and are read to their end, while long runs are forked into a Child
 * that the test polls, signals and reaps. An X server started here hands out the display name that
 * such runs get in their environment. Pictures become plain RGB arrays that can be scaled, placed
 * and compared pixel by pixel, and sound becomes sample vectors searched for a matching stretch.
 */
#include "tests/host/window/test_tools.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace wt {

// The redirection is pasted after the command text, so in `a | b` it merges only b's stderr. If
// popen fails, the code stays -1.
Result Sh(const std::string& command) {
  Result r;
  std::FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.output.append(buffer, n);
  const int status = pclose(p);
  // A death by signal is reported the way shells do it: SIGTERM, 15, gives 143.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

bool Have(const char* tool) {
  return Sh(std::string("command -v ") + tool).code == 0;
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: it's becomes 'it'\''s'.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string TempDir(const std::string& name) {
  // One private directory for the process, removed when it exits, so that two runs of the
  // suite at once never share a folder.
  static const test_support::TempDir root("qvx-window");
  const std::string dir = root / name;
  // Asking for the same name again empties the folder handed out before.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string Intro() {
  return QVX_INTRO_BINARY;
}

int Child::Wait(int timeout_ms) {
  if (pid <= 0) return -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      // Once reaped, the number may go to another process; -1 keeps Kill and Signal away from it.
      // A later Wait returns -1 too, so the exit code can be had only once.
      pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Checked after waitpid, so a timeout of 0 still polls once.
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Child::Kill() {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

bool Child::Signal(int number) {
  return pid > 0 && kill(pid, number) == 0;
}

bool WaitForFile(Child* child, const std::string& path, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::error_code ignored;
    if (std::filesystem::exists(path, ignored)) return child->pid > 0;
    // Wait(0) reaps a child that has ended, so its exit code is gone for the caller.
    if (child->Wait(0) != -1 || std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Overwrites child->pid, so an earlier process in `child` must have been waited for or killed
// first.
void Spawn(Child* child, const std::vector<std::string>& args, const std::vector<std::string>& env,
           const std::string& output_path) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& extra : env) {
      // Only the names before '=' are compared: an extra DISPLAY=:1 drops an inherited DISPLAY=:0,
      // so no name is passed twice.
      replaced |= entry.substr(0, entry.find('=')) == extra.substr(0, extra.find('='));
    }
    if (!replaced) environment.push_back(entry);
  }
  environment.insert(environment.end(), env.begin(), env.end());
  child->pid = fork();
  if (child->pid != 0) return;
  const int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Both descriptors share one file offset, so stdout and stderr follow each other in the log
  // instead of overwriting.
  dup2(out, 1);
  dup2(out, 2);
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  // There is no PATH search: args[0] must be a path to the program.
  execve(argv[0], argv.data(), envp.data());
  // A plain exit would run the parent's exit handlers in the child, among them the removal of
  // TempDir's root.
  _exit(127);
}

bool XServer::Start(int width, int height) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    // The pipe's write end stays open across exec; Xvfb writes its display number and a newline
    // there once it has picked one.
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
           "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Without this the read below would never meet end of file if Xvfb died before writing.
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return false;
  display_ = ":" + number;
  return true;
}

XServer::~XServer() {
  if (pid_ > 0) {
    // SIGTERM, unlike SIGKILL, lets Xvfb remove its lock file and socket.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

bool ReadImage(const std::string& path, Image* image) {
  // ImageMagick writes a binary PPM: "P6\n<w> <h>\n255\n" and the pixels.
  std::FILE* p = popen(("convert " + Quote(path) + " -depth 8 ppm:-").c_str(), "r");
  if (!p) return false;
  std::string data;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) data.append(buffer, n);
  pclose(p);
  std::istringstream header(data);
  std::string magic;
  int maxval = 0;
  header >> magic >> image->width >> image->height >> maxval;
  if (magic != "P6" || maxval != 255) return false;
  // tellg stands just after the maxval, and one whitespace byte precedes the pixels: for "P6\n320
  // 200\n255\n" it is 14, so they start at 15.
  const size_t start = static_cast<size_t>(header.tellg()) + 1;
  const size_t bytes = size_t(image->width) * image->height * 3;
  if (data.size() < start + bytes) return false;
  image->rgb.assign(data.begin() + static_cast<std::ptrdiff_t>(start),
                    data.begin() + static_cast<std::ptrdiff_t>(start + bytes));
  return true;
}

Image Repeat(const Image& image, int kx, int ky) {
  Image out;
  out.width = image.width * kx;
  out.height = image.height * ky;
  out.rgb.resize(size_t(out.width) * out.height * 3);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      // Integer division picks the source pixel: with kx = 2, columns 6 and 7 both copy column 3.
      std::memcpy(&out.rgb[(size_t(y) * out.width + x) * 3],
                  &image.rgb[(size_t(y / ky) * image.width + x / kx) * 3], 3);
    }
  }
  return out;
}

Image Place(const Image& image, int width, int height, int x, int y) {
  Image out;
  out.width = width;
  out.height = height;
  out.rgb.assign(size_t(width) * height * 3, 0);
  for (int row = 0; row < image.height && y + row < height; ++row) {
    // Clips at the right edge: 320 pixels at x = 1500 in a width of 1700 leave 200. x and y must
    // not be negative.
    const int n = std::min(image.width, width - x);
    if (n <= 0) break;
    std::memcpy(&out.rgb[(size_t(y + row) * width + x) * 3],
                &image.rgb[size_t(row) * image.width * 3], size_t(n) * 3);
  }
  return out;
}

size_t Differences(const Image& a, const Image& b, std::string* where) {
  if (a.width != b.width || a.height != b.height) {
    *where = "sizes " + std::to_string(a.width) + "x" + std::to_string(a.height) + " and " +
             std::to_string(b.width) + "x" + std::to_string(b.height);
    // The largest size_t, so that a size mismatch can never pass for 0 differences.
    return size_t(-1);
  }
  size_t count = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      if (a.At(x, y) == b.At(x, y)) continue;
      if (count++ == 0) {
        char text[96];
        std::snprintf(text, sizeof text, "first at %d,%d: %06X against %06X", x, y, a.At(x, y),
                      b.At(x, y));
        *where = text;
      }
    }
  }
  return count;
}

bool ExtractFrame(const std::string& video, int index, const std::string& png_path) {
  // The comma is escaped because ffmpeg would otherwise read it as the start of another filter.
  // Frames count from 0.
  const std::string select = "select=eq(n\\," + std::to_string(index) + ")";
  return Sh("ffmpeg -v error -y -i " + Quote(video) + " -vf " + Quote(select) +
            " -vsync 0 -frames:v 1 " + Quote(png_path))
             .code == 0;
}

std::vector<int16_t> ReadRawSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An odd last byte is dropped: 5 bytes give 2 samples.
  std::vector<int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

long FindSamples(const std::vector<int16_t>& whole, const std::vector<int16_t>& part) {
  if (part.empty() || part.size() > whole.size()) return -1;
  // Steps by a whole stereo frame, so left never matches right. The result counts samples; callers
  // halve it for frames.
  for (size_t at = 0; at + part.size() <= whole.size(); at += 2) {
    if (std::equal(part.begin(), part.end(), whole.begin() + static_cast<std::ptrdiff_t>(at)))
      return long(at);
  }
  return -1;
}

std::string ReadText(const std::string& path) {
  // A file that cannot be opened reads as "", which lets tests poll for one not written yet.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace wt
