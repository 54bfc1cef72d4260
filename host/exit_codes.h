// The host's own exit codes. Beside them the host exits with the program's return code: 0 when
// the show ended or Esc left the menu, 255 after the program's fatal error. The README's table
// lists each of these (tests/host/exit_codes_test.cpp holds the two together).
#pragma once

namespace host {

constexpr int kExitRecordingFailed = 1;  // the run went well, but its video could not be made
constexpr int kExitBadOptions = 2;       // also: an output that cannot be written
constexpr int kExitNoDisplay = 3;        // no display for the window, or a build without one
constexpr int kExitMaxFrames = 124;
// A run stopped by a signal exits with 128 + its number: SIGHUP 129, SIGINT 130, SIGPIPE 141,
// SIGTERM 143.
constexpr int kExitSignalBase = 128;

// Every code above, with what it means in a sentence: the manual page's EXIT STATUS is
// written from this table.
struct ExitCode {
  int code;
  const char* when;
};
constexpr ExitCode kHostExitCodeTable[] = {
    {kExitRecordingFailed, "the run ended well, but its recording could not be finished."},
    {kExitBadOptions,
     "bad options, or an output that cannot be written (before or during the run), or a "
     "--drive-c directory in use by another run."},
    {kExitNoDisplay, "no display for the window (use --headless or --record)."},
    {kExitMaxFrames, "--max-frames ended the run before the program ended."},
    {kExitSignalBase,
     "signal N ended the run: 129 SIGHUP, 130 SIGINT, 141 SIGPIPE, 143 SIGTERM; "
     "the outputs are finished first."},
};
constexpr int kHostExitCodes[] = {kExitRecordingFailed, kExitBadOptions, kExitNoDisplay,
                                  kExitMaxFrames, kExitSignalBase};

}  // namespace host
