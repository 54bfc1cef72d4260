// The player's UltraSound driver: finds the card from the ULTRASND string, puts the samples into
// the card's DRAM and plays one replayer tick per GF1 timer interrupt. The card mixes: each
// tick the driver only writes the replayer's voice registers (sample, start, pitch, volume)
// into the GF1's hardware voices, and of those only the ones whose value changed.
//
// Card set-up: 14 active voices (44.1 kHz output). Channel k plays on hardware voice k and on
// voice k + channels by turns: each new note starts on the other one, so that the old note
// fades out while the new one fades in, both on the GF1's volume ramps, and no note clicks.
// Volume changes within a note ramp too. The pans keep the Amiga's sides (0 and 3 left) but
// not its hard separation: a channel is heard about 3 to 1 on its own side. Timer 1 (80 us steps)
// paces the ticks at tempo x 2 / 5 a second; below tempo 123 its 8-bit count no longer reaches, and
// timer 2 (320 us steps) takes over. The counts carry their remainder from tick to tick, so the
// ticks keep exact time on average; each count is taken up one reload after it is written.
//
// Off the retraces: the interrupt reads the VGA's input status 1 as it begins and as its tick
// is done. A tick that began in the picture and ended in the vertical blank (the 12 lines
// before a retrace and the rest of the frame after it) has come up to a retrace, where the
// next rounds of ticks would run across it and hide it from the show: the ticks move 1.6 ms
// later, and the time is taken back a step (80 us) every five ticks, so the rate holds over the
// run (player/cards/gus_shift.h). The virtual PC's handlers take no time, so none there ever
// ends elsewhere than it began, and its ticks never move.
//
// DRAM layout: the samples in order, each followed by one guard byte, because the GF1
// interpolates towards the point after the one it plays: after a loop's end that point is
// the loop's first, after a one-shot's end silence, as the software mixer has it.
//
// The Amiga's sample swap (a sample named without a note takes over when the playing one ends)
// is followed at tick resolution: the playing stretch runs out with its loop turned off, and
// the tick that finds the voice stopped starts the new repeat.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "player/cards/card_settings.h"
#include "player/cards/card_song.h"
#include "player/module_format.h"
#include "player/replayer.h"

namespace player {

namespace gus {

constexpr uint8_t kCardUltraSound = 3;  // PlayerInit's result for this card
constexpr uint8_t kVoices = 14;         // active voices: 617,400 / 14 = 44,100 Hz
constexpr uint32_t kOutputRateHz = 44100;

// Finds and sets up the card: ULTRASND, GF1 reset, a DRAM poke and peek, the voices silenced,
// the interrupt vector hooked and its line unmasked (vector and both masks kept). False when
// there is no card this driver can use (then nothing was changed).
bool Init();
// Copies the loaded module's samples into DRAM. False when they do not fit.
bool Upload(const ModuleLayout& layout, const int8_t* samples);
// Starts playing `song` from its present state (it has been Start()ed, not ticked): the first
// tick at once, then one per timer interrupt. A song that was playing is restarted.
void Start(Replayer& song);
// The song it plays, for HaltSong and Running (player/cards/card_song.h); a halted song's
// voices fall silent at the next tick.
CardSong& Song();
// Silences every voice, stops the timers, and puts back the vector and both masks.
void Close();
// Bytes of DRAM the probe found: 256 KiB per bank that answered.
uint32_t DramBytes();

}  // namespace gus
}  // namespace player
