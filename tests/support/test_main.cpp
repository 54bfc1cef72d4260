// The main of every test executable. Each test runs with a state directory of its own, so a
// run that takes the default drive C: neither touches the user's own nor meets another test
// that holds its lock at the same moment (ctest starts every test in a process of its own).
#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/support/temp_dir.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const test_support::TempDir state("qvx-state");
  if (state.path().empty()) return 1;
  setenv("XDG_STATE_HOME", state.path().c_str(), 1);
  return RUN_ALL_TESTS();
}
