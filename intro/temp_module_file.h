// The module's hand-off file: the player loads modules only from a file.
#pragma once

namespace intro {

// "c:\tmp.$$$", NUL-terminated.
extern const char kTempModulePath[];

// Returns when the file is complete and closed; ends the run otherwise.
void WriteTempModuleFile();
// Empties, closes and deletes the file; never fails visibly.
void RemoveTempModuleFile();

}  // namespace intro
