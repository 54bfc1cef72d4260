// A fixture that boots a virtual PC with a small test program of its own instead of the intro,
// on a fresh drive C:, and runs it to its end.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pc/machine.h"
#include "platform/image.h"
#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace test_support {

class ProgramTest : public testing::Test {
 protected:
  // Boots a machine with `cards` and runs `body` on its fiber for at most `limit`.
  void RunProgram(std::vector<pc::SoundCardConfig> cards, std::function<void()> body,
                  pc::Nanoseconds limit) {
    pc::MachineProfile profile;
    profile.drive_c = dir_;
    profile.sound_cards = std::move(cards);
    m_ = std::make_unique<pc::Machine>(profile);
    Body() = std::move(body);
    ASSERT_TRUE(m_->Boot(kImage)) << m_->boot_error();
    m_->RunUntil(limit);
    ASSERT_TRUE(m_->program_ended());
  }

  TempDir temp_{"qvx-program"};
  std::string dir_ = temp_.path();
  std::unique_ptr<pc::Machine> m_;

 private:
  static std::function<void()>& Body() {
    static std::function<void()> body;
    return body;
  }
  static inline const platform::ProgramImage kImage{
      .name = "TEST",
      .image_paragraphs = 0x1C00,
      .max_alloc_paragraphs = 0xFFFF,
      .entry = [] { Body()(); },
  };
};

// What the interrupt set-up looks like from the program: a vector and both masks. Call it on
// the program's fiber.
struct InterruptState {
  platform::FarPtr vector;
  uint8_t master = 0, slave = 0;
  bool operator==(const InterruptState& o) const {
    return vector.segment == o.vector.segment && vector.offset == o.vector.offset &&
           master == o.master && slave == o.slave;
  }
};
inline InterruptState ReadInterruptState(uint8_t vector) {
  return {platform::GetInterruptVector(vector), platform::In8(0x21), platform::In8(0xA1)};
}

}  // namespace test_support
