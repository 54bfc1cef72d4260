// The player's Sound Blaster and Sound Blaster Pro driver: finds the card from the BLASTER
// string, drives its DSP and the DMA controller, and plays one replayer tick per card
// interrupt.
//
// Output: 8-bit DMA from a ring in conventional memory at kMixRateHz frames a second, mono on
// the Sound Blaster (DSP 2.x, normal-speed auto-init 1Ch), stereo on the Pro (DSP 3.x, mixer
// stereo bit, chained high-speed single-cycle blocks 91h, each started first thing in the
// interrupt of the block before). The Pro's master volume comes with the tune's levels (the
// generated player/cards/sb_levels.h); its voice volume is full. The interrupt at a block's
// end runs the next tick and mixes its frames behind those already in the ring, so the ring
// holds about two ticks ahead of the card.
//
// Block lengths: both cards take a new length (48h) for every block. The ticks keep their
// length in the ring (whole plus fraction on the Sound Blaster, whole frames of the tempo on
// the Pro), but the blocks are planned apart from them: PlayerLevels, which the show calls
// right after each retrace, notes where the retrace falls in the card's stream (the DMA
// controller's address), and each block is made to end 2 ms after a retrace, so that the
// tick's mixing never runs across the next one and hides it from the show. Retraces that the
// show missed between two calls, or a position standing still at the block's start (a card
// that raises its interrupt before the block's last frames have sounded), are collisions:
// three in eight interrupts move the block ends 1 ms later. The Pro learns that lead before
// the show's first call too: its first interrupts after Start count their reads of the DMA
// address while the card plays on (reads a frame), then while the new block's address stands
// at its start; a stall of more than half a millisecond is the lead. (A card that raises its
// interrupt as it takes the last byte, or the virtual PC's, shows none.) While the show asks
// for no levels (the logo's reveal before its first call, the wipe after its last), the blocks
// aim at the middle of what the longest handler leaves between two retraces, and the card's
// interrupt looks itself (the Pro once it knows its lead): once in a few ticks, after its tick
// is mixed, in mode 13h only, it waits at the VGA's input status for the picture to end, a
// few lines before the next retrace (bit 0 held over close reads), notes the DMA position
// there and returns before that retrace starts, or, should only the retrace's bit show, at its
// first read with no port read after it. The blocks keep within half a retrace of the ticks,
// so the rate holds.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "player/cards/card_settings.h"
#include "player/cards/card_song.h"
#include "player/dma_area.h"
#include "player/mixer.h"
#include "player/replayer.h"

namespace player {

constexpr uint32_t kMixRateHz = 20000;  // frames a second on both cards
// The ring, the DMA area's half within one page (player/dma_area.h): two blocks of the slowest
// tempo, stereo, fit.
constexpr uint16_t kRingBytes = kDmaHalfBytes;

enum SbCardKind : uint8_t {
  kNoCard = 0,
  kCardSoundBlaster = 1,     // DSP 2.x: mono
  kCardSoundBlasterPro = 2,  // DSP 3.x: stereo
};

namespace sb {

// Finds and sets up the card: BLASTER, DSP reset and version, the interrupt vector hooked and
// the line unmasked (vector and both masks kept), the DMA ring placed. The card's kind, or
// kNoCard when there is none that this driver can use (then nothing was changed).
SbCardKind Init();
// Starts playing `song` from its present state (it has been Start()ed, not ticked): one tick
// per block from here on. A card that was playing is restarted.
void Start(Replayer& song);
// The song it plays, for HaltSong and Running (player/cards/card_song.h); a halted song
// leaves the card playing silence until Close.
CardSong& Song();
// A retrace has just begun (PlayerLevels, which the show calls once a frame right after it):
// the card plans its block ends to fall just after retraces. While these calls come,
// the card's interrupt does not look for retraces itself.
void NoteRetrace();
// Halts the card (DSP reset, DMA channel masked) and puts back the vector, both masks and the
// Pro's mixer registers that Init and Start set (voice, master, output control).
void Close();

// The mixer's output for the card: the tune's post-gain (sized at build time by sbgain, so the
// 8 bits carry the tune at the UltraSound's loudness without clipping) and, on the Pro,
// partial pans: 3/4 of a channel on its side, 1/4 on the other.
MixOutput MixSetting(bool stereo);

// The DMA ring.
platform::FarPtr Buffer();

}  // namespace sb
}  // namespace player
