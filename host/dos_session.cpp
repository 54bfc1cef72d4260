#include "host/dos_session.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "pc/pc.h"

namespace host {

std::string DefaultDosScreen() {
  return reinterpret_cast<const char*>(kDefaultDosScreenText);
}

std::string DefaultDriveCDirectory() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string base;
  if (state && *state) {
    base = state;
  } else {
    // Without a home there is no state folder: never the working directory, which nobody
    // named for it (the run then gets a private drive; see RunDrive).
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return {};
    base = std::string(home) + "/.local/state";
  }
  return base + "/qvx-intro/drive-c";
}

void FillDosSession(pc::MachineProfile& profile) {
  if (profile.dos_screen.empty()) profile.dos_screen = DefaultDosScreen();
  if (profile.program_directory.empty()) profile.program_directory = kIntroDirectory;
  if (profile.prompt.empty()) profile.prompt = profile.program_directory + ">";
  if (profile.drive_c.empty()) profile.drive_c = DefaultDriveCDirectory();
}

}  // namespace host

namespace host {

RunDrive::~RunDrive() {
  if (private_dir_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(private_dir_, ignored);
}

bool RunDrive::Take(pc::Machine& machine, bool chosen, std::string* error) {
  const std::string wanted = machine.profile().drive_c;
  if (!wanted.empty() && machine.MountDriveC()) return true;
  if (chosen || !(wanted.empty() || machine.drive_c().in_use())) {
    *error = machine.boot_error();
    if (machine.drive_c().in_use()) *error += "; give another with --drive-c DIR";
    return false;
  }
  // The default drive is another run's (or there is no state folder to keep it in): this run
  // gets a drive of its own, and says so.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvx-drive-c-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    *error = "cannot make a private drive C: in " + pattern.substr(0, pattern.rfind('/')) + ": " +
             std::strerror(errno);
    return false;
  }
  private_dir_ = pattern;
  if (!machine.MountDriveC(private_dir_)) {
    *error = machine.boot_error();
    return false;
  }
  note_ = wanted.empty() ? "neither XDG_STATE_HOME nor HOME names a folder for drive C:"
                         : "drive C: " + wanted + " is in use by another run";
  note_ += "; this run uses a private drive C: in " + private_dir_ + ", removed at its end";
  return true;
}

}  // namespace host
