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

}  // namespace test_support
