// The replayer against libxmp in its ProTracker mode: for small modules that each exercise an
// effect, the period and volume of every channel agree tick by tick, and so do position, row,
// speed and tempo. libxmp does not know our tag, so its copy of a module carries "M.K.".
#include <xmp.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/player/module_builder.h"
#include "tests/player/timeline.h"

namespace replayer_test {
namespace {

std::vector<TickState> XmpTimeline(std::vector<uint8_t> file, int ticks, int channels) {
  std::vector<TickState> out;
  xmp_context context = xmp_create_context();
  if (xmp_load_module_from_memory(context, file.data(), static_cast<long>(file.size())) != 0) {
    xmp_free_context(context);
    return out;
  }
  xmp_start_player(context, 44100, 0);
  xmp_set_player(context, XMP_PLAYER_MODE, XMP_MODE_PROTRACKER);
  for (int i = 0; i < ticks; ++i) {
    if (xmp_play_frame(context) != 0) break;
    xmp_frame_info info;
    xmp_get_frame_info(context, &info);
    TickState t;
    t.order = info.pos;
    t.row = info.row;
    t.speed = info.speed;
    t.tempo = info.bpm;
    for (int k = 0; k < channels; ++k) {
      // libxmp keeps periods with 12 fraction bits: 1/4096 of a period.
      t.period[k] = static_cast<int>(info.channel_info[k].period);
      t.volume[k] = info.channel_info[k].volume;
    }
    out.push_back(t);
  }
  xmp_end_player(context);
  xmp_release_module(context);
  xmp_free_context(context);
  return out;
}

// Sample 1: looped, finetune 0, volume 48. Sample 2: one-shot, finetune +5, volume 20, long
// enough to outlast every case (libxmp reports a finished one-shot voice at volume 0).
// Sample 3: looped, finetune -3, volume 64. Sample 4: finetune -1, volume 40.
ModuleBuilder Base() {
  ModuleBuilder b;
  b.Sample(
      1,
      {.length_words = 256, .finetune = 0, .volume = 48, .repeat_start = 16, .repeat_length = 240});
  b.Sample(
      2,
      {.length_words = 20000, .finetune = 5, .volume = 20, .repeat_start = 0, .repeat_length = 1});
  b.Sample(3, {.length_words = 256,
               .finetune = 13,
               .volume = 64,
               .repeat_start = 16,
               .repeat_length = 240});
  b.Sample(4, {.length_words = 256,
               .finetune = 15,
               .volume = 40,
               .repeat_start = 16,
               .repeat_length = 240});
  b.Song(1, 127, {0});
  return b;
}

// Where we differ from libxmp on purpose: our values for one channel over a span of ticks.
// An empty list leaves that field to the comparison with libxmp.
struct Ours {
  int channel = 0;
  int first_tick = 0;
  std::vector<int> periods = {};
  std::vector<int> volumes = {};
};

// libxmp computes periods from a formula, ours come from the tracker's table, which lies up
// to 1.41 periods off the formula (678 for 679.4): they agree to within 1.5 periods.
bool SamePeriod(int ours, int libxmp_4096ths) {
  return std::abs(ours * 4096 - libxmp_4096ths) < 6144;
}

struct OracleCase {
  const char* name;
  std::vector<Cell> cells;
  int rows = 8;  // 6-tick rows' worth of ticks to compare
  std::vector<uint8_t> orders = {0};
  uint8_t restart = 127;
  const char* why = "";  // why we differ, when `ours` is set
  std::vector<Ours> ours = {};
  int ticks = 0;  // when set, the ticks to compare instead of rows x 6
};

void PrintTo(const OracleCase& c, std::ostream* os) {
  *os << c.name;
}

class Oracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(Oracle, PeriodsAndVolumesAgreeWithLibxmpEveryTick) {
  const OracleCase& c = GetParam();
  ModuleBuilder b = Base();
  b.Song(static_cast<uint8_t>(c.orders.size()), c.restart, c.orders);
  for (const Cell& cell : c.cells) b.Put(cell);
  const int ticks = c.ticks != 0 ? c.ticks : c.rows * 6;
  const std::vector<TickState> ours = OurTimeline(b.Bytes("0001"), ticks);
  const std::vector<TickState> theirs = XmpTimeline(b.Bytes("M.K."), ticks, 4);
  ASSERT_FALSE(theirs.empty()) << "libxmp did not play the module";
  const size_t n = std::min(ours.size(), theirs.size());
  EXPECT_EQ(ours.size(), theirs.size());
  for (size_t i = 0; i < n; ++i) {
    const TickState& a = ours[i];
    const TickState& x = theirs[i];
    bool same = a.order == x.order && a.row == x.row && a.speed == x.speed && a.tempo == x.tempo;
    for (int k = 0; k < 4; ++k) {
      bool period_same = SamePeriod(a.period[k], x.period[k]);
      bool volume_same = a.volume[k] == x.volume[k];
      for (const Ours& o : c.ours) {
        const int at = static_cast<int>(i) - o.first_tick;
        if (o.channel != k || at < 0) continue;
        if (at < static_cast<int>(o.periods.size())) period_same = a.period[k] == o.periods[at];
        if (at < static_cast<int>(o.volumes.size())) volume_same = a.volume[k] == o.volumes[at];
      }
      same = same && period_same && volume_same;
    }
    if (!same) {
      std::string context;
      for (size_t j = (i >= 3 ? i - 3 : 0); j < std::min(n, i + 4); ++j) {
        TickState scaled = theirs[j];
        for (int& p : scaled.period) p = (p + 2048) / 4096;
        context +=
            (j == i ? "> " : "  ") + std::to_string(j) + " ours   " + Describe(ours[j], 4) + "\n";
        context += "  " + std::to_string(j) + " libxmp " + Describe(scaled, 4) + "\n";
      }
      ADD_FAILURE() << "tick " << i << " differs" << (*c.why ? " (we differ on purpose: " : "")
                    << c.why << (*c.why ? ")" : "") << "\n"
                    << context;
      return;
    }
  }
}

constexpr uint16_t C2 = 428, D2 = 381, G2 = 285, C3 = 214, C1 = 856, A2 = 254, E2 = 339;

const OracleCase kCases[] = {
    {"Arpeggio",
     {{.row = 0, .period = C2, .sample = 1, .effect = 0x0, .param = 0x47},
      {.row = 1, .effect = 0x0, .param = 0x37},
      {.row = 2, .period = C3, .sample = 3, .effect = 0x0, .param = 0x37}},
     4},
    {"ArpeggioPastTheTopReadsTheTableEnd",
     {{.row = 0, .period = C3, .sample = 3, .effect = 0x0, .param = 0x0C}},
     1,
     {0},
     127,
     "the tracker steps through its period table and reads the 0 that ends the finetune's row; "
     "libxmp computes an octave up",
     {{.channel = 0, .first_tick = 0, .periods = {219, 219, 0, 219, 219, 0}}}},
    {"PortamentoUpAndDownClampAtTheTableEnds",
     {{.row = 0, .period = 120, .sample = 1, .effect = 0x1, .param = 0x02},
      {.row = 1, .effect = 0x1, .param = 0x01},
      {.row = 2, .channel = 1, .period = 808, .sample = 1, .effect = 0x2, .param = 0x08},
      {.row = 3, .channel = 1, .effect = 0x2, .param = 0x20},
      {.row = 4, .channel = 1, .effect = 0x2, .param = 0x20}},
     6},
    {"TonePortamentoToTargetWithMemory",
     {{.row = 0, .period = C2, .sample = 1},
      {.row = 1, .period = C3, .effect = 0x3, .param = 0x10},
      {.row = 2, .effect = 0x3, .param = 0x00},
      {.row = 3, .effect = 0x3, .param = 0x00},
      {.row = 4, .period = C1, .effect = 0x3, .param = 0x40},
      {.row = 5, .effect = 0x3},
      {.row = 6, .effect = 0x3}},
     10},
    {"TonePortamentoTargetAtNegativeFinetune",
     {{.row = 0, .period = C3, .sample = 3},
      {.row = 1, .period = C2, .effect = 0x3, .param = 0x30},
      {.row = 2, .effect = 0x3},
      {.row = 3, .channel = 1, .period = G2, .sample = 4},
      {.row = 4, .channel = 1, .period = D2, .effect = 0x3, .param = 0x08},
      {.row = 5, .channel = 1, .effect = 0x3}},
     8},
    {"VibratoSkipsTickZeroKeepsMemoryAndResetsOnNote",
     {{.row = 0, .period = A2, .sample = 1, .effect = 0x4, .param = 0x48},
      {.row = 1, .effect = 0x4, .param = 0x00},
      {.row = 2, .effect = 0x4, .param = 0x80},
      {.row = 3, .effect = 0x0, .param = 0x00},
      {.row = 4, .period = A2, .effect = 0x4, .param = 0x00},
      {.row = 5, .effect = 0x4, .param = 0x2F}},
     8},
    {"VibratoSquare",
     {{.row = 0, .period = A2, .sample = 1, .effect = 0xE, .param = 0x42},
      {.row = 1, .effect = 0x4, .param = 0x8C},
      {.row = 2, .effect = 0x4}},
     4},
    {"VibratoKeepsItsPositionOnANoteAfterE44",
     {{.row = 0, .period = A2, .sample = 1, .effect = 0xE, .param = 0x44},
      {.row = 1, .effect = 0x4, .param = 0x84},
      {.row = 2, .period = A2, .effect = 0x4}},
     3,
     {0},
     127,
     "bit 2 of the vibrato waveform keeps the position across a new note in the tracker; "
     "libxmp restarts it",
     {{.channel = 0, .first_tick = 12, .periods = {254, 249, 247, 249, 254, 259}}}},
    {"VibratoRampDown",
     {{.row = 0, .period = A2, .sample = 1, .effect = 0xE, .param = 0x41},
      {.row = 1, .effect = 0x4, .param = 0x8C}},
     2,
     {0},
     127,
     "the tracker's ramp rises from 0 over the first half-cycle and falls from 255 over the "
     "second; libxmp's ramp starts at its top",
     {{.channel = 0, .first_tick = 6, .periods = {254, 254, 260, 266, 272, 231}}}},
    {"TonePortamentoWithVolumeSlide",
     {{.row = 0, .period = C3, .sample = 1},
      {.row = 1, .period = C2, .effect = 0x3, .param = 0x08},
      {.row = 2, .effect = 0x5, .param = 0x04},
      {.row = 3, .effect = 0x5, .param = 0x30},
      {.row = 4, .effect = 0x5, .param = 0x0F}},
     6},
    {"VibratoWithVolumeSlide",
     {{.row = 0, .period = E2, .sample = 1, .effect = 0x4, .param = 0x66},
      {.row = 1, .effect = 0x6, .param = 0x02},
      {.row = 2, .effect = 0x6, .param = 0x20}},
     4},
    {"TremoloSineAndSquare",
     {{.row = 0, .period = C2, .sample = 2, .effect = 0x7, .param = 0x48},
      {.row = 1, .effect = 0x7},
      {.row = 2, .effect = 0xE, .param = 0x72},
      {.row = 3, .effect = 0x7, .param = 0x6F},
      {.row = 4, .effect = 0x7, .param = 0x00},
      {.row = 5, .period = C2, .sample = 1}},
     7},
    {"TremoloRampFollowsTheVibratoPosition",
     {{.row = 0, .period = C2, .sample = 2, .effect = 0xE, .param = 0x71},
      {.row = 1, .effect = 0x7, .param = 0x48},
      {.row = 2, .effect = 0x7, .param = 0x00}},
     3,
     {0},
     127,
     "the tracker's ramp tremolo takes its direction from the vibrato position (a slip in its "
     "replay routine that songs were written against)",
     {{.channel = 0,
       .first_tick = 6,
       .volumes = {20, 20, 24, 28, 32, 36, 20, 40, 44, 48, 20, 16}}}},
    {"VolumeSlidesAndSetVolume",
     {{.row = 0, .period = C2, .sample = 2, .effect = 0xA, .param = 0x04},
      {.row = 1, .effect = 0xA, .param = 0x10},
      {.row = 2, .effect = 0xA, .param = 0x0F},
      {.row = 3, .effect = 0xA, .param = 0x0F},
      {.row = 4, .effect = 0xC, .param = 0x50},
      {.row = 5, .effect = 0xC, .param = 0x20},
      {.row = 6, .effect = 0xA, .param = 0xF0}},
     8},
    {"SampleNumberWithoutNoteLoadsVolume",
     {{.row = 0, .period = C2, .sample = 1, .effect = 0xC, .param = 0x10},
      {.row = 1, .sample = 2},
      {.row = 2, .sample = 3},
      {.row = 3, .sample = 1, .effect = 0xA, .param = 0x04}},
     5},
    {"SampleOffsetKeepsPitchAndVolume",
     {{.row = 0, .period = C2, .sample = 1, .effect = 0x9, .param = 0x01},
      {.row = 1, .period = D2, .effect = 0x9, .param = 0x00},
      {.row = 2, .period = E2, .sample = 1, .effect = 0x9, .param = 0xFF}},
     4},
    {"FinePortamentoAndFineVolume",
     {{.row = 0, .period = C2, .sample = 1, .effect = 0xE, .param = 0x1F},
      {.row = 1, .effect = 0xE, .param = 0x2A},
      {.row = 2, .effect = 0xE, .param = 0xA9},
      {.row = 3, .effect = 0xE, .param = 0xBF},
      {.row = 4, .effect = 0xE, .param = 0xB4},
      {.row = 5, .channel = 1, .period = 115, .sample = 1, .effect = 0xE, .param = 0x15},
      {.row = 6, .channel = 1, .effect = 0xE, .param = 0x15}},
     8},
    {"GlissandoSoundsTheNoteAtOrAbove",
     {{.row = 0, .period = C2, .sample = 1, .effect = 0xE, .param = 0x31},
      {.row = 1, .period = C3, .effect = 0x3, .param = 0x0B},
      {.row = 2, .effect = 0xE, .param = 0x30},
      {.row = 3, .effect = 0x3}},
     4,
     {0},
     127,
     "the tracker's glissando sounds the first table note at or above the sliding pitch; "
     "libxmp rounds to the nearest",
     // Row 2 has no slide: the voice keeps the last note it was given (E3x sets no period).
     {{.channel = 0,
       .first_tick = 6,
       .periods = {428, 404, 404, 381, 381, 360, 360, 360, 360, 360, 360, 360}}}},
    {"FilterUnusedAndFunkChangeNothing",
     {{.row = 0, .period = C2, .sample = 1, .effect = 0x4, .param = 0x44},
      {.row = 1, .effect = 0xE, .param = 0x01},
      {.row = 2, .effect = 0xE, .param = 0x81},
      {.row = 3, .effect = 0xE, .param = 0xF5},
      {.row = 4, .effect = 0xE, .param = 0x00}},
     5,
     {0},
     127,
     "an Exy row sets no period, so the voice keeps the pitch the vibrato left on it (435); "
     "libxmp goes back to the note",
     {{.channel = 0, .first_tick = 6, .periods = std::vector<int>(24, 435)}}},
    {"SetFinetune",
     {{.row = 0, .period = C2, .sample = 1, .effect = 0xE, .param = 0x57},
      {.row = 1, .period = C2, .effect = 0xE, .param = 0x5F},
      {.row = 2, .period = C2, .sample = 1}},
     4},
    {"PatternLoop",
     {{.row = 0, .period = C2, .sample = 1},
      {.row = 1, .effect = 0xE, .param = 0x60},
      {.row = 2, .effect = 0xA, .param = 0x01},
      {.row = 3, .effect = 0xE, .param = 0x62},
      {.row = 4, .channel = 1, .period = D2, .sample = 2}},
     12},
    {"RetriggerAndCut",
     {{.row = 0, .period = C2, .sample = 1, .effect = 0xE, .param = 0x92},
      {.row = 1, .effect = 0xE, .param = 0x93},
      {.row = 2, .effect = 0xE, .param = 0xC3},
      {.row = 3, .period = D2, .sample = 1, .effect = 0xE, .param = 0xC0},
      {.row = 4, .period = D2, .sample = 2, .effect = 0xE, .param = 0xC9}},
     6},
    {"NoteDelay",
     {{.row = 0, .period = C2, .sample = 1},
      {.row = 1, .period = G2, .effect = 0xE, .param = 0xD3},
      {.row = 2, .period = C3, .effect = 0xE, .param = 0xD0},
      {.row = 3, .period = D2, .sample = 1, .effect = 0xE, .param = 0xD9},
      {.row = 4, .effect = 0xA, .param = 0x01}},
     6,
     {0},
     127,
     "ED9 at speed 6 never strikes its note, but the tracker has taken the note's period, and "
     "the next row's effect puts it on the voice that still plays the old note",
     {{.channel = 0,
       .first_tick = 24,
       .periods = {381, 381, 381, 381, 381, 381, 381, 381, 381, 381, 381, 381}}}},
    {"NoteDelayLoadsTheVolumeOnTickZero",
     {{.row = 0, .period = C2, .sample = 1},
      {.row = 1, .period = G2, .sample = 2, .effect = 0xE, .param = 0xD3}},
     2,
     {0},
     127,
     "the tracker sets the named sample's volume at once and strikes only the note late; "
     "libxmp delays both",
     {{.channel = 0, .first_tick = 6, .volumes = {20, 20, 20}}}},
    {"PatternDelay",
     {{.row = 0, .period = C2, .sample = 1, .effect = 0xE, .param = 0xE2},
      {.row = 0, .channel = 1, .period = D2, .sample = 1, .effect = 0x1, .param = 0x02},
      {.row = 0, .channel = 2, .period = E2, .sample = 1, .effect = 0xE, .param = 0xA1},
      {.row = 1, .effect = 0x1, .param = 0x01},
      {.row = 1, .channel = 1, .effect = 0xE, .param = 0xE1},
      {.row = 2, .period = G2, .sample = 2}},
     8},
    {"HeldRowsSlideOnTheirTickZero",
     {{.row = 0, .period = C2, .sample = 1, .effect = 0xE, .param = 0xE2},
      {.row = 0, .channel = 1, .period = D2, .sample = 1, .effect = 0xA, .param = 0x02}},
     3,
     {0},
     127,
     "the tracker runs the tick effects on every tick of a held row, its first tick too",
     {{.channel = 1,
       .first_tick = 6,
       .volumes = {36, 34, 32, 30, 28, 26, 24, 22, 20, 18, 16, 14}}}},
    {"SpeedAndTempoAndF00Ignored",
     {{.row = 0, .period = C2, .sample = 1, .effect = 0xF, .param = 0x03},
      {.row = 1, .effect = 0xF, .param = 0x20},
      {.row = 2, .effect = 0xF, .param = 0x1F},
      {.row = 3, .effect = 0xF, .param = 0xFF},
      {.row = 4, .effect = 0xF, .param = 0x01},
      {.row = 5, .effect = 0xF, .param = 0x00},
      {.row = 6, .effect = 0xF, .param = 0x7D}},
     10},
    {"PositionJumpAndPatternBreak",
     {{.row = 0, .period = C2, .sample = 1, .effect = 0xD, .param = 0x10},
      {.row = 10, .effect = 0xB, .param = 0x02},
      {.row = 10, .channel = 1, .effect = 0xD, .param = 0x32},
      {.row = 32, .effect = 0xB, .param = 0x00},
      {.row = 33, .channel = 2, .period = G2, .sample = 2}},
     12,
     {0, 0, 0}},
    {"BreakBeforeJumpOnOneRow",
     {{.row = 0, .period = C2, .sample = 1, .effect = 0xD, .param = 0x05},
      {.row = 0, .channel = 1, .effect = 0xB, .param = 0x02},
      {.row = 1, .channel = 2, .period = G2, .sample = 2}},
     4,
     {0, 0, 0}},
    // The break to row 4 lands on row 5 in both: the held row steps on once more.
    {"PatternDelayWithBreakOnOneRow",
     {{.row = 0, .period = C2, .sample = 1, .effect = 0xE, .param = 0xE1},
      {.row = 0, .channel = 1, .effect = 0xD, .param = 0x04},
      {.row = 4, .channel = 2, .period = G2, .sample = 2},
      {.row = 5, .channel = 3, .period = D2, .sample = 2}},
     6,
     {0, 0}},
    {"BreakPastTheLastRowGoesToRowZero",
     {{.row = 0, .period = C2, .sample = 1, .effect = 0xD, .param = 0x64},
      {.row = 1, .channel = 1, .period = D2, .sample = 2}},
     4,
     {0, 0}},
    // Up to the song's end we agree; what comes after it is our own rule (libxmp ignores the
    // restart position and keeps speed and tempo), tested in replayer_test.cpp.
    {"UpToTheSongEnd",
     {{.row = 0, .period = C2, .sample = 1},
      {.row = 1, .channel = 1, .period = D2, .sample = 2, .effect = 0xF, .param = 0x02},
      {.row = 1, .channel = 2, .effect = 0xF, .param = 0x50},
      {.row = 2, .channel = 3, .period = G2, .sample = 1, .effect = 0xD, .param = 0x00}},
     0,
     {0, 0},
     1,
     "",
     {},
     16},
};

INSTANTIATE_TEST_SUITE_P(Effects, Oracle, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The stored module's first pass, tick by tick. (After the song's end our replayer starts
// over at speed 6 and tempo 125 with every channel reset, which libxmp does not; that loop is
// compared with libopenmpt in stored_module_test.cpp.)
TEST(StoredModuleOracle, PeriodsAndVolumesAgreeWithLibxmpThroughTheSong) {
  const std::string path = std::string(QVX_BINARY_DIR) + "/generated/module_image.bin";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "the build did not write the stored module: " << path << " is absent";
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(file.size(), 21000u);
  OurPlayer ours(file);
  ASSERT_EQ(ours.error, player::LoadError::kNone);
  // The drums are one-shot samples that end within a row, and libxmp reports an ended voice at
  // volume 0. It plays periods at the PAL Amiga's clock (ours: 3579545 Hz), so a sample ends
  // 1% later there; to see the same ends, our voices are timed at that clock here.
  ours.audible = true;
  ours.audible_clock_hz = 3546895;
  std::vector<TickState> mine;
  while (ours.replayer.passes == 0 && mine.size() < 100000) {
    if (ours.replayer.song_ended && ours.replayer.tick == 0) break;
    mine.push_back(ours.Step());
  }
  std::memcpy(file.data() + 1080, "M.K.", 4);
  const std::vector<TickState> theirs = XmpTimeline(file, static_cast<int>(mine.size()), 4);
  ASSERT_EQ(theirs.size(), mine.size());
  int differences = 0;
  for (size_t i = 0; i < mine.size() && differences < 5; ++i) {
    const TickState& a = mine[i];
    const TickState& x = theirs[i];
    bool same = a.order == x.order && a.row == x.row && a.speed == x.speed && a.tempo == x.tempo;
    for (int k = 0; k < 4; ++k) {
      // A silent voice has no pitch to compare (libxmp stops its effects). At the top the
      // tracker's slides stop at 113 whatever the finetune; libxmp stops at B-3 of the
      // sample's finetune, a little lower for negative finetunes.
      const bool top_clamp = x.period[k] < 120 * 4096 && a.period[k] >= player::kMinPeriod &&
                             a.period[k] * 4096 <= x.period[k];
      const bool period_same =
          a.volume[k] == 0 || top_clamp || SamePeriod(a.period[k], x.period[k]);
      same = same && period_same && a.volume[k] == x.volume[k];
    }
    if (!same) {
      TickState scaled = x;
      for (int& p : scaled.period) p = (p + 2048) / 4096;
      ADD_FAILURE() << "tick " << i << "\n  ours   " << Describe(a, 4) << "\n  libxmp "
                    << Describe(scaled, 4);
      ++differences;
    }
  }
}

}  // namespace
}  // namespace replayer_test
