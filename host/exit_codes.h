// The host's own exit codes. Beside them the host exits with the program's return code: 0 when
// the show ended or Esc left the menu, 255 after the program's fatal error. The README's table
// lists each of these (tests/host/exit_codes_test.cpp holds the two together), and the manual
// page is written from kExitCodeTable.
#pragma once

namespace host {

constexpr int kExitRecordingFailed = 1;  // the run went well, but its recording is not whole
constexpr int kExitBadOptions = 2;       // also: an output that cannot be written
constexpr int kExitNoDisplay = 3;        // no display for the window, or a build without one
// A headless run without --max-frames that could no longer end by itself: its key script was
// spent while the menu waited for a key, or its show looped twice after the last key
// (host/run_end.h).
constexpr int kExitNoEnd = 4;
constexpr int kExitMaxFrames = 124;
// A run stopped by a signal exits with 128 + its number: SIGHUP 129, SIGINT 130, SIGPIPE 141,
// SIGTERM 143.
constexpr int kExitSignalBase = 128;

// Every code above, for whoever lists them.
constexpr int kHostExitCodes[] = {kExitRecordingFailed, kExitBadOptions, kExitNoDisplay,
                                  kExitNoEnd,           kExitMaxFrames,  kExitSignalBase};

// Each code with the words the manual page gives it, in the order of kHostExitCodes, after the
// program's own two.
struct ExitCodeMeaning {
  int code = 0;
  const char* when = "";
};
constexpr ExitCodeMeaning kExitCodeTable[] = {
    {0, "the show ended, or Esc in the menu."},
    {255, "the program's fatal error (the FATAL ERROR: line tells which)."},
    {kExitRecordingFailed, "a recording could not be finished."},
    {kExitBadOptions,
     "bad options, or an output that cannot be written (checked before the run, and every "
     "write during it); also a --drive-c directory in use by another run."},
    {kExitNoDisplay,
     "no display for the window, or one that does not answer (and a build without a window); "
     "use --headless or --record."},
    {kExitNoEnd,
     "a headless run without --max-frames that could not have ended by itself: its key script "
     "was spent while the menu waited for a key, or its show had typed its text twice after "
     "the last key."},
    {kExitMaxFrames, "--max-frames ended the run before the program ended."},
    {kExitSignalBase,
     "plus N: signal N ended the run (129 SIGHUP, 130 SIGINT, 141 SIGPIPE, 143 SIGTERM); the "
     "outputs and a recording are finished first."},
};

constexpr bool TableFollowsTheCodes() {
  constexpr int kProgramCodes = 2;
  if (sizeof kExitCodeTable / sizeof kExitCodeTable[0] !=
      kProgramCodes + sizeof kHostExitCodes / sizeof kHostExitCodes[0])
    return false;
  for (unsigned i = 0; i < sizeof kHostExitCodes / sizeof kHostExitCodes[0]; ++i) {
    if (kExitCodeTable[kProgramCodes + i].code != kHostExitCodes[i]) return false;
  }
  return true;
}
static_assert(TableFollowsTheCodes(), "kExitCodeTable lists kHostExitCodes in their order");

}  // namespace host
