// The 8237A DMA controller of the PC: the first controller, four 8-bit channels.
//
//   port      write                                   read
//   00h, 02h  channel 0, 1 base and current address   current address
//   04h, 06h  channel 2, 3 (low byte, then high byte, by the byte-pointer flip-flop)
//   01h..07h  (odd) the channels' base and current count (transfers - 1)   current count
//   08h       command (accepted, not used)            status: bits 0-3 terminal count
//                                                     reached (cleared by the read)
//   09h       request (ignored)
//   0Ah       single mask: bits 0-1 channel, bit 2 set (1) or clear (0) its mask
//   0Bh       mode: bits 0-1 channel, bits 2-3 transfer (01 write to memory, 10 read
//             from memory), bit 4 auto-initialise, bit 5 address decrement, bits 6-7 mode
//   0Ch       clear the byte-pointer flip-flop
//   0Dh       master clear: every channel masked, flip-flop and status cleared
//   0Eh       clear all masks
//   0Fh       all masks: bits 0-3
//   87h 83h 81h 82h  page registers of channels 0, 1, 2, 3: bits 16-23 of the address
//
// A channel moves one byte per Fetch from memory at page:address. The address does not carry
// into the page: a transfer that crosses a 64 KiB boundary wraps within its page, as on the
// real board. After the transfer that takes the count from 0 to FFFFh (terminal count) the
// channel reloads its base address and count when auto-initialise is on, and masks itself
// otherwise.
//
// Not implemented: the second controller (16-bit channels 4-7), memory-to-memory transfers,
// demand and block modes as distinct timings (every mode moves one byte per device request),
// the temporary register.
#pragma once

#include <array>
#include <cstdint>

#include "pc/bus.h"

namespace pc {

class Dma8237 : public BusDevice {
 public:
  static constexpr uint8_t kChannels = 4;

  // Mode register fields (port 0Bh).
  static constexpr uint8_t kModeChannel = 0x03;
  static constexpr uint8_t kModeTransfer = 0x0C;
  static constexpr uint8_t kTransferWriteMemory = 0x04;
  static constexpr uint8_t kTransferReadMemory = 0x08;
  static constexpr uint8_t kModeAutoInit = 0x10;
  static constexpr uint8_t kModeDecrement = 0x20;

  struct Channel {
    uint16_t base_address = 0;     // as programmed
    uint16_t base_count = 0;       // as programmed: transfers - 1
    uint16_t current_address = 0;  // the next byte's offset within the page
    uint16_t current_count = 0;    // transfers left - 1; FFFFh after terminal count
    uint8_t page = 0;              // bits 16..23 of the address
    uint8_t mode = 0;              // port 0Bh value (channel bits included)
    bool masked = true;
  };

  explicit Dma8237(Bus& bus) : m_(bus) { Reset(); }

  void Reset();
  uint8_t In8(uint16_t port) override;
  void Out8(uint16_t port, uint8_t value) override;

  // One transfer from memory to a device on `channel`. False, and nothing moved, while the
  // channel is masked or not programmed to read memory.
  bool Fetch(uint8_t channel, uint8_t* value);

  const Channel& channel(uint8_t n) const { return channels_[n & 3]; }
  // The linear address the channel's next transfer reads.
  uint32_t NextAddress(uint8_t n) const;

 private:
  static int ChannelOfPage(uint16_t port);
  void WriteWord(uint16_t& base, uint16_t& current, uint8_t value);
  uint8_t ReadWord(uint16_t value);

  Bus& m_;  // the board, as the card sees it
  std::array<Channel, kChannels> channels_{};
  bool flip_flop_high_ = false;  // false: the next byte is the low byte
  uint8_t status_ = 0;           // bits 0-3 terminal count reached
};

}  // namespace pc
