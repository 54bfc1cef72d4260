#include "host/dos_session.h"

#include <cstdlib>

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
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : ".") + "/.local/state";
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
