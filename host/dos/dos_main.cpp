// QVX.EXE's start: DOS itself is the loader; the entry stub (platform/dos/start.S) comes here
// once the machine is set up.
#include "intro/intro.h"
#include "platform/platform.h"

// Which release this file is, for people who look inside it; the intro never shows it.
extern const char kReleaseTag[] = "qvx-intro " QVX_VERSION;

extern "C" [[noreturn]] void qvx_dos_main() {
  // The tag is referenced, so the linker's section collection keeps it.
  asm volatile("" : : "r"(kReleaseTag));
  intro::kIntroImage.entry();
  platform::Terminate(0);
}
