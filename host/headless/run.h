// The headless run with what the CLI adds around a HeadlessSession: --record and --autoplay.
#pragma once

#include <string>

#include "host/options.h"

namespace host {

// --record with no --keys plays the built-in script, so that a bare `--record FILE` gives the
// whole intro.
void ApplyRecordDefaults(HostOptions* options);

// Checks what --record and its options ask for before anything starts: false, with the
// reason in `error`, for a file or size that cannot be recorded.
bool CheckRecordOptions(const HostOptions& options, std::string* error);

// Runs the intro headless, records it when asked, and returns the exit code.
int RunHeadless(HostOptions options);

}  // namespace host
