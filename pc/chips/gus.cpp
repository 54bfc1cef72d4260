#include "pc/chips/gus.h"

#include <algorithm>

#include "platform/gf1.h"

namespace pc {
namespace {

using namespace platform::gf1;

constexpr uint32_t kAddressMask = (1u << 29) - 1;  // 20.9

// Registers that are one byte wide: written and read through 3x5h.
bool ByteRegister(uint8_t reg) {
  switch (reg & 0x7F) {
    case kVoiceControl:
    case kVoiceRampRate:
    case kVoiceRampStart:
    case kVoiceRampEnd:
    case kVoicePan:
    case kVoiceRampControl:
    case kActiveVoices:
    case kVoiceIrqSource:
    case kDmaControl:
    case kDramHigh:
    case kTimerControl:
    case kTimer1Count:
    case kTimer2Count:
    case kSamplingRate:
    case kSamplingControl:
    case kReset:
      return true;
    default:
      return false;
  }
}

// The right side's share of a voice in 1/256 at pan 0..15, a quarter sine: the left side
// takes kPanGain[15 - pan], so the two sum to about equal power.
constexpr std::array<int32_t, 16> kPanGain = {0,   27,  53,  79,  104, 128, 150, 171,
                                              190, 207, 222, 234, 243, 250, 255, 256};

// The 12-bit logarithmic volume as a linear gain, 16.16: exponent e (bits 11..8) doubles it per
// step, mantissa m (bits 7..0) adds m/256 of the step. F00h is unity, FFFh almost twice that.
int64_t Gain(uint16_t volume) {
  if (volume == 0) return 0;
  const uint32_t exponent = volume >> 8;
  const uint32_t mantissa = volume & 0xFF;
  return static_cast<int64_t>((256u + mantissa) << exponent) >> 7;
}

uint16_t RampPeriod(uint8_t rate) {
  static constexpr uint16_t kPeriods[4] = {1, 8, 64, 512};
  return kPeriods[rate >> 6];
}

bool Moving(uint8_t control) {
  return (control & (kVoiceStopped | kVoiceStop)) == 0;
}

}  // namespace

// One byte past the DRAM mirrors its first: the point after the last address is the first.
Gus::Gus(Bus& bus, Wiring wiring) : m_(bus), wiring_(wiring), dram_(kDramBytes + 1, 0) {
  Reset();
}

uint8_t Gus::line() const {
  return kLatchLines[irq_latch_ & 7];
}

uint8_t Gus::dma_channel() const {
  return kLatchChannels[dma_latch_ & 7];
}

void Gus::Reset() {
  mix_control_ = kMixLineInOff | kMixLineOutOff | kMixLatchesOn;
  irq_latch_ = dma_latch_ = 0;
  voice_select_ = 0;
  register_select_ = 0;
  reset_ = 0;
  ResetGf1();
}

// What 4Ch bit 0 clear does: voices stopped and silent, timers off, no IRQ pending. The DRAM
// keeps its contents, the board's mix control its value.
void Gus::ResetGf1() {
  dram_address_ = 0;
  active_voices_ = kMinVoices;
  dma_control_ = sampling_control_ = sampling_rate_ = 0;
  dma_address_ = 0;
  voices_.fill(Voice{});
  timer_control_ = timer_select_ = timer_start_ = timer_flags_ = 0;
  timer_count_ = {};
  timer_due_ = {kForever, kForever};
  irq_status_ = 0;
  line_high_ = false;
  epoch_ns_ = m_.now();
  frames_since_epoch_ = 0;
  previous_ = {};
  current_ = {};
  m_.scheduler().Cancel(wiring_.slot);
}

// ---- Ports --------------------------------------------------------------------------------

uint8_t Gus::In8(uint16_t port) {
  m_.SyncAudio();
  switch (port - wiring_.port) {
    case kIrqStatus: {
      uint8_t status = irq_status_;
      for (uint8_t i = 0; i < kMaxVoices; ++i) {
        if (voices_[i].control & kVoiceIrqPending) status |= kIrqWave;
        if (voices_[i].ramp_control & kVoiceIrqPending) status |= kIrqRamp;
      }
      return status;
    }
    case kTimerIndex:
      return timer_flags_;
    case kVoiceSelect:
      return voice_select_;
    case kRegisterSelect:
      return register_select_;
    case kDataLow:
      return ByteRegister(register_select_) ? 0 : static_cast<uint8_t>(ReadRegister());
    case kDataHigh:
      return static_cast<uint8_t>(ReadRegister() >> 8);
    case kDramData:
      return dram_[dram_address_];
    default:
      return 0xFF;
  }
}

uint16_t Gus::In16(uint16_t port) {
  if (port - wiring_.port != kDataLow) return BusDevice::In16(port);
  m_.SyncAudio();
  return ReadRegister();
}

void Gus::Out8(uint16_t port, uint8_t value) {
  m_.SyncAudio();
  switch (port - wiring_.port) {
    case kMixControl:
      mix_control_ = value;
      UpdateLine();
      break;
    case kTimerIndex:
      timer_select_ = value;
      break;
    case kTimerData:
      if (timer_select_ == kTimerStartRegister) WriteTimerStart(value);
      break;
    case kIrqDmaLatch:
      if (mix_control_ & kMixSelectIrqLatch) {
        irq_latch_ = value & 7;
      } else {
        dma_latch_ = value & 7;
      }
      UpdateLine();
      break;
    case kVoiceSelect:
      voice_select_ = value & 31;
      break;
    case kRegisterSelect:
      register_select_ = value;
      break;
    case kDataLow:
      if (!ByteRegister(register_select_)) WriteRegister(value, false, false);
      break;
    case kDataHigh:
      WriteRegister(static_cast<uint16_t>(value << 8), true, false);
      break;
    case kDramData:
      dram_[dram_address_] = value;
      if (dram_address_ == 0) dram_[kDramBytes] = value;
      break;
    default:
      break;
  }
}

void Gus::Out16(uint16_t port, uint16_t value) {
  if (port - wiring_.port != kDataLow) {
    BusDevice::Out16(port, value);
    return;
  }
  m_.SyncAudio();
  WriteRegister(value, false, true);
}

// ---- Registers ----------------------------------------------------------------------------

uint16_t Gus::ReadVoiceRegister(Voice& v, uint8_t reg) {
  switch (reg) {
    case kVoiceControl:
      return static_cast<uint16_t>(v.control << 8);
    case kVoiceFrequency:
      return v.frequency;
    case kVoiceStartHigh:
      return static_cast<uint16_t>(v.start >> 16);
    case kVoiceStartLow:
      return static_cast<uint16_t>(v.start);
    case kVoiceEndHigh:
      return static_cast<uint16_t>(v.end >> 16);
    case kVoiceEndLow:
      return static_cast<uint16_t>(v.end);
    case kVoiceRampRate:
      return static_cast<uint16_t>(v.ramp_rate << 8);
    case kVoiceRampStart:
      return static_cast<uint16_t>(v.ramp_start << 8);
    case kVoiceRampEnd:
      return static_cast<uint16_t>(v.ramp_end << 8);
    case kVoiceVolume:
      return static_cast<uint16_t>(v.volume << 4);
    case kVoiceCurrentHigh:
      return static_cast<uint16_t>(v.current >> 16);
    case kVoiceCurrentLow:
      return static_cast<uint16_t>(v.current);
    case kVoicePan:
      return static_cast<uint16_t>(v.pan << 8);
    case kVoiceRampControl:
      return static_cast<uint16_t>(v.ramp_control << 8);
    default:
      return 0;
  }
}

// The value of the selected register as a word; byte registers in the high byte, as 3x5h
// carries them.
uint16_t Gus::ReadRegister() {
  const uint8_t reg = register_select_;
  if (reg >= kReadVoice && reg <= (kReadVoice | kVoiceRampControl))
    return ReadVoiceRegister(voices_[voice_select_], reg & 0x0F);
  switch (reg) {
    case kReadVoice | kActiveVoices:
      return static_cast<uint16_t>((kActiveVoicesFixed | (active_voices_ - 1)) << 8);
    case kReadVoice | kVoiceIrqSource:
      return static_cast<uint16_t>(ReadVoiceIrqSource() << 8);
    case kDmaControl: {
      const uint8_t value = dma_control_;
      return static_cast<uint16_t>(value << 8);
    }
    case kTimerControl:
      return static_cast<uint16_t>(timer_control_ << 8);
    case kTimer1Count:
      return static_cast<uint16_t>(timer_count_[0] << 8);
    case kTimer2Count:
      return static_cast<uint16_t>(timer_count_[1] << 8);
    case kSamplingControl:
      return static_cast<uint16_t>(sampling_control_ << 8);
    case kReset:
      return static_cast<uint16_t>(reset_ << 8);
    default:
      return 0;
  }
}

uint8_t Gus::ReadVoiceIrqSource() {
  for (uint8_t i = 0; i < kMaxVoices; ++i) {
    Voice& v = voices_[i];
    const bool wave = (v.control & kVoiceIrqPending) != 0;
    const bool ramp = (v.ramp_control & kVoiceIrqPending) != 0;
    if (!wave && !ramp) continue;
    v.control &= static_cast<uint8_t>(~kVoiceIrqPending);
    v.ramp_control &= static_cast<uint8_t>(~kVoiceIrqPending);
    UpdateLine();
    return static_cast<uint8_t>(i | (wave ? 0 : kSourceNotWave) | (ramp ? 0 : kSourceNotRamp));
  }
  return 0xFF;
}

// `value` is the word for a 16-bit register, or the byte in the high half; a byte write to
// 3x4h (`!high_byte_only && !word`) or 3x5h changes only its half of a 16-bit register.
void Gus::WriteRegister(uint16_t value, bool high_byte_only, bool word) {
  const uint8_t reg = register_select_;
  if (reg >= kReadVoice) return;  // the read side
  const bool byte_register = ByteRegister(reg);
  uint16_t full = value;
  if (!byte_register && !word) {
    uint16_t old = 0;
    if (reg <= kVoiceIrqSource) {
      old = ReadVoiceRegister(voices_[voice_select_], reg);
    } else if (reg == kDmaAddress) {
      old = dma_address_;
    } else if (reg == kDramLow) {
      old = static_cast<uint16_t>(dram_address_);
    }
    full = high_byte_only ? static_cast<uint16_t>((old & 0x00FF) | (value & 0xFF00))
                          : static_cast<uint16_t>((old & 0xFF00) | (value & 0x00FF));
  }
  const uint8_t byte = static_cast<uint8_t>(full >> 8);

  if (reg == kReset) {
    const bool was_running = Running();
    if ((byte & kResetRun) == 0) {
      ResetGf1();
    } else if (!was_running) {
      Rebase();
    }
    reset_ = byte;
    UpdateLine();
    return;
  }
  // Held in reset, the GF1 takes no register writes but the reset itself.
  if (!Running()) return;

  if (reg < kActiveVoices) {
    WriteVoiceRegister(voices_[voice_select_], reg, full);
    return;
  }
  switch (reg) {
    case kActiveVoices: {
      uint8_t voices = static_cast<uint8_t>((byte & 31) + 1);
      if (voices < kMinVoices) voices = kMinVoices;
      if (voices != active_voices_) {
        active_voices_ = voices;
        Rebase();
      }
      break;
    }
    case kDmaControl:
      dma_control_ = byte;
      break;
    case kDmaAddress:
      dma_address_ = full;
      break;
    case kDramLow:
      dram_address_ = (dram_address_ & 0xF0000) | full;
      break;
    case kDramHigh:
      dram_address_ = (dram_address_ & 0xFFFF) | (uint32_t{byte & 0x0Fu} << 16);
      break;
    case kTimerControl:
      WriteTimerControl(byte);
      break;
    case kTimer1Count:
      timer_count_[0] = byte;
      break;
    case kTimer2Count:
      timer_count_[1] = byte;
      break;
    case kSamplingRate:
      sampling_rate_ = byte;
      break;
    case kSamplingControl:
      sampling_control_ = byte;
      break;
    default:
      break;
  }
}

void Gus::WriteVoiceRegister(Voice& v, uint8_t reg, uint16_t value) {
  const uint8_t byte = static_cast<uint8_t>(value >> 8);
  switch (reg) {
    case kVoiceControl:
    case kVoiceRampControl: {
      uint8_t& control = reg == kVoiceControl ? v.control : v.ramp_control;
      uint8_t next = static_cast<uint8_t>((byte & 0x7F) | (control & kVoiceIrqPending));
      if (byte & kVoiceStop) next |= kVoiceStopped;
      // Without its IRQ enabled a voice holds no request.
      if ((byte & kVoiceIrqEnable) == 0) next &= static_cast<uint8_t>(~kVoiceIrqPending);
      if (reg == kVoiceRampControl && Moving(next) && !Moving(control))
        v.ramp_wait = RampPeriod(v.ramp_rate);
      control = next;
      UpdateLine();
      break;
    }
    case kVoiceFrequency:
      v.frequency = value;
      break;
    case kVoiceStartHigh:
      v.start = ((uint32_t{value} & 0x1FFF) << 16) | (v.start & 0xFFFF);
      break;
    case kVoiceStartLow:
      v.start = (v.start & 0x1FFF0000u) | value;
      break;
    case kVoiceEndHigh:
      v.end = ((uint32_t{value} & 0x1FFF) << 16) | (v.end & 0xFFFF);
      break;
    case kVoiceEndLow:
      v.end = (v.end & 0x1FFF0000u) | value;
      break;
    case kVoiceRampRate:
      v.ramp_rate = byte;
      break;
    case kVoiceRampStart:
      v.ramp_start = byte;
      break;
    case kVoiceRampEnd:
      v.ramp_end = byte;
      break;
    case kVoiceVolume:
      v.volume = static_cast<uint16_t>(value >> 4);
      break;
    case kVoiceCurrentHigh:
      v.current = ((uint32_t{value} & 0x1FFF) << 16) | (v.current & 0xFFFF);
      break;
    case kVoiceCurrentLow:
      v.current = (v.current & 0x1FFF0000u) | value;
      break;
    case kVoicePan:
      v.pan = byte & 0x0F;
      break;
    default:
      break;
  }
}

// ---- Timers and the interrupt line -------------------------------------------------------

void Gus::WriteTimerControl(uint8_t value) {
  // Clearing a timer's enable bit drops its pending IRQ: the handler's acknowledge.
  if ((value & kTimer1Irq) == 0) irq_status_ &= static_cast<uint8_t>(~kIrqTimer1);
  if ((value & kTimer2Irq) == 0) irq_status_ &= static_cast<uint8_t>(~kIrqTimer2);
  timer_control_ = value;
  UpdateLine();
}

void Gus::WriteTimerStart(uint8_t value) {
  // As on the AdLib: a write with bit 7 set only clears the flags.
  if (value & kClearTimerFlags) {
    timer_flags_ = 0;
    return;
  }
  const uint8_t start_bits[2] = {kStartTimer1, kStartTimer2};
  const uint32_t steps_ns[2] = {kTimer1StepNs, kTimer2StepNs};
  for (int i = 0; i < 2; ++i) {
    const bool was = (timer_start_ & start_bits[i]) != 0;
    const bool now_on = (value & start_bits[i]) != 0;
    if (now_on && !was) {
      timer_due_[i] = m_.now() + Nanoseconds{256u - timer_count_[i]} * steps_ns[i];
    } else if (!now_on) {
      timer_due_[i] = kForever;
    }
  }
  timer_start_ = value;
  ScheduleTimers();
}

void Gus::ScheduleTimers() {
  const Nanoseconds next = timer_due_[0] < timer_due_[1] ? timer_due_[0] : timer_due_[1];
  if (next == kForever) {
    m_.scheduler().Cancel(wiring_.slot);
  } else {
    m_.scheduler().Schedule(wiring_.slot, next);
  }
}

void Gus::OnEvent(EventSlot, Nanoseconds now) {
  if (!Running()) return;
  m_.SyncAudio();
  const uint8_t masks[2] = {kMaskTimer1, kMaskTimer2};
  const uint8_t flags[2] = {kFlagTimer1, kFlagTimer2};
  const uint8_t enables[2] = {kTimer1Irq, kTimer2Irq};
  const uint8_t statuses[2] = {kIrqTimer1, kIrqTimer2};
  const uint32_t steps_ns[2] = {kTimer1StepNs, kTimer2StepNs};
  for (int i = 0; i < 2; ++i) {
    while (timer_due_[i] <= now) {
      if ((timer_start_ & masks[i]) == 0) timer_flags_ |= static_cast<uint8_t>(kFlagAny | flags[i]);
      if (timer_control_ & enables[i]) irq_status_ |= statuses[i];
      // The count register is reloaded now: a count written since takes effect here.
      timer_due_[i] += Nanoseconds{256u - timer_count_[i]} * steps_ns[i];
    }
  }
  UpdateLine();
  ScheduleTimers();
}

void Gus::UpdateLine() {
  uint8_t voice_bits = 0;
  for (const Voice& v : voices_) voice_bits |= v.control | v.ramp_control;
  const bool pending = irq_status_ != 0 || (voice_bits & kVoiceIrqPending) != 0;
  const bool high = pending && Running() && (reset_ & kResetIrqsOn) &&
                    (mix_control_ & kMixLatchesOn) && line() != 0;
  if (high && !line_high_) m_.RaiseIrq(line());
  line_high_ = high;
}

// ---- Output -------------------------------------------------------------------------------

void Gus::Rebase() {
  epoch_ns_ = m_.now();
  frames_since_epoch_ = 0;
}

void Gus::StepWave(Voice& v) {
  const int64_t step = v.frequency >> 1;
  const int64_t start = v.start, end = v.end;
  int64_t at = v.current;
  bool hit = false;
  if ((v.control & kVoiceBackwards) == 0) {
    at += step;
    if (at >= end) {
      hit = true;
      const int64_t over = at - end;
      const int64_t length = end - start;
      if ((v.control & kVoiceLoop) == 0 || length <= 0) {
        at = end;
        v.control |= kVoiceStopped;
      } else if (v.control & kVoiceBidirectional) {
        v.control |= kVoiceBackwards;
        at = end - over % length;
      } else {
        at = start + over % length;
      }
    }
  } else {
    at -= step;
    if (at <= start) {
      hit = true;
      const int64_t under = start - at;
      const int64_t length = end - start;
      if ((v.control & kVoiceLoop) == 0 || length <= 0) {
        at = start;
        v.control |= kVoiceStopped;
      } else if (v.control & kVoiceBidirectional) {
        v.control &= static_cast<uint8_t>(~kVoiceBackwards);
        at = start + under % length;
      } else {
        at = end - under % length;
      }
    }
  }
  v.current = static_cast<uint32_t>(at) & kAddressMask;
  if (hit && (v.control & kVoiceIrqEnable)) v.control |= kVoiceIrqPending;
}

void Gus::StepRamp(Voice& v) {
  if (--v.ramp_wait > 0) return;
  v.ramp_wait = RampPeriod(v.ramp_rate);
  const int32_t step = v.ramp_rate & 0x3F;
  const int32_t low = v.ramp_start << 4, high = v.ramp_end << 4;
  int32_t volume = v.volume;
  bool hit = false;
  if ((v.ramp_control & kVoiceBackwards) == 0) {
    volume += step;
    if (volume >= high) {
      hit = true;
      if ((v.ramp_control & kVoiceLoop) == 0) {
        volume = high;
        v.ramp_control |= kVoiceStopped;
      } else if (v.ramp_control & kVoiceBidirectional) {
        volume = high;
        v.ramp_control |= kVoiceBackwards;
      } else {
        volume = low;
      }
    }
  } else {
    volume -= step;
    if (volume <= low) {
      hit = true;
      if ((v.ramp_control & kVoiceLoop) == 0) {
        volume = low;
        v.ramp_control |= kVoiceStopped;
      } else if (v.ramp_control & kVoiceBidirectional) {
        volume = low;
        v.ramp_control &= static_cast<uint8_t>(~kVoiceBackwards);
      } else {
        volume = high;
      }
    }
  }
  v.volume = static_cast<uint16_t>(volume < 0 ? 0 : volume > 4095 ? 4095 : volume);
  if (hit && (v.ramp_control & kVoiceIrqEnable)) v.ramp_control |= kVoiceIrqPending;
}

// ---- Rendering the voices ---------------------------------------------------------------
//
// Frame by frame, a voice that moves or ramps does this: its point at its address, interpolated
// towards the next one, times its volume and panned, goes into the frame's sums; then its
// address moves on (StepWave), then its volume (StepRamp). Between its events (an end of the
// wave, a ramp reaching its limit) a voice does the same thing every frame, so a run up to the
// next event is taken in one loop, and a silent voice only counts its way through the loops of
// its wave; the events themselves are taken frame by frame. The state after a run is the
// state after as many single frames.

namespace {

// More frames than any call renders.
constexpr uint32_t kNoEvent = 0xFFFFFFFF;

// A voice's part of one frame on both sides, added to `out`. Addresses are 20.9 (below
// 2^29), and the point after the last one is the mirror byte past the DRAM. A side's part
// fits 32 bits: (point x gain) >> 16 is below 2^16, and the pan gain at most 256 before the
// >> 8.
inline void MixFrame(const uint8_t* dram, uint32_t current, int64_t gain, int32_t pan_left,
                     int32_t pan_right, int32_t* out) {
  const uint32_t address = current >> 9;
  const int32_t fraction = static_cast<int32_t>(current & 511);
  const int32_t a = static_cast<int8_t>(dram[address]);
  const int32_t b = static_cast<int8_t>(dram[address + 1]);
  const int32_t point = a * 256 + (((b - a) * 256 * fraction) >> 9);  // 16-bit scale
  const auto scaled = static_cast<int32_t>((int64_t{point} * gain) >> 16);
  out[0] += (scaled * pan_left) >> 8;
  out[1] += (scaled * pan_right) >> 8;
}

// `n` frames at the fixed gain `gain` into out[0..2n), from the address `current`, `delta` a
// frame; no frame reaches an end. Returns the address after them.
uint32_t MixRun(const uint8_t* dram, int32_t* out, uint32_t n, uint32_t current, uint32_t delta,
                int64_t gain, int32_t pan_left, int32_t pan_right) {
  for (int32_t* const last = out + 2 * size_t{n}; out != last; out += 2) {
    MixFrame(dram, current, gain, pan_left, pan_right, out);
    current += delta;
  }
  return current;
}

// A ramp between its steps: the volume, the frames to its next step (1..65536) and the step.
struct RampRun {
  int32_t volume;
  uint32_t wait;
  uint32_t period;
  int32_t step;  // signed: negative downwards
};

// As MixRun, with the volume ramping; no step reaches the ramp's limit.
uint32_t MixRampRun(const uint8_t* dram, int32_t* out, uint32_t n, uint32_t current, uint32_t delta,
                    RampRun& ramp, int32_t pan_left, int32_t pan_right) {
  int32_t volume = ramp.volume;
  uint32_t wait = ramp.wait;
  for (int32_t* const last = out + 2 * size_t{n}; out != last; out += 2) {
    MixFrame(dram, current, Gain(static_cast<uint16_t>(volume)), pan_left, pan_right, out);
    current += delta;
    if (--wait == 0) {
      wait = ramp.period;
      volume += ramp.step;
    }
  }
  ramp.volume = volume;
  ramp.wait = wait;
  return current;
}

uint32_t Clamp32(uint64_t frames) {
  return frames < kNoEvent ? static_cast<uint32_t>(frames) : kNoEvent;
}

// How many of `room` units a run of steps of `step` covers before one goes past it.
uint64_t StepsWithin(int64_t room, uint32_t step) {
  if (room < 0) return 0;
  return step == 0 ? kNoEvent : static_cast<uint64_t>(room) / step;
}

}  // namespace

// The frames before the next one in which the voice's wave reaches its end (forwards) or its
// start (backwards): StepWave does nothing but move the address in them.
uint32_t Gus::WaveRunFrames(const Voice& v) {
  const uint32_t step = v.frequency >> 1;
  if ((v.control & kVoiceBackwards) == 0)
    return Clamp32(StepsWithin(int64_t{v.end} - v.current - 1, step));
  return Clamp32(StepsWithin(int64_t{v.current} - v.start - 1, step));
}

// The frames before the one in which the voice's ramp reaches its limit: StepRamp only
// counts down and steps the volume in them.
uint32_t Gus::RampRunFrames(const Voice& v) {
  const uint32_t wait = v.ramp_wait == 0 ? 65536u : v.ramp_wait;  // 0 counts down from 65,535
  const uint32_t step = v.ramp_rate & 0x3F;
  const int32_t low = v.ramp_start << 4, high = v.ramp_end << 4;
  const uint64_t steps = (v.ramp_control & kVoiceBackwards) == 0
                             ? StepsWithin(high - v.volume - 1, step)
                             : StepsWithin(v.volume - low - 1, step);
  return Clamp32(wait - 1 + steps * RampPeriod(v.ramp_rate));
}

// `n` frames of a silent voice: its address moves through its wave as it would frame by frame,
// through its ends and loops, its direction, its stop and its wave IRQ, without a frame's work.
void Gus::SkipSilentFrames(Voice& v, uint32_t n) {
  while (n != 0 && Moving(v.control)) {
    const uint32_t step = v.frequency >> 1;
    bool backwards = (v.control & kVoiceBackwards) != 0;
    const uint32_t run = WaveRunFrames(v);
    const uint32_t moved = run < n ? run : n;
    v.current = backwards ? v.current - moved * step : v.current + moved * step;
    n -= moved;
    if (n == 0) return;
    StepWave(v);  // the frame that reaches the end
    --n;
    if (n == 0 || !Moving(v.control)) return;
    // Now within the loop, from its start up to its end: the address's place in the loop's
    // period after n more steps. A loop runs one way round its length; a bidirectional one
    // forwards then backwards, a period of twice its length, which holds for steps up to the
    // length (a longer step lands by a remainder, not by the reflection): those go on above.
    // The frame just taken reached an end, so the wave IRQ, if on, is pending already.
    const uint64_t start = v.start, end = v.end, length = end - start;
    const uint64_t travel = uint64_t{n} * step;
    backwards = (v.control & kVoiceBackwards) != 0;
    if ((v.control & kVoiceBidirectional) == 0) {
      const uint64_t into = backwards ? end - v.current : v.current - start;  // 0..length-1
      const uint64_t at = (into + travel) % length;
      v.current = static_cast<uint32_t>(backwards ? end - at : start + at);
      return;
    }
    if (step > length) continue;
    // 0..length-1 forwards from the start, length..2 length-1 backwards from the end.
    const uint64_t into = backwards ? length + (end - v.current) : v.current - start;
    const uint64_t at = (into + travel) % (2 * length);
    if (at < length) {
      v.control &= static_cast<uint8_t>(~kVoiceBackwards);
      v.current = static_cast<uint32_t>(start + at);
    } else {
      v.control |= kVoiceBackwards;
      v.current = static_cast<uint32_t>(end - (at - length));
    }
    return;
  }
}

// `n` frames of a ramp that reaches no limit in them, on a voice whose wave stands still.
void Gus::AdvanceRamp(Voice& v, uint32_t n) {
  const uint32_t wait = v.ramp_wait == 0 ? 65536u : v.ramp_wait;
  if (n < wait) {
    v.ramp_wait = static_cast<uint16_t>(wait - n);
    return;
  }
  const uint32_t period = RampPeriod(v.ramp_rate);
  const int32_t steps = static_cast<int32_t>(1 + (n - wait) / period);
  v.ramp_wait = static_cast<uint16_t>(period - (n - wait) % period);
  const int32_t step = v.ramp_rate & 0x3F;
  v.volume = static_cast<uint16_t>(
      (v.ramp_control & kVoiceBackwards) == 0 ? v.volume + steps * step : v.volume - steps * step);
}

// `count` frames of one voice, added to sums (left, right per frame).
void Gus::RenderVoice(Voice& v, int32_t* sums, uint32_t count) {
  const uint8_t* const dram = dram_.data();
  const int32_t pan_left = kPanGain[15 - v.pan], pan_right = kPanGain[v.pan];
  uint32_t k = 0;
  while (k < count) {
    const bool wave = Moving(v.control);
    const bool ramp = Moving(v.ramp_control);
    if (!wave && !ramp) return;  // only a register write starts it again
    if (!frame_by_frame_) {
      if (!ramp && v.volume == 0) {
        SkipSilentFrames(v, count - k);
        return;
      }
      uint32_t n = count - k;
      if (ramp) {
        const uint32_t frames = RampRunFrames(v);
        if (frames < n) n = frames;
      }
      if (wave) {
        const uint32_t frames = WaveRunFrames(v);
        if (frames < n) n = frames;
      }
      if (n != 0) {
        const uint32_t step = v.frequency >> 1;
        const uint32_t delta = (v.control & kVoiceBackwards) ? 0u - step : step;
        if (!wave) {
          AdvanceRamp(v, n);
        } else if (!ramp) {
          v.current = MixRun(dram, sums + 2 * size_t{k}, n, v.current, delta, Gain(v.volume),
                             pan_left, pan_right);
        } else {
          const int32_t ramp_step = v.ramp_rate & 0x3F;
          RampRun run{v.volume, v.ramp_wait == 0 ? 65536u : v.ramp_wait, RampPeriod(v.ramp_rate),
                      (v.ramp_control & kVoiceBackwards) ? -ramp_step : ramp_step};
          v.current =
              MixRampRun(dram, sums + 2 * size_t{k}, n, v.current, delta, run, pan_left, pan_right);
          v.volume = static_cast<uint16_t>(run.volume);
          v.ramp_wait = static_cast<uint16_t>(run.wait);
        }
        k += n;
        if (k == count) return;
      }
    }
    // One frame the long way: the wave's end, the ramp's limit, or every frame when asked.
    if (wave) {
      if (v.volume != 0)
        MixFrame(dram, v.current, Gain(v.volume), pan_left, pan_right, sums + 2 * size_t{k});
      StepWave(v);
    }
    if (ramp) StepRamp(v);
    ++k;
  }
}

// `count` frames at the card's rate into card_sums_ (left, right per frame), which hold zeros
// on entry: every voice in `voices` (a mask of the active voices that move or ramp), voice by
// voice. A voice's frames depend only on the voice, and the sums are exact.
void Gus::RenderCardFrames(uint32_t voices, uint32_t count) {
  if (card_sums_.size() < size_t{count} * 2) card_sums_.resize(size_t{count} * 2, 0);
  for (; voices != 0; voices &= voices - 1) {
    RenderVoice(voices_[__builtin_ctz(voices)], card_sums_.data(), count);
  }
}

// Output frame f sounds at f / 44100 s; in card frames since the epoch that is
//   (f x 1e9 - epoch x 44100) x 617,400 / (44100 x voices x 1e9)
//   = (f x 1e9 - epoch x 44100) x 14 / (voices x 1e9),
// taken here in 16.16. The first frame of a call takes one wide division; each frame after it
// adds the fixed step 14 x 65536 x 1e9 / (voices x 1e9) as a whole part and a remainder, so
// every position is the same exact quotient, without a division a frame.
void Gus::RenderAudio(int32_t* mix, uint32_t frames) {
  if (!Running() || frames == 0) return;
  static_assert(kVoiceClockHz == 14 * kAudioRateHz, "one card frame a machine frame at 14 voices");
  const uint64_t end_frame = static_cast<uint64_t>(
      (static_cast<unsigned __int128>(m_.now()) * kAudioRateHz) / kNsPerSecond);
  const uint64_t first_frame = end_frame - frames;
  constexpr uint64_t kScaledStep = uint64_t{14} << 16;  // per 1e9 of the numerator
  const uint64_t denominator = uint64_t{active_voices_} * kNsPerSecond;
  const uint64_t step_whole = kScaledStep / active_voices_;
  const uint64_t step_rest = (kScaledStep % active_voices_) * kNsPerSecond;
  const unsigned __int128 epoch_scaled = static_cast<unsigned __int128>(epoch_ns_) * kAudioRateHz;
  const bool audible = (reset_ & kResetDacOn) && (mix_control_ & kMixLineOutOff) == 0;

  // Output frame f's place in 16.16 card frames since the epoch, exactly, with the remainder
  // of the division; frames before the epoch sit at card frame 0.
  auto place = [&](uint64_t frame, uint64_t* rest, bool* after_epoch) -> uint64_t {
    const unsigned __int128 at = static_cast<unsigned __int128>(frame) * kNsPerSecond;
    *after_epoch = at > epoch_scaled;
    if (!*after_epoch) {
      *rest = 0;
      return 0;
    }
    const unsigned __int128 numerator = (at - epoch_scaled) * kScaledStep;
    *rest = static_cast<uint64_t>(numerator % denominator);
    return static_cast<uint64_t>(numerator / denominator);
  };

  // The card frames this call needs: up to the last output frame's, one past it.
  uint64_t unused_rest = 0;
  bool unused_after = false;
  const uint64_t last = place(first_frame + frames - 1, &unused_rest, &unused_after) >> 16;
  const uint32_t count =
      last >= frames_since_epoch_ ? static_cast<uint32_t>(last + 1 - frames_since_epoch_) : 0;
  if (count != 0) {
    // The active voices that move or ramp.
    uint32_t voices = 0;
    for (uint8_t v = 0; v < active_voices_; ++v) {
      if (Moving(voices_[v].control) || Moving(voices_[v].ramp_control)) voices |= 1u << v;
    }
    RenderCardFrames(voices, count);
  }

  // In locals from here: the mix may not alias them. Each card frame's sums are cleared as
  // they are taken, for the next call.
  int32_t* const sums = card_sums_.data();
  const uint64_t base = frames_since_epoch_;  // sums' frame 0
  uint64_t next = frames_since_epoch_;
  int32_t previous_left = previous_[0], previous_right = previous_[1];
  int32_t current_left = current_[0], current_right = current_[1];
  auto take = [&]() {
    const size_t k = static_cast<size_t>(next - base);
    previous_left = current_left;
    previous_right = current_right;
    // Two full voices on one side reach full scale.
    current_left = sums[2 * k] >> 1;
    current_right = sums[2 * k + 1] >> 1;
    sums[2 * k] = sums[2 * k + 1] = 0;
    ++next;
  };
  uint64_t rest = 0;  // 0..denominator-1, what the division left
  uint64_t position = 0;
  bool counting = false;  // past the epoch: the fixed step from here
  uint32_t i = 0;
  for (; i < frames; ++i) {
    if (!counting) position = place(first_frame + i, &rest, &counting);
    const uint64_t frame = position >> 16;
    const int64_t fraction = static_cast<int64_t>(position & 0xFFFF);
    // The output runs one card frame behind the newest: between the previous and this one.
    while (next <= frame) take();
    if (audible) {
      mix[2 * i] += previous_left +
                    static_cast<int32_t>((int64_t{current_left - previous_left} * fraction) >> 16);
      mix[2 * i + 1] +=
          previous_right +
          static_cast<int32_t>((int64_t{current_right - previous_right} * fraction) >> 16);
    }
    if (counting) {
      position += step_whole;
      rest += step_rest;
      if (rest >= denominator) {
        rest -= denominator;
        ++position;
      }
      // At 14 voices a card frame is an output frame: from here each output frame takes the
      // next card frame at the same fraction.
      if (step_whole == 1u << 16 && step_rest == 0) {
        ++i;
        break;
      }
    }
  }
  if (i < frames) {
    const int64_t fraction = static_cast<int64_t>(position & 0xFFFF);
    int32_t* card = sums + 2 * (next - base);
    next += frames - i;
    for (int32_t* out = mix + 2 * size_t{i}; out != mix + 2 * size_t{frames}; out += 2, card += 2) {
      previous_left = current_left;
      previous_right = current_right;
      current_left = card[0] >> 1;
      current_right = card[1] >> 1;
      card[0] = card[1] = 0;
      if (!audible) continue;
      out[0] += previous_left +
                static_cast<int32_t>((int64_t{current_left - previous_left} * fraction) >> 16);
      out[1] += previous_right +
                static_cast<int32_t>((int64_t{current_right - previous_right} * fraction) >> 16);
    }
  }
  // Every card frame made is taken; should one not be, it must not add to the next call's.
  if (next - base < count) {
    std::fill(sums + 2 * (next - base), sums + 2 * size_t{count}, 0);
  }
  frames_done_total_ += next - frames_since_epoch_;
  frames_since_epoch_ = next;
  previous_ = {previous_left, previous_right};
  current_ = {current_left, current_right};
  if (count != 0) UpdateLine();  // a voice may have reached its end
}

}  // namespace pc
