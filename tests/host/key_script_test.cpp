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
  for (const char* unknown : {"", "f0", "f13", "nosuchkey", "ab"}) {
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

  for (const char* bad : {"x:enter", "12enter", "12:nosuchkey", "12:"}) {
    EXPECT_FALSE(host::ParseKeyScript(bad, &s, &error)) << bad;
  }
}

}  // namespace
