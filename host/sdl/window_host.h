// The window host: the intro in an SDL window with sound and the real keyboard, in real time.
//
// Keys of the window itself (not passed to the machine):
//   Alt+Enter, F11   fullscreen on and off
//   Ctrl+F5          screenshot PNG of the current frame into --capture-dir
//   Ctrl+F8          sound off and on
// After the program has ended the window keeps the DOS prompt until a key or a close.
//
// Exit codes: the program's return code; 0 when the window is closed; 130 and 143 for SIGINT
// and SIGTERM; 3 when there is no display (with --record it then records headless instead).
#pragma once

#include "host/options.h"

namespace host {

constexpr int kExitNoDisplay = 3;

int RunWindow(const HostOptions& options);

}  // namespace host
