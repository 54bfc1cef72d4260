#include "host/outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pc/pc.h"

namespace host {
namespace {

std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file `path` can be written: its folder exists and takes new files, and the path is no
// folder itself. Existing files are opened for writing (and left as they are).
bool CheckFile(const char* option, const std::string& path, std::string* message) {
  auto fail = [&](const std::string& why) {
    *message = std::string(option) + ": cannot write " + path + ": " + why;
    return false;
  };
  if (path.empty()) return fail("no file name");
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(std::strerror(EISDIR));
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno != ENXIO) return fail(std::strerror(errno));
    if (fd >= 0) close(fd);
    return true;
  }
  const std::string folder = Folder(path);
  if (stat(folder.c_str(), &st) != 0) return fail(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fail(folder + " is not a folder");
  if (access(folder.c_str(), W_OK | X_OK) != 0) return fail(std::strerror(errno));
  return true;
}

}  // namespace

bool MakeFolders(const std::string& path) {
  return pc::MakeDirectories(path, 0755);
}

bool CheckOutputs(const HostOptions& options, std::string* message) {
  if (!options.wav_path.empty() && !CheckFile("--wav", options.wav_path, message)) return false;
  if (!options.trace_path.empty() && !CheckFile("--trace", options.trace_path, message))
    return false;
  if (!options.stdout_path.empty() && !CheckFile("--stdout", options.stdout_path, message))
    return false;
  if (!options.record_path.empty() && !CheckFile("--record", options.record_path, message))
    return false;
  if (!options.key_log_path.empty() && !CheckFile("--key-log", options.key_log_path, message))
    return false;
  for (const FrameFile& s : options.screenshots) {
    if (!CheckFile("--screenshot", s.path, message)) return false;
  }
  for (const FrameFile& s : options.snapshots) {
    if (!MakeFolders(s.path) || access(s.path.c_str(), W_OK | X_OK) != 0) {
      *message =
          "--snapshot: cannot make or write the folder " + s.path + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace host
