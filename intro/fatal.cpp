#include <cstdint>

#include "intro/fatal.h"
#include "platform/image.h"
#include "platform/platform.h"

namespace intro {

const char kMessageNeed386[] = "Sorry, 386 required for this realise...\r\n$";
const char kMessageNeedVga[] = "Sorry, VGA card & color monitor required for this realise...\r\n$";
const char kMessageNeedMemory[] = "Not enough memory 570k required.\r\n$";
const char kMessageDiskFull[] = "Disk full/access denied.\r\n$";
const char kMessageSoundDriver[] = "Cannot initialize sound driver...\r\n$";
const char kMessageModuleLoad[] = "Unable to load module file...\r\n$";

namespace {

// BEL, then the prefix; the message follows on the same line.
const char kFatalPrefix[] = "\aFATAL ERROR: $";

struct FatalCursor {
  bool hidden = false;
  uint8_t start_line = 0;
  uint8_t end_line = 0;
};
IMAGE_DATA FatalCursor fatal_cursor;

}  // namespace

void RestoreCursorOnFatalExit(uint8_t start_line, uint8_t end_line) {
  fatal_cursor = FatalCursor{true, start_line, end_line};
}

void FatalExit(const char* message) {
  if (fatal_cursor.hidden) platform::SetCursorShape(fatal_cursor.start_line, fatal_cursor.end_line);
  platform::PrintString(kFatalPrefix);
  platform::PrintString(message);
  platform::Terminate(255);
}

void FatalExitInTextMode(const char* message) {
  // Mode 03h brings the cursor back in the BIOS default shape by itself.
  fatal_cursor.hidden = false;
  platform::SetVideoMode(0x03);
  FatalExit(message);
}

}  // namespace intro
