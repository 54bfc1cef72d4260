#include "pc/chips/sound_blaster.h"

#include "pc/chips/dma8237.h"

namespace pc {
namespace {

constexpr uint8_t kMixerVoice = 0x04;
constexpr uint8_t kMixerOutput = 0x0E;
constexpr uint8_t kMixerMaster = 0x22;
constexpr uint8_t kMixerStereo = 0x02;  // 0Eh bit 1

// The Pro mixer's 3-bit volume steps as gains in 1/256, about 4 dB apart.
constexpr std::array<int32_t, 8> kVolumeGain = {10, 16, 26, 40, 64, 102, 161, 256};

// Operand bytes that follow each DSP command.
uint8_t OperandsOf(uint8_t command) {
  switch (command) {
    case 0x10:
    case 0x40:
    case 0xE0:
      return 1;
    case 0x14:
    case 0x48:
      return 2;
    default:
      return 0;
  }
}

// An 8-bit unsigned sample at 16-bit scale.
int32_t Widen(uint8_t sample) {
  return (static_cast<int32_t>(sample) - 128) * 256;
}

}  // namespace

SoundBlaster::SoundBlaster(Bus& bus, Dma8237& dma, Wiring wiring)
    : m_(bus), dma_(dma), wiring_(wiring) {
  Reset();
}

void SoundBlaster::Reset() {
  reset_high_ = false;
  pending_command_ = 0;
  operands_needed_ = 0;
  operand_count_ = 0;
  reply_head_ = 0;
  reply_count_ = 0;
  last_reply_ = 0xFF;
  time_constant_ = 0;
  period_ns_ = 256'000;
  block_size_ = 0x800;
  speaker_on_ = false;
  irq_line_high_ = false;
  dac_previous_ = {};
  dac_ = {};
  dac_held_from_ns_ = 0;
  run_ = Run{};
  ResetMixer();
}

void SoundBlaster::ResetMixer() {
  mixer_.fill(0);
  mixer_[kMixerVoice] = 0x99;
  mixer_[kMixerMaster] = 0x99;
  mixer_[0x26] = 0x99;  // FM
  mixer_[0x28] = 0x11;  // CD
  mixer_[0x2E] = 0x11;  // line
  mixer_[kMixerOutput] = 0x00;
}

void SoundBlaster::Reply(uint8_t byte) {
  if (reply_count_ == replies_.size()) return;
  replies_[(reply_head_ + reply_count_) % replies_.size()] = byte;
  ++reply_count_;
}

uint8_t SoundBlaster::In8(uint16_t port) {
  switch (port - wiring_.port) {
    case 0x5:
      return wiring_.pro ? mixer_[mixer_index_] : 0xFF;
    case 0xA:
      if (reply_count_ > 0) {
        last_reply_ = replies_[reply_head_];
        reply_head_ = static_cast<uint8_t>((reply_head_ + 1) % replies_.size());
        --reply_count_;
      }
      return last_reply_;
    case 0xC:
      return (run_.active && run_.high_speed) ? 0xFF : 0x7F;
    case 0xE:
      // Reading the read status acknowledges the 8-bit interrupt.
      irq_line_high_ = false;
      return reply_count_ > 0 ? 0xFF : 0x7F;
    default:
      return 0xFF;
  }
}

void SoundBlaster::Out8(uint16_t port, uint8_t value) {
  switch (port - wiring_.port) {
    case 0x4:
      if (wiring_.pro) mixer_index_ = value;
      break;
    case 0x5:
      if (!wiring_.pro) break;
      m_.SyncAudio();
      if (mixer_index_ == 0x00) {
        ResetMixer();
      } else {
        mixer_[mixer_index_] = value;
      }
      break;
    case 0x6:
      if (value & 1) {
        reset_high_ = true;
      } else if (reset_high_) {
        reset_high_ = false;
        ResetDsp();
      }
      break;
    case 0xC:
      // High-speed mode: the DSP hears nothing but a reset.
      if (run_.active && run_.high_speed) break;
      if (operands_needed_ > 0) {
        operands_[operand_count_++] = value;
        if (--operands_needed_ == 0) Command(pending_command_);
      } else {
        pending_command_ = value;
        operand_count_ = 0;
        operands_needed_ = OperandsOf(value);
        if (operands_needed_ == 0) Command(value);
      }
      break;
    default:
      break;
  }
}

void SoundBlaster::ResetDsp() {
  m_.SyncAudio();
  StopDma();
  pending_command_ = 0;
  operands_needed_ = 0;
  reply_head_ = 0;
  reply_count_ = 0;
  speaker_on_ = false;
  irq_line_high_ = false;
  block_size_ = 0x800;
  dac_previous_ = {};
  dac_ = {};
  dac_held_from_ns_ = 0;
  Reply(0xAA);
}

void SoundBlaster::Command(uint8_t command) {
  const uint32_t length = static_cast<uint32_t>(operands_[0] | (operands_[1] << 8)) + 1;
  switch (command) {
    case 0x10:  // direct output: not played
      break;
    case 0x14:
      StartDma(false, false, length);
      break;
    case 0x1C:
      StartDma(true, false, block_size_);
      break;
    case 0x40:
      // Taken up by the next start: a run keeps the rate it began with.
      time_constant_ = operands_[0];
      period_ns_ = (256u - time_constant_) * 1000u;
      break;
    case 0x48:
      // During auto-init the running block keeps its size; the next one takes this.
      block_size_ = length;
      break;
    case 0x90:
      StartDma(true, true, block_size_);
      break;
    case 0x91:
      StartDma(false, true, block_size_);
      break;
    case 0xD0:
      if (run_.active && !run_.halted) {
        m_.SyncAudio();
        run_.halted = true;
        run_.halted_at = m_.now();
        m_.scheduler().Cancel(wiring_.slot);
      }
      break;
    case 0xD4:
      if (run_.active && run_.halted) {
        m_.SyncAudio();
        run_.start_ns += m_.now() - run_.halted_at;
        run_.halted = false;
        ScheduleBlockEnd();
      }
      break;
    case 0xD1:
    case 0xD3:
      m_.SyncAudio();
      speaker_on_ = command == 0xD1;
      break;
    case 0xD8:
      Reply(speaker_on_ ? 0xFF : 0x00);
      break;
    case 0xDA:
      if (run_.active && run_.auto_init) run_.exit_after_block = true;
      break;
    case 0xE0:
      Reply(static_cast<uint8_t>(~operands_[0]));
      break;
    case 0xE1:
      Reply(wiring_.pro ? 3 : 2);
      Reply(wiring_.pro ? 2 : 1);
      break;
    case 0xF2:
      RaiseInterrupt();
      break;
    default:  // recording, ADPCM, MIDI: not on this card
      break;
  }
}

void SoundBlaster::StartDma(bool auto_init, bool high_speed, uint32_t first_block) {
  m_.SyncAudio();
  run_ = Run{};
  run_.active = true;
  run_.auto_init = auto_init;
  run_.high_speed = high_speed;
  run_.stereo = wiring_.pro && (mixer_[kMixerOutput] & kMixerStereo);
  run_.exit_after_block = !auto_init;
  run_.start_ns = m_.now();
  run_.block_end = first_block;
  // The first frame fetched moves on from the DAC's.
  run_.previous = dac_previous_;
  run_.current = dac_;
  ScheduleBlockEnd();
}

void SoundBlaster::StopDma() {
  run_ = Run{};
  m_.scheduler().Cancel(wiring_.slot);
}

void SoundBlaster::ScheduleBlockEnd() {
  m_.scheduler().Schedule(wiring_.slot, run_.start_ns + run_.block_end * period_ns_);
}

void SoundBlaster::RaiseInterrupt() {
  // The line stays up until the program reads 2xEh: no new edge before that.
  if (irq_line_high_) return;
  irq_line_high_ = true;
  m_.RaiseIrq(line());
}

void SoundBlaster::OnEvent(EventSlot, Nanoseconds) {
  if (!run_.active || run_.halted) return;
  // Everything up to the block's end is played before the program hears of it.
  m_.SyncAudio();
  if (run_.exit_after_block) {
    StopDma();
    dac_held_from_ns_ = m_.now();
  } else {
    run_.block_end += block_size_;
    ScheduleBlockEnd();
  }
  RaiseInterrupt();
}

bool SoundBlaster::FetchFrame() {
  const uint8_t transfers = FrameTransfers();
  if (run_.exit_after_block && run_.fetched + transfers > run_.block_end) return false;
  run_.previous = run_.current;
  for (uint8_t i = 0; i < transfers; ++i) {
    uint8_t byte = 0x80;
    // A masked channel gives the DSP nothing: it plays silence and keeps its clock.
    if (!dma_.Fetch(wiring_.dma, &byte)) byte = 0x80;
    run_.current[i] = Widen(byte);
  }
  if (transfers == 1) run_.current[1] = run_.current[0];
  dac_previous_ = run_.previous;
  dac_ = run_.current;
  run_.fetched += transfers;
  return true;
}

int32_t SoundBlaster::Gain(uint8_t register_value, bool left) const {
  const uint8_t level = left ? (register_value >> 5) & 7 : (register_value >> 1) & 7;
  return kVolumeGain[level];
}

int32_t SoundBlaster::OutputGain(bool left) const {
  if (!wiring_.pro) return 256 * 256;
  return Gain(mixer_[kMixerVoice], left) * Gain(mixer_[kMixerMaster], left);
}

// Output frame f sounds at f / 44100 s; in card frames from the start that is
//   (f x 1e9 - start x 44100) / (44100 x frame period),
// taken here in 16.16. The first frame at or after the start takes one wide division; each
// frame after it adds the fixed step (1e9 << 16) / (44100 x frame period) as a whole part and
// a remainder, so every position is the same exact quotient, without a division a frame.
void SoundBlaster::RenderAudio(int32_t* mix, uint32_t frames) {
  if (!run_.active) {
    // Between runs the DAC holds the frame it was given last.
    if (!speaker_on_ || (dac_[0] == 0 && dac_[1] == 0)) return;
    const int32_t left = static_cast<int32_t>((int64_t{dac_[0]} * OutputGain(true)) >> 16);
    const int32_t right = static_cast<int32_t>((int64_t{dac_[1]} * OutputGain(false)) >> 16);
    for (uint32_t i = 0; i < frames; ++i) {
      mix[2 * i] += left;
      mix[2 * i + 1] += right;
    }
    return;
  }
  if (run_.halted) return;
  const uint64_t end_frame = static_cast<uint64_t>(
      (static_cast<unsigned __int128>(m_.now()) * kAudioRateHz) / kNsPerSecond);
  const uint64_t first_frame = end_frame - frames;
  const uint64_t frame_period_ns = uint64_t{period_ns_} * FrameTransfers();
  const uint8_t frame_shift = FrameTransfers() == 2 ? 1 : 0;  // transfers to card frames
  const uint64_t denominator = uint64_t{kAudioRateHz} * frame_period_ns;
  const __int128 start_scaled = static_cast<__int128>(run_.start_ns) * kAudioRateHz;

  const int32_t gain_left = OutputGain(true), gain_right = OutputGain(false);

  // The frames before the run's start (at most the one the last sync stopped short of) sound
  // what the DAC had: within the last card frame of the block before, it still moves between
  // that block's last two frames; after that block's end, it holds the last.
  uint32_t i = 0;
  const __int128 first_elapsed = static_cast<__int128>(first_frame) * kNsPerSecond - start_scaled;
  if (first_elapsed < 0) {
    const unsigned __int128 behind = static_cast<unsigned __int128>(-first_elapsed);
    const unsigned __int128 skip = (behind + kNsPerSecond - 1) / kNsPerSecond;
    i = static_cast<uint32_t>(skip < frames ? skip : frames);
    const __int128 held_scaled = static_cast<__int128>(dac_held_from_ns_) * kAudioRateHz;
    for (uint32_t j = 0; j < i && speaker_on_ && run_.fetched == 0; ++j) {
      const __int128 before_end =
          held_scaled - static_cast<__int128>(first_frame + j) * kNsPerSecond;
      int32_t fraction = 0x10000;
      if (before_end > 0) {
        const unsigned __int128 before =
            ((static_cast<unsigned __int128>(before_end) << 16) + denominator - 1) / denominator;
        fraction = before >= 0x10000 ? 0 : static_cast<int32_t>(0x10000 - before);
      }
      const int32_t left = dac_previous_[0] + (((dac_[0] - dac_previous_[0]) * fraction) >> 16);
      const int32_t right = dac_previous_[1] + (((dac_[1] - dac_previous_[1]) * fraction) >> 16);
      mix[2 * j] += static_cast<int32_t>((int64_t{left} * gain_left) >> 16);
      mix[2 * j + 1] += static_cast<int32_t>((int64_t{right} * gain_right) >> 16);
    }
    if (i >= frames) return;
  }
  const unsigned __int128 numerator =
      static_cast<unsigned __int128>(static_cast<__int128>(first_frame + i) * kNsPerSecond -
                                     start_scaled)
      << 16;
  uint64_t position = static_cast<uint64_t>(numerator / denominator);
  uint64_t rest = static_cast<uint64_t>(numerator % denominator);
  constexpr uint64_t kStepNumerator = uint64_t{kNsPerSecond} << 16;
  const uint64_t step_whole = kStepNumerator / denominator;
  const uint64_t step_rest = kStepNumerator % denominator;

  for (; i < frames; ++i) {
    const uint64_t frame = position >> 16;
    const int32_t fraction = static_cast<int32_t>(position & 0xFFFF);
    position += step_whole;
    rest += step_rest;
    if (rest >= denominator) {
      rest -= denominator;
      ++position;
    }
    // Frame `frame` is due now; the output runs one card frame behind it, between the
    // previous frame and this one, so no byte is fetched before its time.
    while ((run_.fetched >> frame_shift) <= frame) {
      if (!FetchFrame()) break;
    }
    if (!speaker_on_) continue;
    // A full-scale step (65,280) times a fraction below 65,536 needs more than 32 bits.
    const int32_t left =
        run_.previous[0] +
        static_cast<int32_t>((int64_t{run_.current[0] - run_.previous[0]} * fraction) >> 16);
    const int32_t right =
        run_.previous[1] +
        static_cast<int32_t>((int64_t{run_.current[1] - run_.previous[1]} * fraction) >> 16);
    mix[2 * i] += static_cast<int32_t>((int64_t{left} * gain_left) >> 16);
    mix[2 * i + 1] += static_cast<int32_t>((int64_t{right} * gain_right) >> 16);
  }
}

}  // namespace pc
