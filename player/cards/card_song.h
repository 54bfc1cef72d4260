// What both card drivers keep of the song they play, and the two player commands that read
// nothing else: PlayerStop and PlayerIsPlaying.
#pragma once

#include "player/replayer.h"

namespace player {

struct CardSong {
  bool running = false;    // the card plays: the DMA ring (SB), the timer pacing the song (GF1)
  bool halt_song = false;  // PlayerStop: the next tick stops the song
  Replayer* song = nullptr;
};

// The song stops at the next tick; the card goes on playing silence until Close.
inline void HaltSong(CardSong& card) {
  card.halt_song = true;
}

// The card plays a song that has neither ended nor been halted.
inline bool Running(const CardSong& card) {
  return card.running && card.song != nullptr && card.song->playing && !card.halt_song;
}

}  // namespace player
