// Key scripts and key names: the names map to the keys the virtual keyboard sends, and the
// parser turns a script into presses and releases.
#include <gtest/gtest.h>

#include "host/key_names.h"
#include "host/key_script.h"

namespace {

TEST(KeyNames, MapToSetOneCodes) {
  struct Case {
    const char* name;
    uint8_t code;
    bool extended;
  };
  const Case cases[] = {
      {"esc", 0x01, false},  {"enter", 0x1C, false},    {"space", 0x39, false},
      {"up", 0x48, true},    {"down", 0x50, true},      {"left", 0x4B, true},
      {"right", 0x4D, true}, {"a", 0x1E, false},        {"Z", 0x2C, false},
      {"1", 0x02, false},    {"0", 0x0B, false},        {"f1", 0x3B, false},
      {"f10", 0x44, false},  {"f12", 0x58, false},      {"shift", 0x2A, false},
      {"ctrl", 0x1D, false}, {"lbracket", 0x1A, false}, {"kpenter", 0x1C, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = host::KeyByName(c.name);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->code, c.code);
    EXPECT_EQ(key->extended, c.extended);
  }
  for (const char* unknown :
       {"", "f0", "f13", "nosuchkey", "ab", "f1x", "f01", "f99999999999", "f-1", "f+1"}) {
    EXPECT_FALSE(host::KeyByName(unknown).has_value()) << unknown;
  }
}

TEST(KeyScript, ParsesHoldsModifiersAndRejectsBadEntries) {
  host::KeyScript s;
  std::string error;
  ASSERT_TRUE(host::ParseKeyScript("20:enter 12:down+3", &s, &error));
  ASSERT_EQ(s.events.size(), 4u);
  EXPECT_EQ(s.events[0].frame, 12u);  // down, press
  EXPECT_EQ(s.events[1].frame, 15u);  // down, release after 3
  EXPECT_TRUE(s.events[1].release);
  EXPECT_EQ(s.events[2].frame, 20u);
  EXPECT_EQ(s.events[3].frame, 26u);  // enter, default hold of 6

  for (const char* bad : {"x:enter", "12enter", "12:nosuchkey", "12:", "-1:a", "1:a+-1",
                          "99999999999999999999:enter", "5:enter+99999999999999999999",
                          "18446744073709551615:a", "4294967297:a", "1:a+4294967297", "1:a+0"}) {
    EXPECT_FALSE(host::ParseKeyScript(bad, &s, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

// A digit after modifiers alone is the key ("shift+1" is Shift and 1); after a key that is no
// modifier it is the hold ("a+30"). Every release comes after its press, at the largest frame
// and hold too.
TEST(KeyScript, DigitsAfterModifiersAreKeysAndReleasesFollowPresses) {
  struct Event {
    uint64_t frame;
    bool release;
    uint8_t code;
  };
  const struct {
    const char* script;
    std::vector<Event> events;
  } kCases[] = {
      {"30:shift+1", {{30, false, 0x2A}, {30, false, 0x02}, {36, true, 0x02}, {36, true, 0x2A}}},
      {"30:alt+0", {{30, false, 0x38}, {30, false, 0x0B}, {36, true, 0x0B}, {36, true, 0x38}}},
      {"30:ctrl+shift+9",
       {{30, false, 0x1D},
        {30, false, 0x2A},
        {30, false, 0x0A},
        {36, true, 0x0A},
        {36, true, 0x2A},
        {36, true, 0x1D}}},
      {"30:shift+1+2", {{30, false, 0x2A}, {30, false, 0x02}, {32, true, 0x02}, {32, true, 0x2A}}},
      {"30:a+500", {{30, false, 0x1E}, {530, true, 0x1E}}},
      {"30:1+5", {{30, false, 0x02}, {35, true, 0x02}}},
      {"4294967296:a+4294967296", {{4294967296, false, 0x1E}, {8589934592, true, 0x1E}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.script);
    host::KeyScript s;
    std::string error;
    ASSERT_TRUE(host::ParseKeyScript(c.script, &s, &error)) << error;
    ASSERT_EQ(s.events.size(), c.events.size());
    for (size_t i = 0; i < c.events.size(); ++i) {
      EXPECT_EQ(s.events[i].frame, c.events[i].frame) << i;
      EXPECT_EQ(s.events[i].release, c.events[i].release) << i;
      EXPECT_EQ(s.events[i].key.code, c.events[i].code) << i;
    }
  }
}

}  // namespace
