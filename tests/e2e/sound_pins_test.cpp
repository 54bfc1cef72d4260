// Sound pins: hashes of rendered sound, taken from known-good builds and kept in
// tests/e2e/sound_pins.txt, so that work on the mixer, the cards or the WAV writer that should
// not change a sample is checked against the sound itself. Each pin is FNV-1a (64 bits) over
// the WAV's sample bytes:
//   modrender/NAME/FORMAT/RATE  modrender, 60 s of the stored tune or a stress module
//   intro/CARD                  the whole intro, --headless --autoplay --wav, on one card
// scripts/pin-sound writes the file anew (QVX_WRITE_SOUND_PINS=1): run it only when a change
// of the sound is meant, and say in the commit which pins moved and why.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/trace_file.h"

namespace {

const std::string kPinsPath = std::string(QVX_SOURCE_DIR) + "/tests/e2e/sound_pins.txt";

struct Case {
  std::string name;     // the pin's name
  std::string command;  // renders OUT (the placeholder) as a WAV file
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  const std::string modrender = QVX_MODRENDER_BINARY;
  const std::vector<std::pair<std::string, std::string>> modules = {
      {"stored", std::string(QVX_BINARY_DIR) + "/generated/module_image.bin"},
      {"stress-short-loops", "MODULES/stress-short-loops.mod"},
      {"stress-fast-ticks", "MODULES/stress-fast-ticks.mod"},
      {"stress-silent-voices", "MODULES/stress-silent-voices.mod"},
      {"stress-eight-channels", "MODULES/stress-eight-channels.mod"},
  };
  // The card formats at the cards' rate, 16-bit at the machine's rate and at a low rate where
  // the shortest loops wrap several times a frame.
  const std::vector<std::pair<std::string, std::string>> formats = {
      {"s16", "44100"}, {"s16", "8000"}, {"u8", "20000"}, {"u8stereo", "20000"}};
  for (const auto& [name, path] : modules) {
    for (const auto& [format, rate] : formats) {
      cases.push_back(
          {"modrender/" + name + "/" + format + "/" + rate,
           modrender + " " + path + " OUT --seconds 60 --format " + format + " --rate " + rate});
    }
  }
  for (const char* card : {"sb", "sbpro", "gus"}) {
    cases.push_back({std::string("intro/") + card, std::string(QVX_INTRO_BINARY) +
                                                       " --headless --autoplay --card " + card +
                                                       " --drive-c DRIVE --wav OUT"});
  }
  return cases;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// FNV-1a over the sample bytes: everything after the 44-byte header the writers make.
std::string SampleHash(const std::string& wav) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (size_t i = 44; i < wav.size(); ++i) {
    hash ^= static_cast<uint8_t>(wav[i]);
    hash *= 0x100000001b3ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::map<std::string, std::string> ReadPins() {
  std::map<std::string, std::string> pins;
  std::istringstream in(test_support::Slurp(kPinsPath));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, hash;
    fields >> name >> hash;
    pins[name] = hash;
  }
  return pins;
}

TEST(SoundPins, EveryRenderMatchesItsPin) {
  test_support::TempDir dir("sound-pins");
  const std::string modules = dir / "modules";
  const std::string drive = dir / "drive";
  ASSERT_EQ(std::system(("mkdir -p " + modules + " " + drive).c_str()), 0);
  ASSERT_EQ(std::system((std::string(QVX_STRESSMODS_BINARY) + " " + modules).c_str()), 0);

  const bool write = std::getenv("QVX_WRITE_SOUND_PINS") != nullptr;
  const std::map<std::string, std::string> pins =
      write ? std::map<std::string, std::string>{} : ReadPins();
  std::ostringstream written;
  written << "# Sound pins: see tests/e2e/sound_pins_test.cpp; written by scripts/pin-sound.\n";
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string out = dir / "out.wav";
    std::string command = Replace(c.command, "OUT", out);
    command = Replace(command, "MODULES", modules);
    command = Replace(command, "DRIVE", drive);
    ASSERT_EQ(std::system((command + " > /dev/null 2>&1").c_str()), 0) << command;
    const std::string wav = test_support::Slurp(out);
    ASSERT_GT(wav.size(), 44u);
    const std::string hash = SampleHash(wav);
    if (write) {
      written << c.name << " " << hash << "\n";
      continue;
    }
    const auto pin = pins.find(c.name);
    ASSERT_NE(pin, pins.end()) << "no pin for " << c.name << " in " << kPinsPath;
    EXPECT_EQ(hash, pin->second) << "the sound of " << c.name
                                 << " changed; if that is meant, run scripts/pin-sound";
  }
  if (write) {
    std::ofstream(kPinsPath) << written.str();
    std::printf("wrote %s\n", kPinsPath.c_str());
  }
}

}  // namespace
