/*
 * Checks the paths a run will write to before it starts, and writes whole files. CheckOutputs
 * tests each file path that is set, then makes and tests the snapshot folders, and only then looks
 * for two outputs that lead to one place. That order matters, because the last step compares
 * device and inode numbers, which a path has only once it exists. The first failure ends the check
 * and leaves its one line in `message`. No state is kept between calls.
 */
#include "host/outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "pc/pc.h"

namespace host {
namespace {

// "out.wav" gives ".", "/out.wav" gives "/" and "a/b.wav" gives "a", so the result can always be
// passed to stat.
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
    // O_NONBLOCK keeps a named pipe without a reader from blocking here. That open fails with
    // ENXIO instead, which the next line accepts, since a reader may come later. Without O_TRUNC
    // the contents survive the check.
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno != ENXIO) return fail(std::strerror(errno));
    if (fd >= 0) close(fd);
    return true;
  }
  const std::string folder = Folder(path);
  if (stat(folder.c_str(), &st) != 0) return fail(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fail(folder + " is not a folder");
  // Making a file in a folder takes both write and search permission on it.
  if (access(folder.c_str(), W_OK | X_OK) != 0) return fail(std::strerror(errno));
  return true;
}

// Where a path leads: the file's device and inode when it exists, otherwise its folder's real
// path and its name. Two paths with one identity name one file.
std::string Identity(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link and its target, or two hard links, get the same
  // identity.
  if (stat(path.c_str(), &st) == 0)
    return "i" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  const std::string folder = Folder(path);
  // The file does not exist yet, so only its folder can be resolved: "x.wav" and "./x.wav" both
  // become the current folder's real path plus "/x.wav".
  char* real = realpath(folder.c_str(), nullptr);
  const std::string name = path.substr(path.find_last_of('/') + 1);
  std::string id = "p" + std::string(real ? real : folder) + "/" + name;
  std::free(real);
  return id;
}

bool IsDevNull(const std::string& path) {
  struct stat st, null;
  return stat(path.c_str(), &st) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(st.st_mode) &&
         st.st_rdev == null.st_rdev;
}

// Two outputs naming one file would mix into it or replace each other (/dev/null excepted).
bool CheckDistinct(const std::vector<std::pair<std::string, std::string>>& outputs,
                   std::string* message) {
  std::vector<std::string> ids;
  for (const auto& [option, path] : outputs) ids.push_back(Identity(path));
  for (size_t j = 0; j < outputs.size(); ++j) {
    for (size_t i = 0; i < j; ++i) {
      // Identities are equal here, so testing one of the two paths for /dev/null is enough.
      if (ids[i] != ids[j] || IsDevNull(outputs[j].second)) continue;
      *message = outputs[j].first + ": " + outputs[j].second + " is also the file of " +
                 outputs[i].first + " " + outputs[i].second +
                 "; give each output a file of its own";
      return false;
    }
  }
  return true;
}

}  // namespace

bool IsHostStdout(const std::string& path) {
  struct stat out, st;
  return !path.empty() && fstat(1, &out) == 0 && stat(path.c_str(), &st) == 0 &&
         out.st_dev == st.st_dev && out.st_ino == st.st_ino && !IsDevNull(path);
}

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
    // The folders are made during the check itself, so they remain even if a later output is
    // refused.
    if (!MakeFolders(s.path) || access(s.path.c_str(), W_OK | X_OK) != 0) {
      *message =
          "--snapshot: cannot make or write the folder " + s.path + ": " + std::strerror(errno);
      return false;
    }
  }
  // Files and snapshot folders are compared in separate lists, each only with its own kind.
  std::vector<std::pair<std::string, std::string>> files, folders;
  if (!options.wav_path.empty()) files.emplace_back("--wav", options.wav_path);
  if (!options.trace_path.empty()) files.emplace_back("--trace", options.trace_path);
  if (!options.stdout_path.empty()) files.emplace_back("--stdout", options.stdout_path);
  if (!options.record_path.empty()) files.emplace_back("--record", options.record_path);
  for (const FrameFile& s : options.screenshots) files.emplace_back("--screenshot", s.path);
  for (const FrameFile& s : options.snapshots) folders.emplace_back("--snapshot", s.path);
  return CheckDistinct(files, message) && CheckDistinct(folders, message);
}

int WriteWholeFile(const std::string& path, std::string_view bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return errno;
  int why = 0;
  // `why` keeps the first error, while the later steps still run so that the stream is closed.
  // Buffered bytes may reach the disk only at the flush, so a full disk can show up there after a
  // complete fwrite.
  if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) why = errno;
  if (std::fflush(out) != 0 && !why) why = errno;
  if (std::fclose(out) != 0 && !why) why = errno;
  return why;
}

}  // namespace host
