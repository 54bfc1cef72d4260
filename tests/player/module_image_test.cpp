// The stored tune against the module layout it must have: header values, sample table,
// pattern contents, effect set, sample data size and the shape of the synthesised samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "tests/player/module_file.h"

namespace {

using namespace module_test;

class ModuleImageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(module.size(), 21000u) << "generated/module_image.bin"; }
  std::vector<uint8_t> module = ModuleImageBytes();
};

TEST_F(ModuleImageTest, TitleAndSampleNamesAreZero) {
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(module[i], 0) << "title byte " << i;
  for (int s = 0; s < 31; ++s)
    for (int i = 0; i < 22; ++i) EXPECT_EQ(module[20 + 30 * s + i], 0) << "sample " << s + 1;
}

TEST_F(ModuleImageTest, SongLengthRestartOrderAndTag) {
  EXPECT_EQ(module[950], 13);
  EXPECT_EQ(module[951], 127);
  const std::array<uint8_t, 13> played = {0, 0, 1, 2, 3, 4, 5, 6, 5, 6, 0, 0, 7};
  for (size_t i = 0; i < 128; ++i) {
    EXPECT_EQ(module[952 + i], i < played.size() ? played[i] : 0) << "order position " << i;
  }
  EXPECT_EQ(std::string(module.begin() + 1080, module.begin() + 1084), "0001");
}

struct SampleRow {
  int length, finetune, volume, repeat_start, repeat_length;
};

// Samples 1..16 as stored; 17..31 are empty.
constexpr SampleRow kSampleTable[16] = {
    {1083, 0, 33, 0, 1},  {2080, 0, 62, 1949, 124}, {828, 0, 64, 0, 1},  {23, 13, 8, 7, 16},
    {22, 13, 8, 6, 16},   {21, 13, 8, 5, 16},       {20, 13, 8, 4, 16},  {19, 13, 8, 3, 16},
    {1625, 14, 39, 0, 1}, {23, 13, 21, 7, 16},      {18, 13, 8, 2, 16},  {22, 13, 21, 6, 16},
    {18, 13, 21, 2, 16},  {19, 13, 21, 3, 16},      {20, 13, 21, 4, 16}, {21, 13, 21, 5, 16},
};

SampleRow StoredSample(const std::vector<uint8_t>& m, int number) {
  const size_t at = 20 + 30 * (number - 1);
  return {Word(m, at + 22), m[at + 24], m[at + 25], Word(m, at + 26), Word(m, at + 28)};
}

TEST_F(ModuleImageTest, SampleHeadersMatchTheTable) {
  for (int s = 1; s <= 31; ++s) {
    const SampleRow want = s <= 16 ? kSampleTable[s - 1] : SampleRow{0, 0, 0, 0, 1};
    const SampleRow got = StoredSample(module, s);
    EXPECT_EQ(got.length, want.length) << "sample " << s;
    EXPECT_EQ(got.finetune, want.finetune) << "sample " << s;
    EXPECT_EQ(got.volume, want.volume) << "sample " << s;
    EXPECT_EQ(got.repeat_start, want.repeat_start) << "sample " << s;
    EXPECT_EQ(got.repeat_length, want.repeat_length) << "sample " << s;
  }
}

TEST_F(ModuleImageTest, SampleDataFillsTheRestExactly) {
  size_t words = 0;
  for (int s = 1; s <= 31; ++s) words += StoredSample(module, s).length;
  EXPECT_EQ(words * 2, 11724u);
  EXPECT_EQ(module.size() - kSamplesAt, words * 2);
}

TEST_F(ModuleImageTest, EveryPeriodIsANoteOfTheFinetuneZeroTable) {
  const std::set<int> periods = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                                 428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                                 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};
  for (const Cell& c : AllCells(module)) {
    if (c.period) {
      EXPECT_TRUE(periods.count(c.period)) << c.period << " at " << c.pattern << "/" << c.row;
    }
  }
}

// Effect keys: 0x00..0x0F for the plain effects, 0xE0..0xEF for the extended ones.
int EffectKey(const Cell& c) {
  return c.effect == 0xE ? 0xE0 | (c.param >> 4) : c.effect;
}

TEST_F(ModuleImageTest, UsesExactlyTheAllowedEffectsEachAtLeastOnce) {
  const std::set<int> allowed = {0x0, 0x1, 0x3, 0x4, 0x5, 0x6, 0xA, 0xC, 0xE0, 0xEA, 0xED, 0xF};
  std::set<int> used;
  std::set<int> speeds;
  for (const Cell& c : AllCells(module)) {
    if (c.effect == 0 && c.param == 0) continue;  // no effect
    used.insert(EffectKey(c));
    EXPECT_TRUE(allowed.count(EffectKey(c)))
        << std::hex << "effect " << EffectKey(c) << " at pattern " << c.pattern << " row "
        << std::dec << c.row << " channel " << c.channel;
    if (c.effect == 0xF) speeds.insert(c.param);
  }
  EXPECT_EQ(used, allowed);
  // Speeds only, so the tempo stays 125.
  EXPECT_EQ(speeds, (std::set<int>{2, 3, 6, 7, 8}));
}

TEST_F(ModuleImageTest, EndingSilencesTheUpperChannelsAtRow44) {
  for (int channel : {2, 3}) {
    const Cell c = CellAt(module, 7, 44, channel);
    EXPECT_EQ(c.sample, 18) << "channel " << channel;
    EXPECT_EQ(c.period, 0) << "channel " << channel;
  }
  EXPECT_EQ(StoredSample(module, 18).volume, 0);
  EXPECT_EQ(StoredSample(module, 18).length, 0);
}

TEST_F(ModuleImageTest, CellsNameOnlySamplesWithData) {
  // The one planned exception is the silencing sample 18 of the ending.
  for (const Cell& c : AllCells(module)) {
    if (c.sample == 0 || (c.sample == 18 && c.pattern == 7 && c.row == 44)) continue;
    EXPECT_GT(StoredSample(module, c.sample).length, 0)
        << "sample " << c.sample << " at " << c.pattern << "/" << c.row << "/" << c.channel;
  }
}

TEST_F(ModuleImageTest, EverySampleWithDataIsPlayed) {
  // A sample whose data no cell names is 8 KB of the program spent on nothing.
  std::set<int> named, with_data;
  for (const Cell& c : AllCells(module)) {
    if (c.sample != 0 && c.sample != 18) named.insert(c.sample);
  }
  for (int s = 1; s <= 31; ++s) {
    if (StoredSample(module, s).length > 0) with_data.insert(s);
  }
  EXPECT_EQ(named, with_data);
}

// Ticks each pattern lasts as the song plays it from position 0 at speed 6; a speed effect
// counts from its own row.
std::map<int, int> TicksPerPattern(const std::vector<uint8_t>& m) {
  std::map<int, int> ticks;
  int speed = 6;
  for (int pos = 0; pos < m[950]; ++pos) {
    const int pattern = m[952 + pos];
    int total = 0;
    for (int r = 0; r < 64; ++r) {
      for (int k = 0; k < 4; ++k) {
        const Cell c = CellAt(m, pattern, r, k);
        if (c.effect == 0xF) speed = c.param;
      }
      total += speed;
    }
    if (ticks.count(pattern)) {
      EXPECT_EQ(ticks[pattern], total) << "pattern " << pattern << " at position " << pos;
    }
    ticks[pattern] = total;
  }
  return ticks;
}

TEST_F(ModuleImageTest, SpeedChangesKeepEveryPatternButTheEndingInWholeBars) {
  // 96 ticks make a 4/4 bar at speed 6; faster and slower rows must balance within a pattern.
  for (const auto& [pattern, ticks] : TicksPerPattern(module)) {
    if (pattern != 7) {
      EXPECT_EQ(ticks, 4 * 96) << "pattern " << pattern;
    }
  }
}

// Sample data by number.
std::vector<int8_t> SampleData(const std::vector<uint8_t>& m, int number) {
  size_t at = kSamplesAt;
  for (int s = 1; s < number; ++s) at += 2 * StoredSample(m, s).length;
  const size_t bytes = 2 * StoredSample(m, number).length;
  return std::vector<int8_t>(m.begin() + at, m.begin() + at + bytes);
}

TEST_F(ModuleImageTest, LoopedSamplesRepeatWithoutASeam) {
  // The bass is held steady from its loop start on, so its points past the loop end repeat
  // the loop's first points.
  const std::vector<int8_t> bass = SampleData(module, 2);
  const size_t start = 2 * 1949, end = start + 2 * 124;
  for (size_t i = end; i < bass.size(); ++i) {
    EXPECT_EQ(bass[i], bass[i - (end - start)]) << "bass point " << i;
  }
  // The loop itself is not flat.
  const auto [lo, hi] = std::minmax_element(bass.begin() + start, bass.begin() + end);
  EXPECT_GT(*hi - *lo, 60);
}

TEST_F(ModuleImageTest, ChipLoopsCarryNoDcOffset) {
  // An offset would click each time a note starts or the channel falls silent.
  for (int s : {4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16}) {
    const std::vector<int8_t> d = SampleData(module, s);
    const SampleRow h = StoredSample(module, s);
    int sum = 0;
    for (size_t i = 2 * h.repeat_start; i < d.size(); ++i) sum += d[i];
    EXPECT_LE(std::abs(sum), 32) << "sample " << s;
  }
}

TEST_F(ModuleImageTest, TheHiHatIsNoiseThatDoesNotRepeat) {
  // A hat that repeats every n points sounds as a comb of lines n points apart in frequency,
  // a pitched buzz; noise is alike to itself at no lag.
  const std::vector<int8_t> hat = SampleData(module, 9);
  const size_t n = hat.size() / 2;  // the louder first half
  double energy = 0;
  for (size_t i = 0; i < n; ++i) energy += double(hat[i]) * hat[i];
  ASSERT_GT(energy, 0);
  for (size_t lag = 2; lag <= 512; ++lag) {
    double alike = 0;
    for (size_t i = 0; i < n; ++i) alike += double(hat[i]) * hat[i + lag];
    EXPECT_LT(std::abs(alike) / energy, 0.3) << "lag " << lag;
  }
}

TEST_F(ModuleImageTest, OneShotsStartSilentAndEndNearZero) {
  for (int s : {1, 3, 9}) {
    const std::vector<int8_t> d = SampleData(module, s);
    EXPECT_EQ(d[0], 0) << "sample " << s;
    EXPECT_EQ(d[1], 0) << "sample " << s;
    EXPECT_LE(std::abs(d.back()), 2) << "sample " << s;
    const auto [lo, hi] = std::minmax_element(d.begin(), d.end());
    EXPECT_GT(*hi - *lo, 150) << "sample " << s << " is nearly silent";
  }
}

}  // namespace
