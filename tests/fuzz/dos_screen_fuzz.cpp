// The DOS screen a run starts from: any file, read by --dos-screen and shown by the machine's
// boot (teletyped text, or cells with the cursor's row and column).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/options.h"
#include "intro/intro.h"
#include "pc/machine.h"
#include "tests/fuzz/scratch_dir.h"

namespace {

std::string g_dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = fuzz::MakeScratchDir("qvx-fuzz-screen");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const std::string screen = g_dir + "/screen.bin";
  std::FILE* f = std::fopen(screen.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  std::string drive = g_dir + "/c";
  std::vector<std::string> args{"qvx-intro", "--headless", "--dos-screen",
                                screen,      "--drive-c",  drive};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  host::HostOptions options;
  std::string message;
  const host::ParseResult result =
      host::ParseOptions(static_cast<int>(argv.size()), argv.data(), &options, &message);
  if (result != host::ParseResult::kRun) {
    if (message.empty() || size <= host::kMaxDosScreenBytes) std::abort();
    return 0;
  }
  pc::Machine machine(options.profile);
  if (!machine.Boot(intro::kIntroImage)) std::abort();
  // The cursor the BIOS keeps is on the page.
  const uint16_t cursor = machine.Read16(0x450);
  if ((cursor >> 8) >= 25 || (cursor & 0xFF) >= 80) std::abort();
  return 0;
}
