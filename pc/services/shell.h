// The command interpreter around the program. It shows the user's session (the profile's DOS
// screen), gives the program its environment and path, and prints its prompt when the program
// has ended, as COMMAND.COM with PROMPT=$P$G would.
#pragma once

#include <string>

#include "pc/profile.h"

namespace pc {

class FirmwareBus;

class Shell {
 public:
  explicit Shell(FirmwareBus& board) : m_(board) {}

  // Puts the profile's DOS screen on the text page: 4,000 bytes of cells (and the cursor's
  // row and column) as they are, or text teletyped from the top of a cleared screen, where a
  // bare LF ends a line too.
  void ShowSession(const MachineProfile& profile);

  // The environment strings, NUL-separated, with `extra` (the sound cards') at the end.
  static std::string Environment(const std::string& extra);

  // The directory the program is started from: the profile's, or the root.
  static std::string ProgramDirectory(const MachineProfile& profile);

  // After the program: a new line and the prompt.
  void ShowPrompt(const MachineProfile& profile);

 private:
  FirmwareBus& m_;
};

}  // namespace pc
