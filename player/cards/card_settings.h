// What the installers' environment strings say about the cards: BLASTER for the Sound Blasters,
// ULTRASND for the UltraSound. A driver trusts nothing a string says until it is read here.
//
// Lines: a card on the ISA bus can drive lines 2 (answered as 9, as the AT wires it), 3..7, 9..12
// and 15. The others are not the bus's, or belong to the board for the whole run: 0 the timer,
// 1 the keyboard, 8 the real-time clock (its interrupt ends the BIOS wait of the show),
// 13 the coprocessor and 14 the disk controller, through which the module file is read. A string
// that names one of them names no card this player can use.
#pragma once

#include <cstdint>

namespace player {

// A line a card may hook: 2..15, but not 8, 13 or 14.
constexpr bool CardLineUsable(uint16_t irq) {
  return irq >= 2 && irq <= 15 && irq != 8 && irq != 13 && irq != 14;
}
// A card's base port: 210h..280h in steps of 10h, as the cards' jumpers offer it. Anything
// else would send the driver's probe to another device (the DMA controller sits at 00h).
constexpr bool CardPortUsable(uint16_t port) {
  return port >= 0x210 && port <= 0x280 && (port & 0x0F) == 0;
}

// What the BLASTER string says: A (port, hex), I (line), D (8-bit DMA channel), T (type).
struct BlasterSetting {
  uint16_t port = 0;
  uint8_t irq = 0;
  uint8_t dma = 0xFF;
  uint8_t type = 0;
};

// Reads "BLASTER=" from the environment block at `environment_segment`. False when the
// string is missing, lacks the port, the line or the channel, or names a port, a line or a
// channel that no card can have.
bool ReadBlasterSetting(uint16_t environment_segment, BlasterSetting& setting);

// What the ULTRASND string says: port (hex), playback DMA, record DMA, GF1 line, MIDI line.
struct UltraSoundSetting {
  uint16_t port = 0;
  uint8_t dma_playback = 0;
  uint8_t dma_record = 0;
  uint8_t irq = 0;
  uint8_t midi_irq = 0;
};

// Reads "ULTRASND=" from the environment block at `environment_segment`. False when it is
// missing or has fewer than five fields, or when its port, channels or GF1 line are none that
// a card can have (a MIDI line, which the player leaves off, may be any line up to 15).
bool ReadUltraSoundSetting(uint16_t environment_segment, UltraSoundSetting& setting);

}  // namespace player
