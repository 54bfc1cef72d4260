// The command line: NUL-separated arguments. Every one parses, asks for help, or is refused
// with a message; none throws or crashes. --dos-screen files are read, never written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/options.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // --help and --version print; keep the fuzzer's own output readable.
  std::freopen("/dev/null", "w", stdout);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::vector<std::string> args{"qvx-intro"};
  std::string arg;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(arg);
      arg.clear();
    } else {
      arg += static_cast<char>(data[i]);
    }
  }
  if (!arg.empty()) args.push_back(arg);
  if (args.size() > 64) return 0;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  host::HostOptions options;
  std::string message;
  const host::ParseResult result =
      host::ParseOptions(static_cast<int>(args.size()), argv.data(), &options, &message);
  if (result == host::ParseResult::kBadOptions && message.empty()) std::abort();
  if (result == host::ParseResult::kRun && options.profile.dos_screen.size() > 4002) std::abort();
  return 0;
}
