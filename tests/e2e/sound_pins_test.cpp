// Sound pins: hashes of rendered sound, taken from known-good builds and kept in
// tests/e2e/sound_pins.txt, so that work on the mixer, the cards or the WAV writer that should
// not change a sample is checked against the sound itself. Each pin is FNV-1a (64 bits) over
// the WAV's sample bytes:
//   modrender/NAME/FORMAT/RATE  modrender, 60 s of the stored tune or a stress module
//   intro/CARD                  the whole intro, --headless --autoplay --wav, on one card
// The modrender pins hold as well for modrender-accumulator, the mixer as QVX.EXE builds it
// (without direct runs), which must give the same bytes.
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

// The pinned renders: modrender's through `modrender`, then (with `intro`) the intro's.
std::vector<Case> Cases(const std::string& modrender, bool intro) {
  std::vector<Case> cases;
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
  if (!intro) return cases;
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

// The stress modules and a drive for the intro, in a temporary directory.
struct Workspace {
  test_support::TempDir dir{"sound-pins"};
  std::string modules = dir / "modules";
  std::string drive = dir / "drive";

  bool Make() const {
    return std::system(("mkdir -p " + modules + " " + drive).c_str()) == 0 &&
           std::system((std::string(QVX_STRESSMODS_BINARY) + " " + modules).c_str()) == 0;
  }
  // Runs `command` and returns the hash of its WAV's samples; empty when it failed.
  std::string Hash(const std::string& command) const {
    const std::string out = dir / "out.wav";
    std::string line = Replace(command, "OUT", out);
    line = Replace(line, "MODULES", modules);
    line = Replace(line, "DRIVE", drive);
    if (std::system((line + " > /dev/null 2>&1").c_str()) != 0) return "";
    const std::string wav = test_support::Slurp(out);
    return wav.size() > 44 ? SampleHash(wav) : "";
  }
};

TEST(SoundPins, EveryRenderMatchesItsPin) {
  const Workspace work;
  ASSERT_TRUE(work.Make());

  const bool write = std::getenv("QVX_WRITE_SOUND_PINS") != nullptr;
  const std::map<std::string, std::string> pins =
      write ? std::map<std::string, std::string>{} : ReadPins();
  std::ostringstream written;
  written << "# Sound pins: see tests/e2e/sound_pins_test.cpp; written by scripts/pin-sound.\n";
  for (const Case& c : Cases(QVX_MODRENDER_BINARY, true)) {
    SCOPED_TRACE(c.name);
    const std::string hash = work.Hash(c.command);
    ASSERT_FALSE(hash.empty()) << c.command;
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

// The mixer without direct runs gives the bytes of the pins, and the same as the mixer with
// them where the pins do not reach: partial stereo and the post-gain table.
TEST(SoundPins, TheMixerWithoutDirectRunsSoundsTheSame) {
  const Workspace work;
  ASSERT_TRUE(work.Make());
  const std::map<std::string, std::string> pins = ReadPins();
  for (const Case& c : Cases(QVX_MODRENDER_ACCUMULATOR_BINARY, false)) {
    SCOPED_TRACE(c.name);
    const auto pin = pins.find(c.name);
    ASSERT_NE(pin, pins.end()) << "no pin for " << c.name << " in " << kPinsPath;
    EXPECT_EQ(work.Hash(c.command), pin->second) << c.command;
  }
  const std::string stored = std::string(QVX_BINARY_DIR) + "/generated/module_image.bin";
  for (const std::string& module : {stored, std::string("MODULES/stress-short-loops.mod")}) {
    for (const char* options : {"--format u8stereo --partial-stereo --post-gain 300",
                                "--format u8 --post-gain 700", "--format s16 --partial-stereo"}) {
      const std::string tail = " " + module + " OUT --seconds 30 --rate 20000 " + options;
      SCOPED_TRACE(tail);
      const std::string direct = work.Hash(QVX_MODRENDER_BINARY + tail);
      ASSERT_FALSE(direct.empty());
      EXPECT_EQ(work.Hash(QVX_MODRENDER_ACCUMULATOR_BINARY + tail), direct);
    }
  }
}

}  // namespace
