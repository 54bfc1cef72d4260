// The hand-off file: the player loads modules only from a file, so the module travels from the
// program image to "c:\tmp.$$$" and back.
#include "intro/temp_module_file.h"

#include "assets/image_constants.h"
#include "intro/fatal.h"
#include "intro/setup/setup.h"
#include "platform/platform.h"

namespace intro {

const char kTempModulePath[] = "c:\\tmp.$$$";

namespace {

// The largest count one DOS write takes: the module, its 8 zero bytes and the first bytes of
// the show assets that follow it in the image.
constexpr uint16_t kTempModuleFileBytes = 0xFFFF;

}  // namespace

void WriteTempModuleFile() {
  const platform::DosResult created = platform::CreateFile(kTempModulePath, 0);
  if (created.error) {
    RollOutPanel();
    FatalExit(kMessageDiskFull);
  }
  // A full disk takes fewer bytes without reporting an error: a short file is as much a
  // failure as a reported one. The file stays open; DOS closes it at the exit.
  const platform::DosResult written =
      platform::WriteFile(created.value, ModuleImage, kTempModuleFileBytes);
  if (written.error || written.value != kTempModuleFileBytes) FatalExit(kMessageDiskFull);
  platform::CloseFile(created.value);
}

void RemoveTempModuleFile() {
  // Cut to nothing first, so that even a file that cannot be deleted gives its bytes back.
  const platform::DosResult created = platform::CreateFile(kTempModulePath, 0);
  if (!created.error) platform::CloseFile(created.value);
  platform::DeleteFile(kTempModulePath);
}

}  // namespace intro
