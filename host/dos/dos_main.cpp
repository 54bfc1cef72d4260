// QVX.EXE's start: DOS itself is the loader; the entry stub (platform/dos/start.S) comes here
// once the machine is set up.
#include "intro/intro.h"
#include "platform/platform.h"

extern "C" [[noreturn]] void qvx_dos_main() {
  intro::kIntroImage.entry();
  platform::Terminate(0);
}
