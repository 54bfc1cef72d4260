// The UltraSound's ticks moved off the retraces. On a slow machine a tick's interrupt that runs
// across the start of a retrace hides it from the show. Five ticks at tempo 125 (100 ms) last a
// little longer than seven frames (99.9 ms), so the interrupts fall on nearly the same five
// places of the frame, each creeping later by about 0.12 ms every five ticks; one that ends in
// the blank before a retrace will run across it within a few rounds, and stay on it for many.
// When a tick's interrupt began in the picture and ended in the vertical blank, the ticks from
// the next count on come kJumpSteps later: the nearest that creeps up on the retrace jumps past
// it, and the one before it in the frame mostly stays clear of the blank. The steps are added a few
// at a time (a count holds no more than 256 steps), and taken back one at a time, no faster than
// the interrupts creep, so that the one that jumped does not fall back onto the retrace; the
// ticks keep the tempo's rate over the run, off by at most what is owed (a few milliseconds).
//
// The virtual PC's handlers take no time: a handler ends where it began, so it never sees the
// blank begin, and there no tick moves.
#pragma once

#include <cstdint>

namespace player {
namespace gus {

// 80 us steps (timer 1's): a jump of 1.6 ms, the most owed at once, a step taken back every
// kPaybackTicks ticks (16 us a tick, against the 24 the interrupts creep at tempo 125).
constexpr uint16_t kJumpSteps = 20;
constexpr uint16_t kMostOwed = 2 * kJumpSteps;
constexpr uint8_t kPaybackTicks = 5;
constexpr uint16_t kMostSteps = 256;

struct TickShift {
  uint16_t delay = 0;      // steps still to add to the ticks to come
  uint16_t owed = 0;       // steps added and not yet taken back (delay included)
  uint8_t since_back = 0;  // ticks since a step was last taken back, up to kPaybackTicks

  // A tick ended in the blank: the ticks from the next count on come kJumpSteps later, unless
  // so much is owed already that the rate would stray further.
  void Jump() {
    if (owed + kJumpSteps > kMostOwed) return;
    delay = static_cast<uint16_t>(delay + kJumpSteps);
    owed = static_cast<uint16_t>(owed + kJumpSteps);
  }

  // The next count's `steps` (1..256) of the tempo, on a timer whose step is `unit` of timer 1's
  // (1 or 4), with the delay added or a step taken back. Steps of a delay shorter than the
  // timer's own are dropped from it and from what is owed: they were never added.
  uint16_t Apply(uint16_t steps, uint8_t unit) {
    if (delay > 0) {
      uint16_t add = static_cast<uint16_t>(delay / unit);
      const uint16_t room = static_cast<uint16_t>(kMostSteps - steps);
      if (add > room) add = room;
      const uint16_t taken = static_cast<uint16_t>(add * unit);
      delay = static_cast<uint16_t>(delay - taken);
      if (delay < unit) {
        owed = static_cast<uint16_t>(owed - delay);
        delay = 0;
      }
      since_back = 0;
      return static_cast<uint16_t>(steps + add);
    }
    if (owed < unit || steps <= 1) return steps;
    if (++since_back < kPaybackTicks) return steps;
    since_back = 0;
    owed = static_cast<uint16_t>(owed - unit);
    return static_cast<uint16_t>(steps - 1);
  }
};

}  // namespace gus
}  // namespace player
