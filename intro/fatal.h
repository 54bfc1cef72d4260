// The fatal exit: a beep, "FATAL ERROR: " and one message on standard output, return code 255.
#pragma once

#include <cstdint>

namespace intro {

// Messages in DOS print-string form.
extern const char kMessageNeed386[];
extern const char kMessageNeedVga[];
extern const char kMessageNeedMemory[];
extern const char kMessageDiskFull[];
extern const char kMessageSoundDriver[];
extern const char kMessageModuleLoad[];

[[noreturn]] void FatalExit(const char* message);
// Switches to text mode 03h first, which clears the screen and shows the cursor.
[[noreturn]] void FatalExitInTextMode(const char* message);

// Called once the cursor is hidden: from then on a fatal exit gives the cursor its saved
// shape back before it prints, so the user is not left at the prompt without one.
void RestoreCursorOnFatalExit(uint8_t start_line, uint8_t end_line);

}  // namespace intro
