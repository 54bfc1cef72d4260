// stressmods DIR: writes the synthetic stress modules into DIR as NAME.mod, in the player's
// own layout, for modrender and the sound pins.
#include <cstdio>
#include <string>

#include "tools/bench/stress_modules.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: stressmods DIR\n");
    return 2;
  }
  for (const bench::StressModule& m : bench::StressModules()) {
    const std::string path = std::string(argv[1]) + "/" + m.name + ".mod";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(m.file.data(), 1, m.file.size(), f) != m.file.size() ||
        std::fclose(f) != 0) {
      std::fprintf(stderr, "stressmods: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
