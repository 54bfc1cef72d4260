// A sound card's interrupt line as a driver owns it from init to close: its vector hooked,
// the line opened at the interrupt controllers, and all of it put back at the end.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace player {

struct CardLine {
  uint8_t irq = 0;                   // 2..15; lines 8..15 sit on the slave, cascaded on 2
  uint8_t vector = 0;                // 08h..0Fh or 70h..77h
  platform::FarPtr saved_vector;     // put back by ReleaseCardLine
  uint8_t saved_master_mask = 0xFF;  // port 21h as found
  uint8_t saved_slave_mask = 0xFF;   // port A1h as found
};

// Saves the vector and both masks, hooks `handler` and opens the line (and the cascade for a
// slave line).
void HookCardLine(CardLine& line, uint8_t irq, platform::InterruptHandler handler);
// Puts back the vector and both masks as HookCardLine found them.
void ReleaseCardLine(const CardLine& line);
// The line that a driver has hooked and not released yet; 0 when none.
uint8_t HookedCardIrq();
// End of interrupt for the card's line: the slave first when the line is on it.
void AcknowledgeCardLine(const CardLine& line);

}  // namespace player
