// The card's line on the command line: --card-irq takes exactly the lines that the player's
// BLASTER and ULTRASND readers take, so that a machine the player would refuse is never made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/options.h"
#include "player/cards/card_settings.h"

namespace {

TEST(CardIrq, TheCommandLineTakesTheLinesThePlayerTakes) {
  for (int line = 0; line <= 16; ++line) {
    SCOPED_TRACE(line);
    const std::string irq = std::to_string(line);
    std::vector<std::string> words = {"qvx-intro", "--card", "sb", "--card-irq", irq};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    host::HostOptions options;
    std::string message;
    const host::ParseResult result =
        host::ParseOptions(static_cast<int>(argv.size()), argv.data(), &options, &message);
    EXPECT_EQ(result == host::ParseResult::kRun, player::CardLineUsable(line)) << message;
    if (result != host::ParseResult::kRun) {
      EXPECT_NE(message.find("--card-irq"), std::string::npos) << message;
      EXPECT_NE(message.find(irq), std::string::npos) << message;
    }
  }
}

}  // namespace
