// The real keyboard into the machine: USB usages (SDL scancodes) to set-1 keys, and the
// focus filter that keeps presses made elsewhere out.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/key_names.h"
#include "host/usb_keys.h"

namespace {

struct UsageCase {
  const char* name;
  int usage;
  uint8_t code;
  bool extended;
};

// The intro's keys, a sample of each block, and the grey keys that need E0 to be told apart
// from the keypad and the left-hand modifiers.
const UsageCase kUsages[] = {
    {"a", 4, 0x1E, false},
    {"z", 29, 0x2C, false},
    {"1", 30, 0x02, false},
    {"0", 39, 0x0B, false},
    {"enter", 40, 0x1C, false},
    {"esc", 41, 0x01, false},
    {"backspace", 42, 0x0E, false},
    {"tab", 43, 0x0F, false},
    {"space", 44, 0x39, false},
    {"minus", 45, 0x0C, false},
    {"slash", 56, 0x35, false},
    {"caps lock", 57, 0x3A, false},
    {"f1", 58, 0x3B, false},
    {"f10", 67, 0x44, false},
    {"f11", 68, 0x57, false},
    {"f12", 69, 0x58, false},
    {"insert", 73, 0x52, true},
    {"home", 74, 0x47, true},
    {"page up", 75, 0x49, true},
    {"delete", 76, 0x53, true},
    {"end", 77, 0x4F, true},
    {"page down", 78, 0x51, true},
    {"right", 79, 0x4D, true},
    {"left", 80, 0x4B, true},
    {"down", 81, 0x50, true},
    {"up", 82, 0x48, true},
    {"keypad /", 84, 0x35, true},
    {"keypad enter", 88, 0x1C, true},
    {"keypad 8", 96, 0x48, false},
    {"keypad 2", 90, 0x50, false},
    {"keypad .", 99, 0x53, false},
    {"left ctrl", 224, 0x1D, false},
    {"left shift", 225, 0x2A, false},
    {"left alt", 226, 0x38, false},
    {"right ctrl", 228, 0x1D, true},
    {"right shift", 229, 0x36, false},
    {"right alt", 230, 0x38, true},
};

TEST(KeyForUsage, MapsEachBlockWithE0ForGreyKeys) {
  for (const UsageCase& c : kUsages) {
    SCOPED_TRACE(c.name);
    const auto key = host::KeyForUsage(c.usage);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->code, c.code);
    EXPECT_EQ(key->extended, c.extended);
  }
}

TEST(KeyForUsage, AgreesWithTheKeyScriptNames) {
  // The window and the key scripts must press the same key for the same name.
  const std::pair<const char*, int> names[] = {
      {"esc", 41},  {"enter", 40}, {"space", 44}, {"up", 82},  {"down", 81},
      {"left", 80}, {"right", 79}, {"a", 4},      {"f12", 69}, {"kpenter", 88}};
  for (const auto& [name, usage] : names) {
    SCOPED_TRACE(name);
    const auto scripted = host::KeyByName(name);
    const auto typed = host::KeyForUsage(usage);
    ASSERT_TRUE(scripted && typed);
    EXPECT_EQ(scripted->code, typed->code);
    EXPECT_EQ(scripted->extended, typed->extended);
  }
}

TEST(KeyForUsage, NothingForKeysAPcDoesNotSendPlainly) {
  for (int usage : {-1, 0, 3, 72 /* Pause */, 102 /* Power */, 127 /* Mute */, 232, 511, 4096}) {
    EXPECT_FALSE(host::KeyForUsage(usage).has_value()) << usage;
  }
}

TEST(KeyFilter, NothingReachesTheMachineBeforeTheFocus) {
  host::KeyFilter filter;
  EXPECT_FALSE(filter.OnKeyDown(40));
  EXPECT_FALSE(filter.OnKeyUp(40));
}

TEST(KeyFilter, KeysHeldWhenTheFocusCameAreNotInvented) {
  host::KeyFilter filter;
  filter.OnFocusGained({40, 225});     // Enter and Shift held while another window had the focus
  EXPECT_FALSE(filter.OnKeyDown(40));  // the synthetic press that comes with the focus
  EXPECT_FALSE(filter.OnKeyUp(40));    // and its release
  EXPECT_TRUE(filter.OnKeyDown(40));   // a real press afterwards
  EXPECT_TRUE(filter.OnKeyUp(40));
  EXPECT_TRUE(filter.OnKeyDown(81));  // other keys are not affected
}

TEST(KeyFilter, ReleasesItsHeldKeysWhenTheFocusGoesAndOnlyThose) {
  host::KeyFilter filter;
  filter.OnFocusGained({});
  EXPECT_TRUE(filter.OnKeyDown(81));
  EXPECT_TRUE(filter.OnKeyDown(81));  // typematic repeat: another make code
  EXPECT_TRUE(filter.OnKeyDown(4));
  EXPECT_TRUE(filter.OnKeyUp(4));
  std::vector<int> released = filter.OnFocusLost();
  EXPECT_EQ(released, std::vector<int>{81});
  // The release that arrives after the focus went is not sent twice.
  EXPECT_FALSE(filter.OnKeyUp(81));
  EXPECT_FALSE(filter.OnKeyUp(44));  // never pressed here
}

}  // namespace
