#include "tests/support/fake_platform.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/platform.h"

namespace platform {

namespace {

using namespace player;
uint8_t* Screen(FarPtr at, uint32_t bytes) {
  EXPECT_EQ(at.segment, vga::kGraphicsSegment) << "the show draws only into display memory";
  EXPECT_LE(at.offset + bytes, fake::vram.size()) << "a copy past the end of the segment";
  return fake::vram.data() + at.offset;
}
}  // namespace

void CopyToFar(FarPtr to, const void* from, uint16_t bytes) {
  std::memcpy(Screen(to, bytes), from, bytes);
}
void FillFar(FarPtr to, uint8_t value, uint16_t bytes) {
  std::memset(Screen(to, bytes), value, bytes);
}
uint8_t In8(uint16_t port) {
  ADD_FAILURE() << "port read " << port << " in a drawing test";
  return 0;
}
bool WaitMicroseconds(uint32_t) {
  ADD_FAILURE() << "BIOS wait in a drawing test";
  return true;
}

}  // namespace platform

namespace player {

uint16_t Player(uint16_t command, PlayerInput input) {
  return fake::player_command ? fake::player_command(command, input) : 0;
}

}  // namespace player
