// The test build's hooks (QVXTEST.EXE; QVX.EXE has none of this): scripted keys and captures
// of the screen on drive C:, so that a run in an emulator can be set side by side with the
// virtual PC's run of the same key script.
//
// Both are switched on from the environment:
//
//   QVXKEYS=20:enter 900:space     a key (up, down, enter, esc, space) at a frame
//   QVXSHOTS=0 5 60-300/20         captures at frames: single ones and FROM-TO/STEP ranges
//   QVXTIME=400-760                the BIOS timer's ticks from one frame to another
//   QVXCLOCKS=1                    with QVXTIME: the handlers timed with the timer chip too
//
// A frame is a retrace that the program saw: the hooks count the starts of vertical retrace
// in the program's reads of input status 1 (and in their own, while a scripted key is waited
// for). Retraces that pass while the program waits in the BIOS are not counted, nor are the
// reads of its interrupt handlers (the player's look for a retrace): a retrace that only a
// handler saw is one that the show missed.
//
// Files, in the root of C:
//
//   SCREEN.BIN    at the start: the 4,000 bytes of the text page, then the cursor's row and
//                 column (the virtual PC's --dos-screen reads this)
//   Fnnnnn.BIN    a capture at frame nnnnn: one byte, the BIOS video mode, then in mode 13h
//                 the 64,000 bytes at A000:0 and the 768 DAC values, else the text page
//   FEND.BIN      a capture as the program ends, before DOS gets control back
//   TIME.TXT      "FROM TO TICKS IRQS CLOCKS LONGEST ELAPSED GAPS GAP_CLOCKS SPAN SPAN_FRAMES":
//                 how many ticks of the BIOS timer (18.2 a second) passed between the two
//                 frames, how many interrupts the program's handlers took meanwhile (the
//                 player's ticks: 50 a second at tempo 125), the time spent in those handlers,
//                 all of them and the longest one (0 and 0 unless QVXCLOCKS is set, as reading
//                 the chip round each handler moves it), the time from the one frame to the
//                 other, the gaps of one retrace between two sure frames seen (their count and
//                 total time: the VGA's own period), and the time and frames from the first
//                 sure frame to the last (so SPAN over the period tells how many retraces came:
//                 at 70 frames a second the program saw them all). A frame's time is sure when
//                 no interrupt came between the program's status read before it and the clock's
//                 read, which one could have delayed. Times are in clocks of the timer chip
//                 (1,193,182 a second, its channel 0, which the hooks run in mode 2 meanwhile:
//                 same ticks, a count that tells how far into one).
//   MISS.TXT      with TIME.TXT: "FRAME GAP IRQS READS" a line for the first 64 gaps of more
//                 than one retrace between two frames: the frame after the gap, the gap in
//                 clocks, the interrupts the program's handlers took in it and their reads of
//                 input status 1
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace platform::dos::hooks {

// Reads the environment and writes SCREEN.BIN. Before the program starts.
void Start();
// Every IN: counts retraces, takes captures, and answers the keyboard port's scripted keys.
uint8_t In8(uint16_t port, uint8_t value);
// The BIOS key wait: true and the key (scan code and character) when the script has one; it
// returns in the key's frame.
bool ScriptedKey(uint16_t* key);
// The program ends.
void End();
// What the interrupt stub of `slot` calls for `handler`: the handler, timed.
InterruptHandler TimedHandler(uint16_t slot, InterruptHandler handler);

}  // namespace platform::dos::hooks
