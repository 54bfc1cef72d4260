// modrender, run as a tool: a module with a foreign four-channel tag renders to a WAV of the
// asked format and length, and its tick timeline is the replayer's.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/player/module_builder.h"
#include "tests/player/timeline.h"
#include "tests/support/temp_dir.h"

namespace replayer_test {
namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST(Modrender, ReadsForeignTagsAndWritesTheAskedWavAndTimeline) {
  ModuleBuilder b;
  b.Sample(1, {.length_words = 200, .volume = 40, .repeat_start = 20, .repeat_length = 180});
  b.Song(1, 127, {0});
  b.Put({{.row = 0, .period = 428, .sample = 1, .effect = 0x4, .param = 0x46},
         {.row = 1, .channel = 3, .period = 254, .sample = 1, .effect = 0xF, .param = 3}});
  const test_support::TempDir dir("qvx-modrender");
  const struct {
    const char* tag;
    const char* format;
    uint16_t channels, bits;
  } kCases[] = {{"M.K.", "s16", 2, 16},
                {"M!K!", "u8", 1, 8},
                {"4CHN", "u8stereo", 2, 8},
                {"FLT4", "s16", 2, 16}};
  for (const auto& c : kCases) {
    const std::string mod = dir / "in.mod";
    const std::string wav = dir / "out.wav";
    const std::string ticks = dir / "ticks.txt";
    {
      const std::vector<uint8_t> bytes = b.Bytes(c.tag);
      std::ofstream(mod, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    }
    const std::string command = std::string(QVX_MODRENDER_BINARY) + " " + mod + " " + wav +
                                " --rate 22050 --seconds 2 --format " + c.format + " --ticks " +
                                ticks + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const std::vector<uint8_t> out = ReadAll(wav);
    ASSERT_GE(out.size(), 44u) << c.tag;
    EXPECT_EQ(out[22] | out[23] << 8, c.channels) << c.tag;
    EXPECT_EQ(Le32(out, 24), 22050u) << c.tag;
    EXPECT_EQ(out[34] | out[35] << 8, c.bits) << c.tag;
    EXPECT_EQ(Le32(out, 40), 2u * 22050 * c.channels * c.bits / 8) << c.tag;
    EXPECT_EQ(out.size(), 44 + Le32(out, 40)) << c.tag;

    // 2 s at tempo 125: 100 ticks, each line the replayer's state after that tick.
    const std::vector<TickState> expected = OurTimeline(b.Bytes("0001"), 100);
    std::ifstream lines(ticks);
    std::string line;
    size_t n = 0;
    for (; std::getline(lines, line); ++n) {
      ASSERT_LT(n, expected.size()) << c.tag;
      const TickState& t = expected[n];
      std::ostringstream want;
      want << n << "," << t.order << "," << t.row << "," << t.speed << "," << t.tempo;
      for (int k = 0; k < 4; ++k) want << "," << t.period[k] << "," << t.volume[k];
      ASSERT_EQ(line, want.str()) << c.tag;
    }
    EXPECT_EQ(n, 100u) << c.tag;
  }
}

// A pass longer than the default 60 s: nine orders of one pattern, 64 rows at speed 6 and
// tempo 125, are 3,456 ticks of 441 frames at 22,050 Hz (69.12 s). --passes alone renders the
// whole pass; with --seconds the shorter limit wins. Numbers with junk are usage errors.
TEST(Modrender, PassesRenderTheWholePassPastSixtySeconds) {
  ModuleBuilder b;
  b.Sample(1, {.length_words = 200, .volume = 40, .repeat_start = 20, .repeat_length = 180});
  b.Song(9, 127, {0, 0, 0, 0, 0, 0, 0, 0, 0});
  b.Put({{.row = 0, .period = 428, .sample = 1}});
  const test_support::TempDir dir("qvx-modrender");
  const std::string mod = dir / "long.mod";
  const std::string wav = dir / "long.wav";
  {
    const std::vector<uint8_t> bytes = b.Bytes("0001");
    std::ofstream(mod, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  const struct {
    const char* options;
    int status;
    uint32_t frames;
  } kCases[] = {
      {"--passes 1", 0, 3456u * 441},
      {"--passes 1 --seconds 10", 0, 10u * 22050},
      {"--passes 1x", 1, 0},
      {"--seconds 99999999999999999999", 1, 0},
  };
  for (const auto& c : kCases) {
    std::remove(wav.c_str());
    const std::string command = std::string(QVX_MODRENDER_BINARY) + " " + mod + " " + wav +
                                " --rate 22050 " + c.options + " 2>/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.status == 0 ? 0 : 2) << c.options;
    if (c.status != 0) continue;
    const std::vector<uint8_t> out = ReadAll(wav);
    ASSERT_GE(out.size(), 44u) << c.options;
    EXPECT_EQ(Le32(out, 40), c.frames * 4) << c.options;
  }
}

TEST(Modrender, RefusesAModuleThatDoesNotLoad) {
  const test_support::TempDir dir("qvx-modrender");
  const std::string mod = dir / "bad.mod";
  std::ofstream(mod, std::ios::binary) << std::string(700, '\0');  // song length 0
  const std::string command =
      std::string(QVX_MODRENDER_BINARY) + " " + mod + " " + dir / "bad.wav" + " 2>/dev/null";
  EXPECT_NE(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace replayer_test
