// The DOS session the hosts set up when the user gives none.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "host/dos_session.h"
#include "pc/machine.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(DosSession, DriveCDefaultsToThePrivateXdgStateDirectory) {
  const test_support::TempDir temp("qvx-xdg");
  const std::string& base = temp.path();
  const char* before = std::getenv("XDG_STATE_HOME");
  const std::string saved = before ? before : "";
  setenv("XDG_STATE_HOME", base.c_str(), 1);
  pc::MachineProfile profile;
  host::FillDosSession(profile);
  EXPECT_EQ(profile.drive_c, base + "/qvx-intro/drive-c");
  pc::DriveC drive;
  ASSERT_TRUE(drive.Mount(profile.drive_c, 100));
  struct stat st;
  ASSERT_EQ(stat(drive.root().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  if (before) {
    setenv("XDG_STATE_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_STATE_HOME");
  }
}

TEST(DosSession, FillsOnlyWhatTheProfileLeavesEmpty) {
  pc::MachineProfile empty;
  empty.drive_c = "/somewhere";
  host::FillDosSession(empty);
  EXPECT_EQ(empty.dos_screen, host::DefaultDosScreen());
  EXPECT_NE(empty.dos_screen.find("C:\\INTROS>qvx"), std::string::npos) << empty.dos_screen;
  // The listing gives the loaded program's size, filled in: the load image and its header.
  EXPECT_EQ(empty.dos_screen.find('@'), std::string::npos) << empty.dos_screen;
  EXPECT_NE(empty.dos_screen.find("1 file(s)   " + host::ProgramFileBytes() + " bytes"),
            std::string::npos)
      << empty.dos_screen;
  EXPECT_EQ(empty.program_directory, "C:\\INTROS");
  EXPECT_EQ(empty.prompt, "C:\\INTROS>");
  EXPECT_EQ(empty.drive_c, "/somewhere");

  pc::MachineProfile given;
  given.drive_c = "/x";
  given.dos_screen = "A>";
  given.prompt = "A>";
  host::FillDosSession(given);
  EXPECT_EQ(given.dos_screen, "A>");
  EXPECT_EQ(given.prompt, "A>");
}

}  // namespace
