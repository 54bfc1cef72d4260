// The host's own exit codes. Beside them the host exits with the program's return code: 0 when
// the show ended or Esc left the menu, 255 after the program's fatal error. The README's table
// lists each of these (tests/host/exit_codes_test.cpp holds the two together).
#pragma once

namespace host {

constexpr int kExitBadOptions = 2;  // also: an output that cannot be written
constexpr int kExitNoDisplay = 3;   // no display for the window, or a build without one
// A headless run without --max-frames that could no longer end by itself: its key script was
// spent while the menu waited for a key, or its show looped twice after the last key
// (host/run_end.h).
constexpr int kExitNoEnd = 4;
constexpr int kExitMaxFrames = 124;
// A run stopped by a signal exits with 128 + its number: SIGHUP 129, SIGINT 130, SIGPIPE 141,
// SIGTERM 143.
constexpr int kExitSignalBase = 128;

// Every code above, for whoever lists them.
constexpr int kHostExitCodes[] = {kExitBadOptions, kExitNoDisplay, kExitNoEnd, kExitMaxFrames,
                                   kExitSignalBase};

}  // namespace host
