// The Sound Blaster (DSP 2.01) and the Sound Blaster Pro (DSP 3.02 with its mixer): 8-bit
// DMA playback through the 8237, one interrupt at each block end.
//
//   port (base 2x0h)  read                                  write
//   2x4h              -                                     Pro mixer index
//   2x5h              Pro mixer data                        Pro mixer data
//   2x6h              -                                     reset: 1, then 0
//   2xAh              DSP read data                         -
//   2xCh              write status: bit 7 set = busy        DSP command or operand
//   2xEh              read status: bit 7 set = data ready;  -
//                     the read acknowledges the interrupt
//
// DSP commands:
//   10h v      direct 8-bit output (the byte is ignored)
//   14h lo hi  8-bit single-cycle DMA output of lo|hi + 1 bytes
//   1Ch        8-bit auto-initialised DMA output, blocks of the 48h size
//   40h tc     time constant: one transfer every 256 - tc microseconds
//   48h lo hi  block size lo|hi + 1 bytes; during auto-init it takes effect at the next block
//   90h        high-speed auto-initialised output, blocks of the 48h size
//   91h        high-speed single-cycle output of the 48h size
//   D0h / D4h  halt / continue DMA
//   D1h / D3h  speaker on / off; D8h reads the speaker state (FFh on, 00h off)
//   DAh        exit auto-init: playback stops at the end of the block that is playing
//   E0h v      DSP identification: reads back the inverted byte
//   E1h        version: major, then minor (2.01 or 3.02)
//   F2h        raises the interrupt at once
// In high-speed mode the DSP takes no command: 2xCh reads busy and only a reset ends it.
//
// Pro mixer registers: 00h reset, 04h voice volume, 22h master volume (bits 7-5 left, 3-1
// right, 0..7), 0Eh output control (bit 1 stereo: transfers alternate left and right, bit 5
// output filter off), 26h, 28h, 2Eh FM, CD and line volumes (kept, not played).
//
// Timing: transfer n of a run plays at start + n x (256 - tc) us; the card fetches it from the
// DMA controller no earlier than that, when the machine's sound stream is rendered up to that
// time. The interrupt line rises at the end of each block and stays up until the read of 2xEh,
// so a block end before the acknowledge raises no new request.
//
// Not implemented: recording, ADPCM, MIDI, the FM chip, 16-bit DMA, the Pro's input mixer.
#pragma once

#include <array>
#include <cstdint>

#include "pc/audio.h"
#include "pc/bus.h"

namespace pc {

class Dma8237;

class SoundBlaster : public BusDevice, public AudioSource {
 public:
  // The wiring of one card: which kind, its base port, interrupt line, DMA channel and the
  // machine's event slot it owns.
  struct Wiring {
    bool pro = false;  // Sound Blaster Pro: DSP 3.02 and the mixer
    uint16_t port = 0x220;
    uint8_t irq = 7;  // 2 is wired to 9, as on the AT
    uint8_t dma = 1;
    EventSlot slot = EventSlot::kSoundCard0;
  };

  // DSP status bits.
  static constexpr uint8_t kStatusBit = 0x80;

  SoundBlaster(Bus& bus, Dma8237& dma, Wiring wiring);

  void Reset();
  uint8_t In8(uint16_t port) override;
  void Out8(uint16_t port, uint8_t value) override;
  void OnEvent(EventSlot slot, Nanoseconds now) override;
  void RenderAudio(int32_t* mix, uint32_t frames) override;

  const Wiring& wiring() const { return wiring_; }
  uint8_t line() const { return wiring_.irq == 2 ? 9 : wiring_.irq; }
  bool playing() const { return run_.active; }
  uint8_t mixer_register(uint8_t index) const { return mixer_[index]; }

 private:
  // One DMA run: from the start command to its end (reset, or a single-cycle block's end).
  struct Run {
    bool active = false;
    bool halted = false;  // D0h: the clock is stopped until D4h
    bool auto_init = false;
    bool high_speed = false;
    bool stereo = false;            // Pro mixer 0Eh bit 1 at the start
    bool exit_after_block = false;  // DAh, or single-cycle
    Nanoseconds start_ns = 0;       // transfer 0 plays at this time
    uint64_t block_end = 0;         // transfers from the start to the end of this block
    uint64_t fetched = 0;           // transfers fetched so far
    Nanoseconds halted_at = 0;
    std::array<int32_t, 2> previous{};  // the two newest frames, left and right (16-bit scale)
    std::array<int32_t, 2> current{};
  };

  void ResetDsp();
  void Command(uint8_t value);
  void StartDma(bool auto_init, bool high_speed, uint32_t first_block);
  void StopDma();
  void ScheduleBlockEnd();
  void RaiseInterrupt();
  void Reply(uint8_t byte);
  void ResetMixer();
  uint8_t FrameTransfers() const { return run_.stereo ? 2 : 1; }
  bool FetchFrame();
  int32_t Gain(uint8_t register_value, bool left) const;
  int32_t OutputGain(bool left) const;  // voice x master on the Pro, in 1/65536

  Bus& m_;  // the board, as the card sees it
  Dma8237& dma_;
  Wiring wiring_;

  // DSP
  bool reset_high_ = false;      // 1 written to 2x6h, waiting for the 0
  uint8_t pending_command_ = 0;  // command byte awaiting operands, 0 = none
  uint8_t operands_needed_ = 0;
  uint8_t operand_count_ = 0;
  std::array<uint8_t, 2> operands_{};
  std::array<uint8_t, 16> replies_{};  // bytes waiting at 2xAh
  uint8_t reply_head_ = 0;
  uint8_t reply_count_ = 0;
  uint8_t last_reply_ = 0xAA;
  uint8_t time_constant_ = 0;
  uint32_t period_ns_ = 256'000;  // one transfer, from the time constant
  uint32_t block_size_ = 0x800;   // 48h, in transfers
  bool speaker_on_ = false;
  bool irq_line_high_ = false;
  // The two frames the DAC was given last (as Run::previous, current): after a single-cycle
  // block's end it holds the last one, from dac_held_from_ns_, and the next run moves on from
  // them, so blocks started one after another sound as one stream. A reset silences them.
  std::array<int32_t, 2> dac_previous_{};
  std::array<int32_t, 2> dac_{};
  Nanoseconds dac_held_from_ns_ = 0;

  // Pro mixer
  uint8_t mixer_index_ = 0;
  std::array<uint8_t, 256> mixer_{};

  Run run_;
};

}  // namespace pc
