// The headless run with what the CLI adds around a HeadlessSession: --record and --autoplay.
#pragma once

#include "host/options.h"

namespace host {

// --record with no --keys plays the built-in script, so that a bare `--record FILE` gives the
// whole intro.
void ApplyRecordDefaults(HostOptions* options);

// Runs the intro headless, records it when asked, and returns the exit code.
int RunHeadless(HostOptions options);

}  // namespace host
