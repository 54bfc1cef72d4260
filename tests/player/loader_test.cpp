// The module loader: layout by tag, sample headers, song fields, pattern count and sizes, and
// how a short file is cut or refused. Each case is a small module built in memory.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/image_constants.h"
#include "player/module_format.h"
#include "tests/player/module_builder.h"

namespace replayer_test {
namespace {

using namespace intro;
using namespace player;

using player::LoadError;
using player::ModuleLayout;

// Runs the whole-file load on a module held in memory. The result comes back in layout, so a test
// checks the returned error first and reads the fields only after kNone.
LoadError Load(const std::vector<uint8_t>& file, ModuleLayout& layout) {
  return player::LoadModuleLayout(file.data(), static_cast<uint32_t>(file.size()), layout);
}

// Each tag is tried on the same song, with every order 0 and so one pattern. The body starts at
// 1084: 20 bytes of title, 31 headers of 30 bytes, length and restart, 128 orders and the 4-byte
// tag.
TEST(ModuleTagTable, EachTagGivesItsChannelCountAndThe31SampleLayout) {
  const struct {
    const char* tag;
    uint8_t channels;
  } kTags[] = {{"0001", 4}, {"0002", 4}, {"0003", 4}, {"0004", 4}, {"0005", 6},
               {"0006", 8}, {"0007", 8}, {"0008", 8}, {"0009", 8}};
  for (const auto& t : kTags) {
    // The builder needs the tag's own channel count, since the file does not store it anywhere
    // else. With 4 channels built under an 8-channel tag, the loader would want 2048 pattern bytes
    // where only 1024 + 20 follow the header.
    ModuleBuilder b(t.channels);
    b.Sample(1, {.length_words = 10, .volume = 64}).Song(1, 0, {0});
    ModuleLayout layout;
    ASSERT_EQ(Load(b.Bytes(t.tag), layout), LoadError::kNone) << t.tag;
    EXPECT_EQ(layout.channels, t.channels) << t.tag;
    EXPECT_EQ(layout.sample_count, 31) << t.tag;
    EXPECT_EQ(layout.body_offset, 1084) << t.tag;
    // A pattern has 64 rows of 4-byte cells, so each channel adds 256 bytes: 1024 for 4 channels,
    // 2048 for 8.
    EXPECT_EQ(layout.pattern_bytes, t.channels * 256u) << t.tag;
    EXPECT_EQ(layout.sample_bytes, 20u) << t.tag;
  }
}

// A 15-sample module: 15 headers, song at 470, orders at 472, patterns from 600.
std::vector<uint8_t> FifteenSampleModule(uint8_t song_length, std::vector<uint8_t> orders,
                                         uint16_t sample1_words) {
  // 600 is the full header here: 20 + 15 x 30 = 470, two song bytes, then 128 orders. There is no
  // tag field, so pattern data follows at once.
  std::vector<uint8_t> file(600, 0);
  // A header starts with 22 name bytes, then holds the length in words, high byte first: 100 words
  // are stored as 0, 100 and mean 200 bytes.
  file[20 + 22] = static_cast<uint8_t>(sample1_words >> 8);
  file[20 + 23] = static_cast<uint8_t>(sample1_words);
  file[20 + 25] = 40;
  // The low byte of the repeat length: one word, which stands for no loop.
  file[20 + 29] = 1;
  file[470] = song_length;
  file[471] = 0;
  // At most 128 orders fit. The vector is still exactly 600 bytes long, so more would be copied
  // past its end.
  std::copy(orders.begin(), orders.end(), file.begin() + 472);
  uint8_t highest = 0;
  for (uint8_t o : orders) highest = std::max(highest, o);
  // The file grows by one pattern more than the highest order and by the sample data, all filled
  // with 0x11. Orders {0, 1} and 100 words give 600 + 2048 + 200 = 2848 bytes.
  file.resize(600 + (highest + 1) * 1024u + 2u * sample1_words, 0x11);
  return file;
}

TEST(ModuleLayoutRead, AnUnknownTagIsReadInThe15SampleLayout) {
  // The offset 1080 lies 480 bytes into the first pattern of this layout, so writing there changes
  // neither the header nor any size checked below.
  for (const char* tag : {"M.K.", "0000", "0010", "\0\0\0\0"}) {
    std::vector<uint8_t> file = FifteenSampleModule(2, {0, 1}, 100);
    // Whatever the bytes at 1080 are (here pattern data), they are no tag of the table.
    std::memcpy(file.data() + 1080, tag, 4);
    ModuleLayout layout;
    ASSERT_EQ(Load(file, layout), LoadError::kNone) << tag;
    EXPECT_EQ(layout.sample_count, 15);
    EXPECT_EQ(layout.channels, 4);
    EXPECT_EQ(layout.body_offset, 600);
    EXPECT_EQ(layout.song_length, 2);
    EXPECT_EQ(layout.pattern_count, 2);
    EXPECT_EQ(layout.samples[0].length, 200u);
    EXPECT_EQ(layout.samples[0].volume, 40);
    EXPECT_EQ(layout.sample_bytes, 200u);
  }
}

TEST(ModuleLayoutRead, SampleHeadersKeepLowFinetuneBitsCapVolumeAndClampLoops) {
  // The specs are in words and raw bytes, the expected table in bytes. Each sample takes one path
  // through the header rules, and the comments in the table name it.
  ModuleBuilder b;
  b.Sample(1, {.length_words = 100,
               .finetune = 0xF3,
               .volume = 65,
               .repeat_start = 10,
               .repeat_length = 20})
      .Sample(2, {.length_words = 50,
                  .finetune = 0x0D,
                  .volume = 200,
                  .repeat_start = 40,
                  .repeat_length = 30})
      .Sample(
          3,
          {.length_words = 50, .finetune = 8, .volume = 64, .repeat_start = 4, .repeat_length = 1})
      .Sample(4, {.length_words = 50, .volume = 12, .repeat_start = 4, .repeat_length = 0})
      .Sample(5, {.length_words = 50, .volume = 12, .repeat_start = 60, .repeat_length = 8})
      .Sample(6, {.length_words = 0, .volume = 30, .repeat_start = 0, .repeat_length = 1})
      .Sample(7, {.length_words = 8, .volume = 1, .repeat_start = 0, .repeat_length = 8})
      .Song(1, 0, {0});
  ModuleLayout layout;
  ASSERT_EQ(Load(b.Bytes(), layout), LoadError::kNone);
  // Offsets are the running sum of the byte lengths before a sample. Sample 6 is empty and takes
  // no room, so samples 6 and 7 both start at 600. Loops double the words too: start 10 and length
  // 20 become 20..60.
  const struct {
    uint32_t offset, length, loop_start, loop_end;
    uint8_t finetune, volume;
  } kExpected[] = {
      {0, 200, 20, 60, 3, 64},      // finetune 0xF3 -> 3, volume 65 -> 64
      {200, 100, 80, 100, 13, 64},  // loop 80..140 clamped to the sample's end
      {300, 100, 0, 0, 8, 64},      // repeat length 1: no loop
      {400, 100, 0, 0, 0, 12},      // repeat length 0: no loop
      {500, 100, 0, 0, 0, 12},      // loop starting past the end: no loop
      {600, 0, 0, 0, 0, 30},        // empty sample
      {600, 16, 0, 16, 0, 1},       // a loop over the whole sample
  };
  // Sample numbers count from 1 but the array from 0, hence the i + 1 in the messages.
  for (int i = 0; i < 7; ++i) {
    const player::SampleInfo& s = layout.samples[i];
    const auto& e = kExpected[i];
    EXPECT_EQ(s.data_offset, e.offset) << "sample " << i + 1;
    EXPECT_EQ(s.length, e.length) << "sample " << i + 1;
    EXPECT_EQ(s.loop_start, e.loop_start) << "sample " << i + 1;
    EXPECT_EQ(s.loop_end, e.loop_end) << "sample " << i + 1;
    EXPECT_EQ(s.finetune, e.finetune) << "sample " << i + 1;
    EXPECT_EQ(s.volume, e.volume) << "sample " << i + 1;
  }
  // 200 + 4 x 100 + 0 + 16: the loader's total matches the sum of the lengths.
  EXPECT_EQ(layout.sample_bytes, 616u);
}

// Only the low seven bits of the length byte count, so 128 is as empty as 0, while 129 plays 1
// order and 255 plays 127.
TEST(ModuleLayoutRead, SongLengthIsTakenModulo128AndZeroFails) {
  const struct {
    uint8_t byte;
    LoadError error;
    uint8_t length;
  } kCases[] = {{0, LoadError::kSongLengthZero, 0}, {128, LoadError::kSongLengthZero, 0},
                {1, LoadError::kNone, 1},           {127, LoadError::kNone, 127},
                {129, LoadError::kNone, 1},         {255, LoadError::kNone, 127}};
  for (const auto& c : kCases) {
    ModuleBuilder b;
    b.Song(c.byte, 0, {0});
    ModuleLayout layout;
    EXPECT_EQ(Load(b.Bytes(), layout), c.error) << int(c.byte);
    // The length is compared only after a successful load; the zero-length rows check the error
    // alone.
    if (c.error == LoadError::kNone) {
      EXPECT_EQ(layout.song_length, c.length) << int(c.byte);
    }
  }
}

// A restart equal to the length is kept (13 of 13) and 14 is not. The last row shows that the
// reduced length is the one compared: 129 becomes 1, so a restart of 2 lies past it.
TEST(ModuleLayoutRead, ARestartPastTheSongLengthIsMarkedNone) {
  const struct {
    uint8_t length, restart, expected;
  } kCases[] = {{13, 127, player::kNoRestart},
                {13, 14, player::kNoRestart},
                {13, 13, 13},
                {13, 0, 0},
                {13, 5, 5},
                {129, 2, player::kNoRestart}};
  for (const auto& c : kCases) {
    ModuleBuilder b;
    b.Song(c.length, c.restart, {0});
    ModuleLayout layout;
    ASSERT_EQ(Load(b.Bytes(), layout), LoadError::kNone);
    EXPECT_EQ(layout.restart, c.expected) << int(c.length) << "/" << int(c.restart);
  }
}

TEST(ModuleLayoutRead, PatternCountCountsAllOrderEntriesButNotThoseFrom128) {
  ModuleBuilder b;
  // Song clears all 128 orders before it copies its own, so the Order calls have to come after it.
  b.Song(2, 0, {0, 1});
  b.Order(100, 5);    // past the song length: counts
  b.Order(101, 128);  // 128 and above: no pattern
  b.Order(127, 255);
  ModuleLayout layout;
  const std::vector<uint8_t> file = b.Bytes();
  ASSERT_EQ(Load(file, layout), LoadError::kNone);
  // The highest order below 128 is 5, which makes patterns 0 to 5. If 128 or 255 counted, the file
  // would be far too short for its patterns.
  EXPECT_EQ(layout.pattern_count, 6);
  EXPECT_EQ(layout.pattern_bytes, 6u * 1024);
  // This checks the builder rather than the loader: it must count patterns by the same rule, and
  // with no samples the file ends right after them.
  EXPECT_EQ(file.size(), 1084u + 6 * 1024);
}

TEST(ModuleLayoutRead, AShortFileCutsSampleBytesOrFailsInsideThePatterns) {
  ModuleBuilder b;
  b.Sample(1, {.length_words = 100, .volume = 64})
      .Sample(2, {.length_words = 100, .volume = 64, .repeat_start = 20, .repeat_length = 60})
      .Sample(3, {.length_words = 100, .volume = 64})
      .Song(1, 0, {1});  // two patterns: 2048 bytes
  // The uncut file is 1084 + 2048 + 600 bytes. Sample 2 fills bytes 200 to 400 of the sample data
  // and loops over 40..160 of its own.
  const std::vector<uint8_t> full = b.Bytes();
  const uint32_t patterns_end = 1084 + 2048;
  const struct {
    uint32_t file_bytes = 0;
    LoadError error = LoadError::kNone;
    // The zero defaults let the failing rows give just a size and an error. In the others samples
    // are filled in file order: 250 bytes leave 200 for sample 1, 50 for sample 2 and none for
    // sample 3.
    uint32_t sample_bytes = 0, length1 = 0, length2 = 0, loop_end2 = 0, length3 = 0;
  } kCases[] = {
      {patterns_end + 600, LoadError::kNone, 600, 200, 200, 160, 200},   // all there
      {patterns_end + 9000, LoadError::kNone, 600, 200, 200, 160, 200},  // more than needed
      {patterns_end + 300, LoadError::kNone, 300, 200, 100, 100, 0},     // cut inside the loop
      {patterns_end + 250, LoadError::kNone, 250, 200, 50, 50, 0},       // loop cut to 40..50
      {patterns_end + 230, LoadError::kNone, 230, 200, 30, 0, 0},        // cut before the loop
      {patterns_end, LoadError::kNone, 0, 0, 0, 0, 0},                   // no sample bytes
      {patterns_end - 1, LoadError::kTooShortForPatterns},
      {1084, LoadError::kTooShortForPatterns},
      // Cut before the tag: read as the tagless layout, whose song length byte (470) lies in
      // this module's zeroed sample names.
      {1000, LoadError::kSongLengthZero},
  };
  for (const auto& c : kCases) {
    std::vector<uint8_t> file = full;
    // Every case starts from the full file again. A smaller size drops the tail, a larger one pads
    // it with zeros that belong to no sample.
    file.resize(c.file_bytes, 0);
    ModuleLayout layout;
    const LoadError error = Load(file, layout);
    ASSERT_EQ(error, c.error) << c.file_bytes;
    if (error != LoadError::kNone) continue;
    EXPECT_EQ(layout.sample_bytes, c.sample_bytes) << c.file_bytes;
    EXPECT_EQ(layout.samples[0].length, c.length1) << c.file_bytes;
    EXPECT_EQ(layout.samples[1].length, c.length2) << c.file_bytes;
    EXPECT_EQ(layout.samples[1].loop_end, c.loop_end2) << c.file_bytes;
    EXPECT_EQ(layout.samples[2].length, c.length3) << c.file_bytes;
    for (int i = 0; i < 3; ++i) {
      const player::SampleInfo& s = layout.samples[i];
      // No sample may reach past the bytes that are there. For an empty sample the right side is
      // raised by its own offset, so it passes wherever that offset points.
      EXPECT_LE(s.data_offset + s.length,
                layout.sample_bytes + (s.length == 0 ? s.data_offset : 0));
    }
  }
}

// 599 is one byte less than the smaller of the two headers, the 600 bytes of the 15-sample layout.
TEST(ModuleLayoutRead, AFileShorterThanAnyHeaderFails) {
  std::vector<uint8_t> file(599, 0);
  // A valid song length, so that the size is what the load fails on and not kSongLengthZero.
  file[470] = 1;
  ModuleLayout layout;
  EXPECT_EQ(Load(file, layout), LoadError::kHeaderTooShort);
}

// The way the card driver loads: the header first, then the body, then the cut to what was
// read. It must give what the whole-file load gives.
TEST(ModuleLayoutRead, HeaderThenBodyGivesTheSameLayoutAsTheWholeFile) {
  ModuleBuilder b;
  b.Sample(1, {.length_words = 300, .volume = 50, .repeat_start = 10, .repeat_length = 290})
      .Sample(2, {.length_words = 40, .volume = 10})
      .Song(3, 1, {0, 2, 1});
  std::vector<uint8_t> file = b.Bytes();
  // Takes 50 bytes off sample 2, the last in the file, so that the fit step has something to cut:
  // 80 bytes become 30.
  file.resize(file.size() - 50);
  ModuleLayout whole;
  ASSERT_EQ(Load(file, whole), LoadError::kNone);

  ModuleLayout staged;
  // Only the header is passed here, so the sizes are those it declares: 600 + 80 sample bytes, not
  // yet the 630 in the file.
  ASSERT_EQ(player::ReadModuleLayout(file.data(), player::kModuleHeaderBytes, staged),
            LoadError::kNone);
  EXPECT_EQ(staged.body_bytes(), 3u * 1024 + 680);  // what the driver allocates
  // The second argument counts body bytes, without the 1084 of the header: 3702 here, of which
  // 3072 are patterns and 630 samples. The fit changes staged in place and so must follow the
  // header read.
  ASSERT_EQ(player::FitModuleToFile(staged, static_cast<uint32_t>(file.size()) - 1084),
            LoadError::kNone);
  // Comparing the bytes covers all fields at once, including any added to ModuleLayout later.
  EXPECT_EQ(std::memcmp(&staged, &whole, sizeof whole), 0);
  EXPECT_EQ(staged.sample_bytes, 630u);
  EXPECT_EQ(staged.samples[1].length, 30u);
}

// The stored module in its 65,535-byte hand-off file, once the tune is built into the image.
TEST(StoredModule, LoadsFromTheHandOffFileAsFourChannelsAndEightPatternsUncut) {
  ASSERT_EQ(std::memcmp(ModuleImage + 1080, "0001", 4), 0)
      << "ModuleImage has no \"0001\" tag at 1080: the build did not embed the tune";
  // The copy reads 65,535 bytes, so ModuleImage must be at least that long. The tag check above
  // stops the test first if the tune is not there.
  std::vector<uint8_t> file(ModuleImage, ModuleImage + 65535);
  ModuleLayout layout;
  ASSERT_EQ(Load(file, layout), LoadError::kNone);
  EXPECT_EQ(layout.channels, 4);
  EXPECT_EQ(layout.pattern_count, 8);
  EXPECT_EQ(layout.song_length, 13);
  EXPECT_EQ(layout.restart, player::kNoRestart);
  EXPECT_EQ(layout.pattern_bytes, 8u * 1024);
  // The room left for samples after header and patterns. The 11,724 bytes needed are well below
  // it, so no sample is cut.
  EXPECT_EQ(65535u - 1084 - layout.pattern_bytes, 56259u);
  EXPECT_EQ(layout.sample_bytes, 11724u);
  // 1084 + 8192 + 11,724: the module ends at 21,000 and the rest of the file is not part of it.
  EXPECT_EQ(layout.body_offset + layout.body_bytes(), 21000u);
}

}  // namespace
}  // namespace replayer_test
