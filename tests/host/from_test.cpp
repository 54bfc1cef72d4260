// --from: a run that starts its outputs at a frame writes exactly the stretch of a whole run
// from there: the recording's frames and sound, the WAV, the trace.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/trace_file.h"
#include "tests/support/wav_file.h"

namespace {

constexpr int kFrom = 1500;
constexpr int kEnd = 1600;

int Sh(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The trace's lines of frames from `frame` on, without the poll summaries (a count that runs
// across the start is summed on either side of it).
std::vector<std::string> TraceFrom(const std::string& path, uint64_t frame) {
  std::vector<std::string> out;
  for (const test_support::TraceLine& l : test_support::ReadTrace(path)) {
    if (l.frame >= frame && l.ev != "status_reads") out.push_back(l.text);
  }
  return out;
}

TEST(From, OutputsAreTheStretchOfAWholeRun) {
  if (Sh("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "needs ffmpeg";
  test_support::TempDir dir("from");
  const std::string run =
      std::string(QVX_INTRO_BINARY) + " --headless --card gus --keys 20:enter --max-frames " +
      std::to_string(kEnd) + " --record-size 320x240 --drive-c " + dir.path() + "/c";
  ASSERT_EQ(Sh(run + " --record " + dir / "whole.mkv" + " --wav " + dir / "whole.wav" +
               " --trace " + dir / "whole.jsonl" + " 2>/dev/null"),
            124);
  ASSERT_EQ(Sh(run + " --from " + std::to_string(kFrom) + " --record " + dir / "clip.mkv" +
               " --wav " + dir / "clip.wav" + " --trace " + dir / "clip.jsonl" + " 2>/dev/null"),
            124);

  // The recording: a hash of each decoded frame, and the decoded sound.
  for (const char* name : {"whole", "clip"}) {
    const std::string in = dir / (std::string(name) + ".mkv");
    ASSERT_EQ(Sh("ffmpeg -v error -i " + in + " -map 0:v -f framemd5 " + dir / name +
                 ".md5 && ffmpeg -v error -i " + in + " -map 0:a -f s16le " + dir / name + ".pcm"),
              0);
  }
  auto hashes = [&](const char* name) {
    std::vector<std::string> out;
    for (const std::string& line : Lines(test_support::Slurp(dir / (std::string(name) + ".md5")))) {
      if (!line.empty() && line[0] != '#') out.push_back(line.substr(line.rfind(',') + 1));
    }
    return out;
  };
  const std::vector<std::string> whole = hashes("whole"), clip = hashes("clip");
  ASSERT_EQ(whole.size(), size_t{kEnd + 1});
  ASSERT_EQ(clip.size(), size_t{kEnd - kFrom + 1});
  EXPECT_TRUE(std::equal(clip.begin(), clip.end(), whole.begin() + kFrom)) << "the frames";
  const std::string whole_pcm = test_support::Slurp(dir / "whole.pcm");
  const std::string clip_pcm = test_support::Slurp(dir / "clip.pcm");
  // The file's sound for frame k starts at k x 44,100 x 500 / 35,043 stereo frames.
  const size_t cut = size_t{kFrom} * 44100 * 500 / 35043 * 4;
  ASSERT_GT(clip_pcm.size(), 0u);
  EXPECT_EQ(clip_pcm, whole_pcm.substr(cut)) << "the sound";

  // The WAV: the whole run's from the retrace of the frame on.
  const test_support::Wav whole_wav = test_support::ReadWav(dir / "whole.wav");
  const test_support::Wav clip_wav = test_support::ReadWav(dir / "clip.wav");
  const size_t frames = clip_wav.samples.size() / 2;
  EXPECT_GT(frames, size_t{(kEnd - kFrom - 1) * 629});
  EXPECT_LT(frames, size_t{(kEnd - kFrom + 1) * 630});
  ASSERT_LE(clip_wav.samples.size(), whole_wav.samples.size());
  EXPECT_TRUE(
      std::equal(clip_wav.samples.begin(), clip_wav.samples.end(),
                 whole_wav.samples.end() - static_cast<ptrdiff_t>(clip_wav.samples.size())));

  // The trace: the whole run's lines of those frames.
  const std::vector<std::string> clip_trace = TraceFrom(dir / "clip.jsonl", 0);
  ASSERT_FALSE(clip_trace.empty());
  EXPECT_EQ(clip_trace, TraceFrom(dir / "whole.jsonl", kFrom));
}

TEST(From, RefusesAFrameAfterTheEnd) {
  EXPECT_EQ(Sh(std::string(QVX_INTRO_BINARY) +
               " --headless --max-frames 10 --from 11 2>/dev/null >/dev/null"),
            2);
}

}  // namespace
