// qvx-intro: the intro on its virtual PC, in a window or headless.
#include <cstdio>

#include "host/exit_codes.h"
#include "host/headless/run.h"
#include "host/headless/session.h"
#include "host/options.h"
#include "host/outputs.h"
#include "host/run_end.h"

#ifdef QVX_HAVE_SDL
#include "host/sdl/window_host.h"
#endif

// Settles everything that can be refused before a machine is started. Parsing may end the run by
// itself with 0, as for help or the version; bad options are reported on stderr with their own
// exit code. The stop signals are hooked up just before the headless run begins.
int main(int argc, char** argv) {
  host::HostOptions options;
  std::string message;
  switch (host::ParseOptions(argc, argv, &options, &message)) {
    case host::ParseResult::kExitOk:
      return 0;
    case host::ParseResult::kBadOptions:
      std::fprintf(stderr, "qvx-intro: %s\n", message.c_str());
      return host::kExitBadOptions;
    case host::ParseResult::kRun:
      break;
  }
  // The second check runs only when the first has passed, so `message` holds the reason of the one
  // that failed.
  if (!host::CheckOutputs(options, &message) || !host::CheckRunCanEnd(options, &message)) {
    std::fprintf(stderr, "qvx-intro: %s\n", message.c_str());
    return host::kExitBadOptions;
  }
#ifdef QVX_HAVE_SDL
  if (!options.headless) return host::RunWindow(options);
#endif
  if (!options.headless) {
    std::fprintf(stderr, "qvx-intro: this build has no window; use --headless\n");
    return host::kExitNoDisplay;
  }
  // The headless session, with --record and --autoplay around it.
  host::HandleStopSignals();
  return host::RunHeadless(options);
}
