// The modbuild tool run as the build runs it: the committed score gives the generated module
// byte for byte, and broken sources stop it with the line that is wrong.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/player/module_file.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using module_test::ReadFile;

struct ToolRun {
  int status;
  std::string errors;
};

class ModbuildTest : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name) << text;
  }

  ToolRun Run(const std::string& score, const std::string& samples, const std::string& extra = "") {
    const std::string command = std::string(QVX_MODBUILD) + " --score " + score + " --samples " +
                                samples + " --out " + (dir / "out.bin").string() + " " + extra +
                                " 2> " + (dir / "errors.txt").string();
    const int status = std::system(command.c_str());
    const std::vector<uint8_t> errors = ReadFile((dir / "errors.txt").string());
    return {status, std::string(errors.begin(), errors.end())};
  }

  test_support::TempDir temp{"qvx-modbuild"};
  fs::path dir = temp.path();
};

TEST_F(ModbuildTest, CommittedScoreGivesTheGeneratedModuleAgain) {
  const ToolRun run = Run(QVX_SOURCE_DIR "/assets/music/score.txt",
                          QVX_SOURCE_DIR "/assets/music/samples.txt", "--expect-bytes 21000");
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(ReadFile((dir / "out.bin").string()), module_test::ModuleImageBytes());
}

// A one-pattern score whose row `row` is replaced by `row_text`.
std::string Score(int row, const std::string& row_text) {
  std::string text = "order 0\nrestart 127\npattern 0\n";
  for (int r = 0; r < 64; ++r) {
    char line[80];
    std::snprintf(line, sizeof line, "%02d | C-2 01 ... | --- .. ... | --- .. ... | --- .. ...\n",
                  r);
    text += r == row ? row_text + "\n" : line;
  }
  return text;
}

const char* kOneChip =
    "sample 1\n  length=18 finetune=0 volume=64 repeat_start=2 repeat_length=16\n"
    "  synth=chip wave=square cycles=1 amp=100 attack_amp=100\n";

TEST_F(ModbuildTest, SmallScoreBuildsHeaderPatternAndSample) {
  Write("score.txt", Score(5, "05 | A#3 01 C20 | --- .. ... | --- .. ... | --- .. ..."));
  Write("samples.txt", kOneChip);
  const ToolRun run = Run((dir / "score.txt").string(), (dir / "samples.txt").string());
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::vector<uint8_t> m = ReadFile((dir / "out.bin").string());
  ASSERT_EQ(m.size(), 1084u + 1024u + 36u);
  EXPECT_EQ(m[950], 1);
  EXPECT_EQ(m[951], 127);
  const module_test::Cell c = module_test::CellAt(m, 0, 5, 0);
  EXPECT_EQ(c.period, 120);  // A#-3
  EXPECT_EQ(c.sample, 1);
  EXPECT_EQ(c.effect, 0xC);
  EXPECT_EQ(c.param, 0x20);
}

struct BrokenSource {
  const char* name;
  std::string score;
  std::string samples;
  std::string message;  // part of what the tool must say
};

TEST_F(ModbuildTest, BrokenSourcesFailWithTheirLine) {
  const BrokenSource cases[] = {
      {"note out of range", Score(3, "03 | C-4 01 ... | --- .. ... | --- .. ... | --- .. ..."),
       kOneChip, ":7: 'C-4' is not a note"},
      {"rows out of order", Score(3, "04 | C-2 01 ... | --- .. ... | --- .. ... | --- .. ..."),
       kOneChip, ":7: expected row 3"},
      {"three channels", Score(0, "00 | C-2 01 ... | --- .. ... | --- .. ..."), kOneChip,
       ":4: a row is"},
      {"bad effect", Score(9, "09 | C-2 01 CXX | --- .. ... | --- .. ... | --- .. ..."), kOneChip,
       ":13: 'CXX' is not an effect"},
      {"note before any sample", Score(2, "02 | --- .. ... | C-2 .. ... | --- .. ... | --- .. ..."),
       kOneChip, ":6: pattern 0: a note before any sample"},
      {"too few rows",
       "order 0\nrestart 127\npattern 0\n00 | --- .. ... | --- .. ... | --- .. ... | --- .. ...\n",
       kOneChip, ":3: pattern has 1 of 64 rows"},
      {"unknown recipe parameter", Score(-1, ""), std::string(kOneChip) + "  colour=blue\n",
       ":1: unknown parameter colour=blue"},
      {"chip loop not at the end", Score(-1, ""),
       "sample 1\n  length=20 finetune=0 volume=64 repeat_start=2 repeat_length=16\n"
       "  synth=chip wave=square cycles=1 amp=100 attack_amp=100\n",
       ":1: a chip sample is a 16-word loop at its end"},
      {"loop past the end", Score(-1, ""),
       "sample 1 length=10 finetune=0 volume=64 repeat_start=2 repeat_length=16 synth=chip\n",
       ":1: the loop runs past the sample's end"},
  };
  for (const BrokenSource& c : cases) {
    Write("score.txt", c.score);
    Write("samples.txt", c.samples);
    fs::remove(dir / "out.bin");
    const ToolRun run = Run((dir / "score.txt").string(), (dir / "samples.txt").string());
    EXPECT_NE(run.status, 0) << c.name;
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << c.name << ": " << run.errors;
    EXPECT_FALSE(fs::exists(dir / "out.bin")) << c.name;
  }
}

TEST_F(ModbuildTest, WrongSizeWritesNothing) {
  Write("score.txt", Score(-1, ""));
  Write("samples.txt", kOneChip);
  const ToolRun run =
      Run((dir / "score.txt").string(), (dir / "samples.txt").string(), "--expect-bytes 21000");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.errors.find("not 21000"), std::string::npos) << run.errors;
  EXPECT_FALSE(fs::exists(dir / "out.bin"));
}

}  // namespace
