// The UltraSound's GF1: 32 hardware voices that play 8-bit samples from the card's own DRAM,
// two timers and one interrupt line. The card mixes; the program only programs voices.
//
//   port (base 2x0h)  read                                  write
//   2x0h              -                                     mix control: bit 0 line in off,
//                                                           bit 1 line out off, bit 3 IRQ and
//                                                           DMA latches on
//   2x6h              IRQ status: bit 2 timer 1, bit 3      -
//                     timer 2, bit 5 a voice's wave IRQ,
//                     bit 6 a voice's ramp IRQ
//   2x8h              timer status: bit 7 any, bit 6        timer register select (04h)
//                     timer 1, bit 5 timer 2 expired
//   2x9h              -                                     timer register 04h: bit 0 start
//                                                           timer 1, bit 1 start timer 2,
//                                                           bit 5 / 6 mask 2 / 1 in 2x8h,
//                                                           bit 7 clear the 2x8h flags
//   2xBh              -                                     IRQ latch (2x0h bit 6 set) or
//                                                           DMA latch (clear): bits 2..0
//                                                           pick the GF1's line (1: 2,
//                                                           wired to 9; 2: 5, 3: 3, 4: 7,
//                                                           5: 11, 6: 12, 7: 15) or its
//                                                           channel (1: 1, 2: 3, 3: 5,
//                                                           4: 6, 5: 7); 0 none
//   3x2h              voice select                          voice select
//   3x3h              register select                       register select
//   3x4h              data low byte (In16: the word)        data low byte (Out16: the word)
//   3x5h              data high byte / 8-bit register       data high byte / 8-bit register
//   3x7h              DRAM byte at the 43h/44h address      DRAM byte at the 43h/44h address
//
// Registers through 3x3h (reads of the voice registers at 80h + n):
//   voice  00h control (8): bit 0 stopped, bit 1 stop, bit 3 loop, bit 4 bidirectional,
//              bit 5 wave IRQ on, bit 6 backwards, bit 7 wave IRQ pending
//          01h frequency control (16): address step per output frame, bits 15..1 in 1/512
//          02h/03h start, 04h/05h end, 0Ah/0Bh current address (16 each): high bits 12..0
//              hold address bits 19..7; low bits 15..9 address bits 6..0, bits 8..0 the
//              fraction. Together a 20.9 fixed-point DRAM address.
//          06h ramp rate (8): bits 7..6 one step every 1, 8, 64 or 512 frames, bits 5..0
//              the step, in units of the 12-bit volume
//          07h/08h ramp start / end (8): bits 11..4 of the 12-bit volume
//          09h volume (16): bits 15..4, logarithmic: 4-bit exponent, 8-bit mantissa
//          0Ch pan (8): 0 left .. 15 right
//          0Dh ramp control (8): bits as 00h, for the volume; bit 6 set: downwards
//   global 0Eh active voices (8): bits 5..0 voices - 1, 14..32; rate = 617,400 / voices Hz
//          8Fh voice IRQ source (read): bits 4..0 voice, bit 7 clear: wave IRQ, bit 6 clear:
//              ramp IRQ; the read clears what it reports
//          41h DMA control, 42h DMA address, 48h sampling rate, 49h sampling control: kept
//          43h DRAM address bits 15..0 (16), 44h bits 19..16 (8)
//          45h timer control (8): bit 2 timer 1 IRQ on, bit 3 timer 2 IRQ on; clearing a bit
//              acknowledges that timer's IRQ
//          46h / 47h timer 1 / 2 count (8): the timer counts from it to 256 in 80 / 320 us
//              steps, then reloads; a new count is taken up at the next reload
//          4Ch reset (8): bit 0 run (0 holds the GF1 in reset), bit 1 DAC on, bit 2 IRQs on
//
// Output: each active voice interpolates linearly between the sample point at its address
// and the next one, is scaled by its logarithmic volume and panned; the sum leaves the card
// as 16-bit stereo at its own rate, which is resampled into the machine's 44.1 kHz stream.
// With 14 voices the two rates agree.
//
// Interrupt line: the one the IRQ latch selects (none until it is set); high while a timer or
// voice IRQ is pending, IRQs are on (4Ch bit 2) and the latches are on (2x0h bit 3); a new
// request only while it is low makes a new edge. The DMA channel is the DMA latch's.
//
// Not implemented: DMA to DRAM and sampling, 16-bit voices, MIDI, the joystick, a stopped
// voice's constant output (a stopped voice is silent), bank limits within the DRAM. Voice
// IRQs are raised when the sound stream is rendered, not at the exact frame.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pc/audio.h"
#include "pc/bus.h"
#include "platform/gf1.h"

namespace pc {

class Gus : public BusDevice, public AudioSource {
 public:
  struct Wiring {
    uint16_t port = 0x240;  // 2x0h; the voice ports are at 2x0h + 100h
    uint8_t irq = 11;       // the GF1 line; 2 is wired to 9
    uint8_t dma = 1;
    EventSlot slot = EventSlot::kSoundCard0;
  };

  static constexpr uint32_t kDramBytes = 1u << 20;
  static constexpr uint32_t kVoiceClockHz = 617400;  // output rate x active voices
  static constexpr uint8_t kMinVoices = 14;
  static constexpr uint8_t kMaxVoices = 32;
  static constexpr uint32_t kTimer1StepNs = 80'000;
  static constexpr uint32_t kTimer2StepNs = 320'000;

  struct Voice {
    uint8_t control = platform::gf1::kVoiceStopped | platform::gf1::kVoiceStop;
    uint16_t frequency = 0;  // 01h as written
    uint32_t start = 0;      // 20.9 DRAM address
    uint32_t end = 0;        // 20.9
    uint32_t current = 0;    // 20.9
    uint8_t ramp_rate = 0;   // 06h
    uint8_t ramp_start = 0;  // 07h: bits 11..4 of the volume
    uint8_t ramp_end = 0;    // 08h
    uint16_t volume = 0;     // 12-bit, 0..4095
    uint8_t pan = 7;         // 0..15
    uint8_t ramp_control = platform::gf1::kVoiceStopped | platform::gf1::kVoiceStop;
    uint16_t ramp_wait = 0;  // frames until the next ramp step, 0..511
  };

  Gus(Bus& bus, Wiring wiring);

  // Power-on: the board and the GF1.
  void Reset();
  uint8_t In8(uint16_t port) override;
  void Out8(uint16_t port, uint8_t value) override;
  uint16_t In16(uint16_t port) override;
  void Out16(uint16_t port, uint16_t value) override;
  void OnEvent(EventSlot slot, Nanoseconds now) override;
  void RenderAudio(int32_t* mix, uint32_t frames) override;

  const Wiring& wiring() const { return wiring_; }
  // The line and channel the latches select; 0 and kNoDma while unset. The wiring's irq and
  // dma are what the environment announces; the card drives what its latches say.
  uint8_t line() const;
  static constexpr uint8_t kNoDma = platform::gf1::kNoChannel;
  uint8_t dma_channel() const;
  // Frames a second at the present voice count (rounded down).
  uint32_t output_rate_hz() const { return kVoiceClockHz / active_voices_; }
  uint64_t frames_played() const { return frames_done_total_; }
  const Voice& voice(uint8_t index) const { return voices_[index & 31]; }
  // Every voice rendered frame by frame, without the runs between its events and the
  // counting of silent voices: the reference those must equal (tests).
  void set_frame_by_frame(bool on) { frame_by_frame_ = on; }
  uint8_t dram(uint32_t address) const { return dram_[address & (kDramBytes - 1)]; }

 private:
  friend class Machine;  // keeps and puts back the state (pc/machine_state.cpp)
  uint16_t ReadRegister();
  void WriteRegister(uint16_t value, bool high_byte_only, bool word);
  void WriteVoiceRegister(Voice& v, uint8_t reg, uint16_t value);
  uint16_t ReadVoiceRegister(Voice& v, uint8_t reg);
  uint8_t ReadVoiceIrqSource();

  void WriteTimerControl(uint8_t value);
  void WriteTimerStart(uint8_t value);
  void ScheduleTimers();
  void UpdateLine();

  // Output
  void RenderCardFrames(uint32_t voices, uint32_t count);
  void RenderVoice(Voice& v, int32_t* sums, uint32_t count);
  static uint32_t WaveRunFrames(const Voice& v);
  static uint32_t RampRunFrames(const Voice& v);
  void SkipSilentFrames(Voice& v, uint32_t n);
  static void AdvanceRamp(Voice& v, uint32_t n);
  void ResetGf1();
  void StepWave(Voice& v);
  void StepRamp(Voice& v);
  void Rebase();
  bool Running() const { return (reset_ & 0x01) != 0; }

  Bus& m_;  // the board, as the card sees it
  Wiring wiring_;
  std::vector<uint8_t> dram_;

  // Registers
  uint8_t mix_control_ =
      platform::gf1::kMixLineInOff | platform::gf1::kMixLineOutOff | platform::gf1::kMixLatchesOn;
  uint8_t voice_select_ = 0;
  uint8_t register_select_ = 0;
  uint32_t dram_address_ = 0;  // 20 bits, 43h/44h
  uint8_t reset_ = 0;          // 4Ch
  uint8_t active_voices_ = kMinVoices;
  uint8_t dma_control_ = 0, sampling_control_ = 0, sampling_rate_ = 0;
  uint16_t dma_address_ = 0;
  std::array<Voice, kMaxVoices> voices_{};

  // Timers
  uint8_t timer_control_ = 0;             // 45h
  uint8_t timer_select_ = 0;              // 2x8h write
  uint8_t timer_start_ = 0;               // 2x9h register 04h: start and mask bits
  uint8_t timer_flags_ = 0;               // 2x8h read: bits 7, 6, 5
  std::array<uint8_t, 2> timer_count_{};  // 46h, 47h
  std::array<Nanoseconds, 2> timer_due_{kForever, kForever};
  uint8_t irq_status_ = 0;  // 2x6h: timer bits; wave and ramp come from the voices
  bool line_high_ = false;
  uint8_t irq_latch_ = 0;  // 2xBh codes, 0..7
  uint8_t dma_latch_ = 0;

  // The card's clock: frame k since the epoch plays at epoch + k x voices / 617,400 s.
  Nanoseconds epoch_ns_ = 0;
  uint64_t frames_since_epoch_ = 0;  // card frames made since the epoch
  uint64_t frames_done_total_ = 0;
  std::array<int32_t, 2> previous_{};  // the two newest card frames, left and right
  std::array<int32_t, 2> current_{};
  // Scratch of RenderAudio: the card frames' sums, left and right; zeros between calls (the
  // output loop clears what it takes).
  std::vector<int32_t> card_sums_;
  bool frame_by_frame_ = false;
};

}  // namespace pc
