#include "host/dos_session.h"

#include <cstdlib>

#include "intro/intro.h"

namespace host {

std::string ProgramFileBytes() {
  // The .EXE of the image the machine loads: QVX.EXE's two-paragraph header, then the image.
  std::string digits = std::to_string(32u + 16u * intro::kIntroImage.image_paragraphs);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return std::string(digits.size() < 10 ? 10 - digits.size() : 0, ' ') + digits;
}

std::string DefaultDosScreen() {
  std::string screen = reinterpret_cast<const char*>(kDefaultDosScreenText);
  const std::string mark = "@PROGRAM_BYTES@", bytes = ProgramFileBytes();
  for (size_t at = screen.find(mark); at != std::string::npos; at = screen.find(mark, at))
    screen.replace(at, mark.size(), bytes);
  return screen;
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
