#include "pc/chips/dma8237.h"

namespace pc {

void Dma8237::Reset() {
  channels_ = {};
  flip_flop_high_ = false;
  status_ = 0;
}

int Dma8237::ChannelOfPage(uint16_t port) {
  switch (port) {
    case 0x87:
      return 0;
    case 0x83:
      return 1;
    case 0x81:
      return 2;
    case 0x82:
      return 3;
    default:
      return -1;
  }
}

uint32_t Dma8237::NextAddress(uint8_t n) const {
  const Channel& c = channels_[n & 3];
  return (uint32_t{c.page} << 16) | c.current_address;
}

void Dma8237::WriteWord(uint16_t& base, uint16_t& current, uint8_t value) {
  if (flip_flop_high_) {
    base = static_cast<uint16_t>((base & 0x00FF) | (value << 8));
  } else {
    base = static_cast<uint16_t>((base & 0xFF00) | value);
  }
  current = base;
  flip_flop_high_ = !flip_flop_high_;
}

uint8_t Dma8237::ReadWord(uint16_t value) {
  const uint8_t byte =
      flip_flop_high_ ? static_cast<uint8_t>(value >> 8) : static_cast<uint8_t>(value);
  flip_flop_high_ = !flip_flop_high_;
  return byte;
}

uint8_t Dma8237::In8(uint16_t port) {
  const int page_of = ChannelOfPage(port);
  if (page_of >= 0) return channels_[page_of].page;
  if (port < 0x08) {
    Channel& c = channels_[port >> 1];
    return ReadWord((port & 1) ? c.current_count : c.current_address);
  }
  if (port == 0x08) {
    const uint8_t s = status_;
    status_ = 0;
    return s;
  }
  return 0xFF;
}

void Dma8237::Out8(uint16_t port, uint8_t value) {
  // What the channels will fetch changes here: what they fetched so far is played first.
  m_.SyncAudio();
  const int page_of = ChannelOfPage(port);
  if (page_of >= 0) {
    channels_[page_of].page = value;
    return;
  }
  if (port < 0x08) {
    Channel& c = channels_[port >> 1];
    if (port & 1) {
      WriteWord(c.base_count, c.current_count, value);
    } else {
      WriteWord(c.base_address, c.current_address, value);
    }
    return;
  }
  switch (port) {
    case 0x0A:
      channels_[value & 3].masked = (value & 0x04) != 0;
      break;
    case 0x0B:
      channels_[value & kModeChannel].mode = value;
      break;
    case 0x0C:
      flip_flop_high_ = false;
      break;
    case 0x0D:
      for (Channel& c : channels_) c.masked = true;
      flip_flop_high_ = false;
      status_ = 0;
      break;
    case 0x0E:
      for (Channel& c : channels_) c.masked = false;
      break;
    case 0x0F:
      for (uint8_t n = 0; n < kChannels; ++n) channels_[n].masked = (value >> n) & 1;
      break;
    default:  // 08h command, 09h request: accepted, no effect here
      break;
  }
}

bool Dma8237::Fetch(uint8_t channel, uint8_t* value) {
  Channel& c = channels_[channel & 3];
  if (c.masked || (c.mode & kModeTransfer) != kTransferReadMemory) return false;
  *value = m_.Read8((uint32_t{c.page} << 16) | c.current_address);
  // The address counter is 16 bits wide: it wraps inside the page.
  c.current_address =
      static_cast<uint16_t>(c.current_address + ((c.mode & kModeDecrement) ? -1 : 1));
  if (c.current_count-- == 0) {
    status_ = static_cast<uint8_t>(status_ | (1 << (channel & 3)));
    if (c.mode & kModeAutoInit) {
      c.current_address = c.base_address;
      c.current_count = c.base_count;
    } else {
      c.masked = true;
    }
  }
  return true;
}

}  // namespace pc
