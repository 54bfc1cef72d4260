// The keyboard through port 60h and INT 16h, and IRQ 1 through the interrupt controller.
#include <gtest/gtest.h>

#include <vector>

#include "pc/machine.h"

namespace {

constexpr pc::KeyCode kShift{0x2A};
constexpr pc::KeyCode kCtrl{0x1D};

struct KeyCase {
  const char* what;
  std::vector<pc::KeyCode> presses;  // held down in this order
  std::vector<uint8_t> bytes;        // what the keyboard sends for the presses
  uint16_t ax;                       // what INT 16h, 00h returns
};

const KeyCase kKeys[] = {
    {"esc", {{0x01}}, {0x01}, 0x011B},
    {"enter", {{0x1C}}, {0x1C}, 0x1C0D},
    {"space", {{0x39}}, {0x39}, 0x3920},
    {"up", {{0x48, true}}, {0xE0, 0x48}, 0x4800},
    {"down", {{0x50, true}}, {0xE0, 0x50}, 0x5000},
    {"left", {{0x4B, true}}, {0xE0, 0x4B}, 0x4B00},
    {"right", {{0x4D, true}}, {0xE0, 0x4D}, 0x4D00},
    {"a", {{0x1E}}, {0x1E}, 0x1E61},
    {"z", {{0x2C}}, {0x2C}, 0x2C7A},
    {"1", {{0x02}}, {0x02}, 0x0231},
    {"0", {{0x0B}}, {0x0B}, 0x0B30},
    {"f1", {{0x3B}}, {0x3B}, 0x3B00},
    {"f10", {{0x44}}, {0x44}, 0x4400},
    {"f12", {{0x58}}, {0x58}, 0x8600},
    {"shift+a", {kShift, {0x1E}}, {0x2A, 0x1E}, 0x1E41},
    {"ctrl+[", {kCtrl, {0x1A}}, {0x1D, 0x1A}, 0x1A1B},
    {"keypad enter", {{0x1C, true}}, {0xE0, 0x1C}, 0x1C0D},
};

// Sends the presses and returns the bytes read from port 60h with IRQ 1 masked.
std::vector<uint8_t> BytesOf(pc::Machine& m, const std::vector<pc::KeyCode>& presses) {
  m.Out8(0x21, 0xFF);
  for (const pc::KeyCode key : presses) m.PressKey(key);
  std::vector<uint8_t> bytes;
  for (int ms = 0; ms < 20; ++ms) {
    m.WaitUntil(m.now() + pc::kNsPerMs);
    if (m.In8(0x64) & 0x01) bytes.push_back(m.In8(0x60));
  }
  return bytes;
}

TEST(KeyboardTable, PressesGiveSetOneBytesAndBiosKeyCodes) {
  for (const KeyCase& c : kKeys) {
    SCOPED_TRACE(c.what);
    pc::Machine raw(pc::MachineProfile{});
    raw.PowerOn();
    EXPECT_EQ(BytesOf(raw, c.presses), c.bytes);

    pc::Machine m(pc::MachineProfile{});
    m.PowerOn();
    for (const pc::KeyCode key : c.presses) m.PressKey(key);
    // Releases in reverse order: the key itself first, then the modifiers.
    for (auto key = c.presses.rbegin(); key != c.presses.rend(); ++key) {
      m.WaitUntil(m.now() + 20 * pc::kNsPerMs);
      m.ReleaseKey(*key);
    }
    m.WaitUntil(m.now() + 20 * pc::kNsPerMs);
    ASSERT_FALSE(m.bios().KeyBufferEmpty());
    EXPECT_EQ(m.bios().WaitKey(), c.ax);
    EXPECT_TRUE(m.bios().KeyBufferEmpty()) << "the release must not file a key";
  }
}

TEST(KeyboardIrq, MaskedRequestStaysPendingAndIsDeliveredOnceOnUnmask) {
  pc::Machine m(pc::MachineProfile{});
  m.PowerOn();
  m.Out8(0x21, 0xFA);  // IRQ 1 off
  m.PressKey(pc::KeyCode{0x1E});
  m.WaitUntil(m.now() + 10 * pc::kNsPerMs);
  EXPECT_TRUE(m.pic().master().irr & 0x02);
  EXPECT_TRUE(m.bios().KeyBufferEmpty());

  m.Out8(0x21, 0xF8);
  m.EnterPlatform();
  EXPECT_FALSE(m.pic().master().irr & 0x02);
  ASSERT_FALSE(m.bios().KeyBufferEmpty());
  EXPECT_EQ(m.bios().WaitKey(), 0x1E61);
  m.WaitUntil(m.now() + 10 * pc::kNsPerMs);
  EXPECT_TRUE(m.bios().KeyBufferEmpty());
}

TEST(KeyboardBuffer, HoldsFifteenKeysAndDropsTheSixteenth) {
  pc::Machine m(pc::MachineProfile{});
  m.PowerOn();
  // a..p, as they lie on the keyboard's rows.
  const pc::KeyCode keys[16] = {{0x1E}, {0x30}, {0x2E}, {0x20}, {0x12}, {0x21}, {0x22}, {0x23},
                                {0x17}, {0x24}, {0x25}, {0x26}, {0x32}, {0x31}, {0x18}, {0x19}};
  for (const pc::KeyCode key : keys) {
    m.PressKey(key);
    m.ReleaseKey(key);
  }
  m.WaitUntil(m.now() + 100 * pc::kNsPerMs);
  std::string typed;
  while (!m.bios().KeyBufferEmpty()) typed += static_cast<char>(m.bios().WaitKey() & 0xFF);
  EXPECT_EQ(typed, "abcdefghijklmno");
}

}  // namespace
