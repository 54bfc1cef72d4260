// The window host: the intro in an SDL window with sound and the real keyboard, in real time.
//
// Keys of the window itself (not passed to the machine):
//   Alt+Enter, F11     fullscreen on and off
//   Pause, Alt+Pause   the machine's time stops and goes on again
//   Ctrl+F5            screenshot PNG of the current frame into --capture-dir
//   Ctrl+F6            starts and stops a WAV of the machine's sound, into --capture-dir
//   Ctrl+F7            starts and stops a video (--capture-format), into --capture-dir
//   Ctrl+F8            sound off and on
//   Ctrl+F9, Ctrl+F10  volume down and up, in steps of kVolumeStep
// After the program has ended the window keeps the DOS prompt until a key or a close; with
// --autoplay and --record it ends by itself once the sign-off has stood for two seconds.
//
// The window writes what the headless host writes (--wav, --trace, --screenshot, --snapshot,
// --stdout), from the same machine.
//
// Exit codes: the program's return code; 0 when the window is closed; 129, 130 and 143 for
// SIGHUP, SIGINT and SIGTERM; 2 for bad options, checked before the display; 3 when there is
// no display (with --record it then records headless instead).
#pragma once

#include "host/exit_codes.h"
#include "host/options.h"

namespace host {

constexpr int kVolumeStep = 10;

int RunWindow(const HostOptions& options);

}  // namespace host
