#include "pc/services/drive_c.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pc {

bool MakeDirectories(const std::string& path, unsigned mode) {
  std::string partial;
  size_t at = 0;
  while (at != std::string::npos) {
    at = path.find('/', at + 1);
    partial = path.substr(0, at);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

bool ValidNameChar(unsigned char c) {
  if (c >= 0x80) return true;
  if (std::isalnum(c)) return true;
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

// Finds an entry of `dir` whose name equals `upper` ignoring case.
bool FindEntry(const std::string& dir, const std::string& upper, std::string* found) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool hit = false;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    std::string name_upper = name;
    for (char& c : name_upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name_upper == upper) {
      *found = name;
      hit = true;
      break;
    }
  }
  closedir(d);
  return hit;
}

}  // namespace

DriveC::~DriveC() {
  if (lock_fd_ >= 0) close(lock_fd_);
}

bool DriveC::Mount(const std::string& directory, uint64_t free_bytes, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (directory.empty()) {
    *error = "no drive C: directory in the profile";
    return false;
  }
  root_ = directory;
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  free_bytes_ = free_bytes;
  in_use_ = false;
  if (!MakeDirectories(root_, 0700)) {
    *error = "cannot use the drive C: directory " + root_ + ": " + std::strerror(errno);
    return false;
  }
  // The program writes its hand-off file at the drive's root: the host's own root is no drive,
  // and a folder it cannot write is said so here, with its name, not by the program's "Disk
  // full/access denied." halfway through the run.
  if (char* real = realpath(root_.c_str(), nullptr)) {
    const bool host_root = std::strcmp(real, "/") == 0;
    std::free(real);
    if (host_root) {
      *error = "the host's root folder / cannot be drive C:";
      return false;
    }
  }
  if (access(root_.c_str(), W_OK | X_OK) != 0) {
    *error = "cannot use the drive C: directory " + root_ + ": it cannot be written (" +
             std::strerror(errno) + ")";
    return false;
  }
  if (lock_fd_ >= 0) close(lock_fd_);
  lock_fd_ = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock_fd_ < 0) {
    *error = "cannot open the drive C: directory " + root_ + ": " + std::strerror(errno);
    return false;
  }
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    in_use_ = errno == EWOULDBLOCK;
    *error = in_use_ ? "the drive C: directory " + root_ + " is in use by another run"
                     : "cannot lock the drive C: directory " + root_ + ": " + std::strerror(errno);
    close(lock_fd_);
    lock_fd_ = -1;
    return false;
  }
  return true;
}

int DriveC::Open(const DosPath& path, int flags, unsigned mode, bool truncate) const {
  if (path.error || path.host_path.empty()) return -1;
  // No O_TRUNC here: nothing is cut before the opened file has been checked. O_NONBLOCK keeps
  // a FIFO planted in the meantime from blocking the open.
  const int fd = open(path.host_path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                      static_cast<mode_t>(mode));
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (truncate && ftruncate(fd, 0) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string DriveC::NormalizeComponent(const std::string& component) {
  if (component.empty() || component == "." || component == "..") return {};
  const size_t dot = component.find('.');
  const std::string base = component.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : component.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return {};
  if (ext.find('.') != std::string::npos) return {};
  std::string out;
  for (unsigned char c : base) {
    if (!ValidNameChar(c)) return {};
    out += static_cast<char>(std::toupper(c));
  }
  if (dot != std::string::npos) {
    out += '.';
    for (unsigned char c : ext) {
      if (!ValidNameChar(c)) return {};
      out += static_cast<char>(std::toupper(c));
    }
  }
  return out;
}

DosPath DriveC::Resolve(const char* dos_path) const {
  DosPath result;
  std::string path = dos_path ? dos_path : "";
  if (path.size() >= 2 && path[1] == ':') {
    if (std::toupper(static_cast<unsigned char>(path[0])) != 'C') {
      result.error = 3;
      return result;
    }
    path = path.substr(2);
  }
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  if (parts.empty()) {
    result.error = 3;
    return result;
  }

  std::string dir = root_;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const std::string name = NormalizeComponent(parts[i]);
    if (name.empty()) {
      result.error = last ? 2 : 3;
      if (parts[i] == "..") result.error = 3;
      return result;
    }
    std::string found;
    const bool exists = FindEntry(dir, name, &found);
    const std::string full = dir + "/" + (exists ? found : name);
    struct stat st;
    if (exists && lstat(full.c_str(), &st) != 0) {
      result.error = last ? 2 : 3;
      return result;
    }
    if (exists && S_ISLNK(st.st_mode)) {
      result.error = 5;
      return result;
    }
    if (!last) {
      if (!exists || !S_ISDIR(st.st_mode)) {
        result.error = 3;
        return result;
      }
      dir = full;
      continue;
    }
    result.host_path = full;
    result.exists = exists;
    if (exists) {
      // A second hard link may lead outside the drive: DOS could not own such a file.
      if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
        result.error = 5;
        return result;
      }
      result.read_only = (st.st_mode & S_IWUSR) == 0;
    }
  }
  return result;
}

uint64_t DriveC::Reserve(uint64_t wanted) {
  const uint64_t granted = wanted < free_bytes_ ? wanted : free_bytes_;
  free_bytes_ -= granted;
  return granted;
}

}  // namespace pc
