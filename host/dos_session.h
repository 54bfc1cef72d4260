// The DOS session around the intro, as the hosts set it up when the user gives no other: the
// screen of a user who has looked around a directory of intros and typed the intro's name
// (assets/dos-screen/default.txt), the intro's directory, and drive C: in the user's state
// directory. The virtual PC itself knows none of this; it takes it from the profile.
#pragma once

#include <cstdint>
#include <string>

#include "pc/pc.h"

namespace pc {
class Machine;
}

namespace host {

// The directory the intro is started from, and the shell's current one.
constexpr const char* kIntroDirectory = "C:\\INTROS";

// The default screen's text, NUL-terminated (generated from the asset).
extern const uint8_t kDefaultDosScreenText[];

// The default screen: text that the shell teletypes from the top of a cleared screen.
std::string DefaultDosScreen();

// $XDG_STATE_HOME/qvx-intro/drive-c, or ~/.local/state/qvx-intro/drive-c. Empty when neither
// names a folder.
std::string DefaultDriveCDirectory();

// Fills what the profile leaves empty: the DOS screen, the program's directory, the prompt
// ($P$G: the directory and ">") and the drive C: directory.
void FillDosSession(pc::MachineProfile& profile);

// Drive C: for one run, taken before the run opens any file of its own. The profile's folder
// when the user named it (`chosen`, --drive-c): in use, that fails. The default folder
// otherwise, and when another run holds it (or there is no home for it), a private folder under
// $TMPDIR that goes when this object does; note() then says so, in one line.
class RunDrive {
 public:
  RunDrive() = default;
  ~RunDrive();
  RunDrive(const RunDrive&) = delete;
  RunDrive& operator=(const RunDrive&) = delete;

  // Mounts the drive on `machine` (Machine::MountDriveC). False, with the one line to show in
  // `error`, when it cannot.
  bool Take(pc::Machine& machine, bool chosen, std::string* error);
  const std::string& note() const { return note_; }
  // The private drive's folder when the run took one; empty otherwise.
  const std::string& directory() const { return private_dir_; }

 private:
  std::string private_dir_;
  std::string note_;
};

}  // namespace host
