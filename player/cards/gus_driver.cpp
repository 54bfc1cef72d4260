#include "player/cards/gus_driver.h"

#include "platform/gf1.h"
#include "platform/image.h"
#include "player/cards/card_line.h"
#include "player/cards/card_settings.h"
#include "player/cards/gus_shift.h"
#include "player/mixer.h"

namespace player {
namespace {

using platform::FarPtr;

// The GF1's ports and registers.
using namespace platform::gf1;

// Mix control while playing: line in off, line out on, IRQ and DMA latches on.
constexpr uint8_t kMixPlaying = kMixLineInOff | kMixLatchesOn;

// A voice or ramp halted.
constexpr uint8_t kVoiceHalt = kVoiceStopped | kVoiceStop;

// Pans, 0 left .. 15 right, on the GF1's equal-power law: pan 3 sends 95 % of a voice to the
// left and 31 % to the right (243 and 79 of 256), 3 to 1, about 10 dB apart; pan 12 the
// mirror. A channel is heard mostly on its own side, and neither side falls silent when the
// channels on it rest.
constexpr uint8_t kPanLeft = 3;
constexpr uint8_t kPanRight = 12;
constexpr uint8_t kPanMiddle = 7;

// Reset register while playing: run, DAC on, GF1 IRQs on.
constexpr uint8_t kResetPlaying = kResetRun | kResetDacOn | kResetIrqsOn;

// The timers' bits in the IRQ status.
constexpr uint8_t kStatusTimers = kIrqTimer1 | kIrqTimer2;

// Ticks last 2,500,000 / tempo us: 31,250 / tempo steps of timer 1, 15,625 / (2 tempo) of
// timer 2. Timer 1's count reaches 256 steps down to tempo 123.
constexpr uint8_t kTimer1MinTempo = 123;

constexpr uint32_t kDramBank = 256 * 1024;
constexpr uint8_t kDramBanks = 4;
constexpr uint32_t kNoAddress = 0xFFFFFFFF;
constexpr uint16_t kUnknown = 0x100;  // an 8-bit register's shadow before its first write
constexpr uint8_t kNoVoice = 0xFF;
constexpr uint32_t kNoVolume = 0xFFFFFFFF;

// What the driver last wrote for one channel, into the hardware voice that sounds it now, and
// what it last worked out for it: a tick whose period or volume is the one before takes the
// result again instead of working it out.
struct VoiceShadow {
  uint8_t voice = 0;             // the hardware voice that carries the channel now
  bool sounding = false;         // started and not known to have ended
  const int8_t* loop = nullptr;  // the repeat the replayer asked for
  uint32_t loop_length = 0;
  bool repeat_waiting = false;  // a swapped-in repeat starts once the voice has stopped
  uint32_t repeat_start = 0;    // its DRAM addresses
  uint32_t repeat_end = 0;
  uint8_t sample = 0;   // the sample its last DRAM address lay in: looked at first
  uint16_t period = 0;  // the period `frequency` was worked out for (0: none)
  uint16_t frequency = 0;
  uint32_t linear = kNoVolume;  // the linear volume `log_volume` was worked out for
  uint16_t log_volume = 0;
};

// What one hardware voice's registers hold. The GF1 never changes the frequency, the start,
// the end, the ramp's rate and limits or the pan by itself, so each is written only when its
// value changes; kUnknown and kNoAddress stand for a register not written since init.
struct HardwareShadow {
  uint16_t frequency = 0;         // 01h as written
  uint32_t start = kNoAddress;    // 02h/03h, a DRAM address
  uint32_t end = kNoAddress;      // 04h/05h
  uint16_t ramp_rate = kUnknown;  // 06h
  uint16_t ramp_start = kUnknown;
  uint16_t ramp_end = kUnknown;
  uint16_t pan = kUnknown;
  uint16_t volume = 0;       // 12-bit: where the last write or ramp leaves it
  bool volume_known = true;  // false: the register may still hold an older volume
  bool ramp_halted = true;   // 0Dh was last written halted: no ramp runs
};

// Timer pacing: which timer runs and the remainder carried from tick to tick, the steps last
// worked out with what they came from (the same tempo and remainder give them again), the
// count last written, and the ticks' move off the retraces (player/cards/gus_shift.h).
struct Pace {
  uint8_t timer = 0;       // 1 or 2; 0 = stopped
  uint32_t remainder = 0;  // 0..divisor-1
  uint16_t count = kUnknown;
  uint16_t steps = 0;  // 1..256, of the tempo
  uint8_t tempo = 0;
  uint32_t remainder_before = 0;
  uint32_t remainder_after = 0;
  gus::TickShift shift;
};

struct Card : CardSong {
  // Found at init
  UltraSoundSetting setting;
  uint16_t port = 0;
  uint8_t irq = 0;  // 2..15; 2 answered as 9
  CardLine line;    // the vector and masks, put back by Close
  uint32_t dram_bytes = 0;
  bool hooked = false;

  // The module in DRAM
  const ModuleLayout* layout = nullptr;
  const int8_t* samples = nullptr;
  uint32_t sample_dram[kMaxSamples] = {};  // DRAM address of each sample's first byte

  // Output (and CardSong's running, halt_song, song)
  bool silent = false;  // the song has stopped and the voices are silenced
  Pace pace;
  uint8_t channels = 0;         // of the song being played
  uint8_t busiest = 2;          // channels on the busier side, at least 2: LogVolume's divisor
  uint8_t selected = kNoVoice;  // the voice 3x2h selects, within one tick
  VoiceShadow voices[kMaxChannels];
  HardwareShadow hardware[gus::kVoices];
};

IMAGE_DATA Card card;

// The 2xBh latch code that selects `wanted` in `selects` (kLatchLines or kLatchChannels); 0
// when no code does.
uint8_t LatchCode(const uint8_t (&selects)[8], uint8_t wanted) {
  for (uint8_t code = 1; code < 8; ++code) {
    if (selects[code] == wanted) return code;
  }
  return 0;
}

void Out(uint16_t reg, uint8_t value) {
  platform::Out8(static_cast<uint16_t>(card.port + reg), value);
}
uint8_t In(uint16_t reg) {
  return platform::In8(static_cast<uint16_t>(card.port + reg));
}

void Write8(uint8_t reg, uint8_t value) {
  Out(kRegisterSelect, reg);
  Out(kDataHigh, value);
}
void Write16(uint8_t reg, uint16_t value) {
  Out(kRegisterSelect, reg);
  platform::Out16(static_cast<uint16_t>(card.port + kDataLow), value);
}
uint8_t Read8(uint8_t reg) {
  Out(kRegisterSelect, reg);
  return In(kDataHigh);
}

// The voice that the voice registers reach; within a tick a voice already selected is not
// selected again.
void Select(uint8_t index) {
  if (card.selected == index) return;
  Out(kVoiceSelect, index);
  card.selected = index;
}
// An 8-bit register the GF1 does not change by itself, written when `value` is new.
void WriteChanged8(uint8_t reg, uint16_t& shadow, uint8_t value) {
  if (shadow == value) return;
  Write8(reg, value);
  shadow = value;
}

// A DRAM address (20 bits) into a voice's high/low register pair, as 20.9 fixed point.
void WriteAddress(uint8_t high_register, uint32_t address) {
  const uint32_t fixed = address << 9;
  Write16(high_register, static_cast<uint16_t>(fixed >> 16));
  Write16(static_cast<uint8_t>(high_register + 1), static_cast<uint16_t>(fixed));
}
// The start or end register pair, written when `address` is new.
void WriteChangedAddress(uint8_t high_register, uint32_t& shadow, uint32_t address) {
  if (shadow == address) return;
  WriteAddress(high_register, address);
  shadow = address;
}

void SetDramAddress(uint32_t address) {
  Write16(kDramLow, static_cast<uint16_t>(address));
  Write8(kDramHigh, static_cast<uint8_t>((address >> 16) & 0x0F));
}
void Poke(uint32_t address, uint8_t value) {
  SetDramAddress(address);
  Out(kDramData, value);
}
uint8_t Peek(uint32_t address) {
  SetDramAddress(address);
  return In(kDramData);
}

// The GF1 wants a few microseconds between the reset's edges; a handful of bus reads gives
// them.
void Settle() {
  for (uint8_t i = 0; i < 8; ++i) In(kIrqStatus);
}

void SilenceVoice(uint8_t index) {
  Out(kVoiceSelect, index);
  card.selected = index;
  Write8(kVoiceControl, kVoiceHalt);
  Write8(kVoiceRampControl, kVoiceHalt);
  Write16(kVoiceVolume, 0);
  Write16(kVoiceFrequency, 0);
  WriteAddress(kVoiceCurrentHigh, 0);
}

// Every voice halted at volume 0 and frequency 0; the registers SilenceVoice leaves alone keep
// their shadows.
void SilenceAll() {
  for (uint8_t i = 0; i < 32; ++i) SilenceVoice(i);
  for (uint8_t k = 0; k < kMaxChannels; ++k) {
    VoiceShadow& shadow = card.voices[k];
    const uint8_t sample = shadow.sample;
    shadow = VoiceShadow{k};
    shadow.sample = sample;
  }
  for (HardwareShadow& shadow : card.hardware) {
    shadow.frequency = 0;
    shadow.volume = 0;
    shadow.volume_known = true;
    shadow.ramp_halted = true;
  }
}

// Reset, out of reset, then a poke and a peek in every 256 KiB bank; banks are counted until
// one does not answer. Bank 0 is checked again: a card whose DRAM repeats would echo there.
uint32_t ProbeDram() {
  Write8(kReset, 0);
  Settle();
  Write8(kReset, kResetRun);
  Settle();
  uint32_t bytes = 0;
  for (uint8_t bank = 0; bank < kDramBanks; ++bank) {
    const uint32_t at = bank * kDramBank;
    const uint8_t mark = static_cast<uint8_t>(0xA5 ^ (bank * 0x11));
    Poke(at, mark);
    Poke(at + 1, static_cast<uint8_t>(~mark));
    if (Peek(at) != mark || Peek(at + 1) != static_cast<uint8_t>(~mark)) break;
    if (bank > 0 && Peek(0) != 0xA5) break;
    bytes += kDramBank;
  }
  return bytes;
}

// The replayer's period as a frequency control: sample points a second over the output rate,
// in 1/512 of a point per frame, into bits 15..1.
uint16_t FrequencyControl(uint16_t period) {
  if (period < kMinPeriod) period = kMinPeriod;  // as the software mixer clamps
  const uint32_t divisor = gus::kOutputRateHz * period;
  const uint32_t step = (kPeriodClock * 512u + divisor / 2) / divisor;
  return static_cast<uint16_t>(step << 1);
}

// Voice volume x master volume (0..4096, linear) as the GF1's 12-bit logarithmic volume,
// where F00h is unity and each step of the exponent (bits 11..8) is a factor of two. With
// more than two channels on a side each is turned down so that their sum cannot clip.
uint8_t Busiest(uint8_t channels) {
  uint8_t left = 0;
  for (uint8_t k = 0; k < channels; ++k) left = static_cast<uint8_t>(left + ChannelIsLeft(k));
  const uint8_t right = static_cast<uint8_t>(channels - left);
  const uint8_t busiest = left > right ? left : right;
  return busiest < 2 ? 2 : busiest;
}
// `busiest` is Busiest(channels).
uint16_t LogVolume(uint32_t linear, uint8_t busiest) {
  const uint32_t x = (linear << 12) / busiest;  // unity = 2^23
  if (x < 256) return 0;
  // How far the top bit lies above bit 8 (one BSR instruction on a 386).
  const uint32_t exponent = static_cast<uint32_t>(31 - __builtin_clz(x)) - 8;
  const uint32_t mantissa = (x >> exponent) - 256;
  return static_cast<uint16_t>((exponent << 8) | mantissa);
}

// The DRAM address of a sample byte the replayer points to, or kNoAddress. Samples lie end to
// end in the module, so a sample's first byte is also the end of the one before it; the
// sample that holds the byte wins, and only a pointer to the very end of the last sample with
// data counts as that sample's end. (Taking the earlier sample's end would start each note on
// that sample's guard byte, one byte early: its first stretch would then end short of its
// loop, the voice would stop there and wait for the next tick to pick up the loop, silent
// for up to a tick and then at full level at once.)
// The samples do not overlap, so a byte inside `hint` (the sample the channel's last address
// lay in, which its next note and loop mostly name again) is that sample's without a search.
uint32_t DramAddressOf(const int8_t* at, uint8_t& hint) {
  if (card.layout == nullptr || at == nullptr || at < card.samples) return kNoAddress;
  const uint32_t offset = static_cast<uint32_t>(at - card.samples);
  if (hint < card.layout->sample_count) {
    const SampleInfo& s = card.layout->samples[hint];
    if (offset >= s.data_offset && offset < s.data_offset + s.length)
      return card.sample_dram[hint] + (offset - s.data_offset);
  }
  uint32_t end_of = kNoAddress;
  for (uint8_t i = 0; i < card.layout->sample_count; ++i) {
    const SampleInfo& s = card.layout->samples[i];
    if (s.length == 0 || offset < s.data_offset || offset > s.data_offset + s.length) continue;
    if (offset < s.data_offset + s.length) {
      hint = i;
      return card.sample_dram[i] + (offset - s.data_offset);
    }
    end_of = card.sample_dram[i] + s.length;
  }
  return end_of;
}

bool VoiceStopped(uint8_t index) {
  Select(index);
  return (Read8(kReadVoice | kVoiceControl) & kVoiceHalt) != 0;
}

// Volume ramps. The GF1 moves a voice's volume by itself, one step a frame, so a change
// spreads over a few milliseconds instead of jumping between two output frames, which
// clicks. A rising volume starts from kRampFloor (about -54 dB, too quiet to hear the jump
// from silence) rather than from 0, so that its audible part is not delayed; a change
// smaller than kRampMinimum (3/4 dB) is written at once. Ramp limits hold only bits 11..4
// of the volume: a ramp ends on a multiple of 16 next to the target, and the next tick's
// write brings the last step, a fraction of a decibel.
constexpr uint16_t kRampFloor = 0x600;
constexpr uint16_t kRampMinimum = 32;
// Steps of the 12-bit volume a frame (256 steps are 6 dB; 44 frames a millisecond). The
// volume is logarithmic, so a ramp's audible end is its steep part: 12 steps a frame double
// the level every 0.5 ms, and a note rises from inaudible to full in about 2 ms; 8 steps
// halve it every 0.7 ms on the way down, so an old note is gone in about 5 ms.
constexpr uint8_t kRampUpRate = 12;
constexpr uint8_t kRampDownRate = 8;

// Brings hardware voice `index`'s volume to `target`.
void SetVolume(uint8_t index, uint16_t target) {
  HardwareShadow& shadow = card.hardware[index];
  uint16_t from = shadow.volume;
  if (target == from && shadow.volume_known) return;
  Select(index);
  if (!shadow.ramp_halted) Write8(kVoiceRampControl, kVoiceHalt);
  shadow.ramp_halted = true;
  shadow.volume_known = true;
  if (target > from && from < kRampFloor) {
    from = target < kRampFloor ? target : kRampFloor;
  }
  const uint16_t change = target > from ? target - from : from - target;
  if (change < kRampMinimum) {
    Write16(kVoiceVolume, static_cast<uint16_t>(target << 4));
    shadow.volume = target;
    return;
  }
  Write16(kVoiceVolume, static_cast<uint16_t>(from << 4));
  shadow.ramp_halted = false;
  if (target > from) {
    WriteChanged8(kVoiceRampRate, shadow.ramp_rate, kRampUpRate);
    WriteChanged8(kVoiceRampStart, shadow.ramp_start, static_cast<uint8_t>(from >> 4));
    WriteChanged8(kVoiceRampEnd, shadow.ramp_end, static_cast<uint8_t>(target >> 4));
    Write8(kVoiceRampControl, 0);
    shadow.volume = static_cast<uint16_t>(target & 0xFF0);
  } else {
    const uint16_t low = static_cast<uint16_t>((target + 15) >> 4);
    WriteChanged8(kVoiceRampRate, shadow.ramp_rate, kRampDownRate);
    WriteChanged8(kVoiceRampStart, shadow.ramp_start, static_cast<uint8_t>(low));
    WriteChanged8(kVoiceRampEnd, shadow.ramp_end, static_cast<uint8_t>(from >> 4));
    Write8(kVoiceRampControl, kVoiceBackwards);
    shadow.volume = static_cast<uint16_t>(low << 4);
  }
}

// The hardware voice that takes a channel's next note: each channel owns two, the one
// `channels` above it as its partner, so that the old note fades out on one while the new
// one fades in on the other. A channel whose partner would lie past the active voices
// (the seventh and eighth of an eight-channel song) restarts in place.
uint8_t NextVoice(uint8_t channel, uint8_t playing) {
  const uint8_t partner = static_cast<uint8_t>(channel + card.channels);
  if (partner >= gus::kVoices) return channel;
  return playing == channel ? partner : channel;
}

// A trigger: the voice plays from `data` for `length` bytes, then its repeat. When the first
// stretch ends where the repeat ends (the usual case: a looped sample's first play runs to its
// loop end) the GF1's own loop does it; otherwise the repeat waits for the stretch to end.
// The note that was playing fades out on its own voice; the new one starts, silent, on the
// channel's other voice, and ProgramVoice ramps it up.
// The new note's volume is not written here: ProgramVoice's SetVolume, in the same tick and so
// before the card plays a frame of it, writes it from 0 (the voice stands halted till then).
void StrikeVoice(uint8_t channel, const Voice& v) {
  VoiceShadow& shadow = card.voices[channel];
  if (NextVoice(channel, shadow.voice) != shadow.voice) {
    SetVolume(shadow.voice, 0);
    shadow.voice = NextVoice(channel, shadow.voice);
  }
  const uint8_t index = shadow.voice;
  HardwareShadow& hardware = card.hardware[index];
  Select(index);
  Write8(kVoiceControl, kVoiceHalt);
  if (!hardware.ramp_halted) Write8(kVoiceRampControl, kVoiceHalt);
  hardware.ramp_halted = true;
  hardware.volume = 0;
  hardware.volume_known = false;
  WriteChanged8(kVoicePan, hardware.pan, ChannelIsLeft(channel) ? kPanLeft : kPanRight);
  shadow.sounding = false;
  shadow.repeat_waiting = false;
  shadow.loop = v.loop;
  shadow.loop_length = v.loop_length;
  const uint32_t first = DramAddressOf(v.data, shadow.sample);
  if (v.data == nullptr || v.length == 0 || first == kNoAddress) return;
  const uint32_t first_end = first + v.length;
  uint32_t start = first, end = first_end;
  uint8_t control = 0;
  if (v.loop != nullptr) {
    const uint32_t repeat = DramAddressOf(v.loop, shadow.sample);
    if (repeat != kNoAddress && repeat + v.loop_length == first_end) {
      start = repeat;
      control = kVoiceLoop;
    } else if (repeat != kNoAddress) {
      shadow.repeat_waiting = true;
      shadow.repeat_start = repeat;
      shadow.repeat_end = repeat + v.loop_length;
    }
  }
  WriteChangedAddress(kVoiceStartHigh, hardware.start, start);
  WriteChangedAddress(kVoiceEndHigh, hardware.end, end);
  WriteAddress(kVoiceCurrentHigh, first);
  Write8(kVoiceControl, control);
  shadow.sounding = true;
}

// The replayer named a new repeat for a voice that is playing (a sample without a note).
void SwapRepeat(uint8_t channel, const Voice& v) {
  VoiceShadow& shadow = card.voices[channel];
  shadow.loop = v.loop;
  shadow.loop_length = v.loop_length;
  shadow.repeat_waiting = false;
  if (VoiceStopped(shadow.voice)) {
    shadow.sounding = false;  // it had already ended: nothing takes over
    return;
  }
  // The stretch playing now runs to its end and stops there.
  Write8(kVoiceControl, 0);
  const uint32_t repeat = DramAddressOf(v.loop, shadow.sample);
  if (v.loop != nullptr && repeat != kNoAddress) {
    shadow.repeat_waiting = true;
    shadow.repeat_start = repeat;
    shadow.repeat_end = repeat + v.loop_length;
  }
}

// The voice is selected (VoiceStopped has just read it).
void StartWaitingRepeat(uint8_t channel) {
  VoiceShadow& shadow = card.voices[channel];
  HardwareShadow& hardware = card.hardware[shadow.voice];
  shadow.repeat_waiting = false;
  WriteChangedAddress(kVoiceStartHigh, hardware.start, shadow.repeat_start);
  WriteChangedAddress(kVoiceEndHigh, hardware.end, shadow.repeat_end);
  WriteAddress(kVoiceCurrentHigh, shadow.repeat_start);
  Write8(kVoiceControl, kVoiceLoop);
}

// One channel's voice registers after a tick, into the hardware voice that sounds it. A
// channel whose note, pitch and volume stay as they were writes nothing, not even the voice
// select.
void ProgramVoice(uint8_t channel, Voice& v, uint8_t master_volume) {
  VoiceShadow& shadow = card.voices[channel];
  if (v.trigger) {
    v.trigger = false;  // taken up, as the software mixer does
    StrikeVoice(channel, v);
  } else if (shadow.sounding && (v.loop != shadow.loop || v.loop_length != shadow.loop_length)) {
    SwapRepeat(channel, v);
  } else if (shadow.repeat_waiting && VoiceStopped(shadow.voice)) {
    StartWaitingRepeat(channel);
  }

  HardwareShadow& hardware = card.hardware[shadow.voice];
  uint16_t volume = 0;
  if (shadow.sounding && v.period != 0) {
    if (v.period != shadow.period) {
      shadow.frequency = FrequencyControl(v.period);
      shadow.period = v.period;
    }
    if (shadow.frequency != hardware.frequency) {
      Select(shadow.voice);
      Write16(kVoiceFrequency, shadow.frequency);
      hardware.frequency = shadow.frequency;
    }
    const uint32_t linear = uint32_t{v.volume} * master_volume;
    if (linear != shadow.linear) {
      shadow.log_volume = LogVolume(linear, card.busiest);
      shadow.linear = linear;
    }
    volume = shadow.log_volume;
  }
  if (volume != hardware.volume || !hardware.volume_known) SetVolume(shadow.voice, volume);
}

void StopTimers() {
  Out(kTimerIndex, kTimerStartRegister);
  Out(kTimerData, 0);
  Write8(kTimerControl, 0);
  card.pace = Pace{};
}

// The count for the next tick on `timer` at `tempo`, with the remainder carried, and moved as
// the shift asks. The same tempo and remainder as the tick before give the same steps and
// remainder (at tempo 125 on timer 1 every tick does): they are taken again instead of divided
// out.
uint8_t NextCount(uint8_t timer, uint8_t tempo) {
  Pace& pace = card.pace;
  if (tempo == pace.tempo && pace.remainder == pace.remainder_before) {
    pace.remainder = pace.remainder_after;
  } else {
    const uint32_t numerator = timer == 1 ? 31250 : 15625;
    const uint32_t divisor = timer == 1 ? uint32_t{tempo} : 2u * tempo;
    const uint32_t total = numerator + pace.remainder;
    pace.tempo = tempo;
    pace.remainder_before = pace.remainder;
    pace.remainder = total % divisor;
    pace.remainder_after = pace.remainder;
    uint32_t steps = total / divisor;
    if (steps > gus::kMostSteps) steps = gus::kMostSteps;
    if (steps < 1) steps = 1;
    pace.steps = static_cast<uint16_t>(steps);
  }
  const uint16_t steps = pace.shift.Apply(pace.steps, timer == 1 ? 1 : 4);
  return static_cast<uint8_t>(gus::kMostSteps - steps);
}

// Writes the count for the next tick, unless the timer holds it already.
void WriteCount(uint8_t timer, uint8_t tempo) {
  const uint8_t count = NextCount(timer, tempo);
  WriteChanged8(timer == 1 ? kTimer1Count : kTimer2Count, card.pace.count, count);
}

// Keeps the timer one tick ahead: a count written now is taken up at the next reload, so it
// sets the length of the tick after the one that has just begun. A tempo that needs the other
// timer starts that one at once.
void PaceNextTick(uint8_t tempo) {
  const uint8_t timer = tempo >= kTimer1MinTempo ? 1 : 2;
  if (timer == card.pace.timer) {
    WriteCount(timer, tempo);
    return;
  }
  const gus::TickShift shift = card.pace.shift;
  StopTimers();
  card.pace.timer = timer;
  card.pace.shift = shift;
  WriteCount(timer, tempo);
  Write8(kTimerControl, timer == 1 ? kTimer1Irq : kTimer2Irq);
  Out(kTimerIndex, kTimerStartRegister);
  Out(kTimerData, kClearTimerFlags);
  Out(kTimerData, timer == 1 ? kStartTimer1 : kStartTimer2);
  WriteCount(timer, tempo);
}

// One tick of the song, then every channel's voice; false once the song has stopped (its
// voices are silenced, and the timer is left as it runs).
bool PlayTick() {
  Replayer& song = *card.song;
  if (card.halt_song) song.Stop();
  song.Tick();
  if (!song.playing) {
    if (!card.silent) SilenceAll();
    card.silent = true;
    return false;
  }
  const uint8_t channels = song.layout->channels;
  if (channels != card.channels) {
    card.channels = channels;
    card.busiest = Busiest(channels);
    for (VoiceShadow& shadow : card.voices) shadow.linear = kNoVolume;
  }
  card.selected = kNoVoice;  // the program may have selected another voice since
  for (uint8_t k = 0; k < channels; ++k) ProgramVoice(k, song.voices[k], song.master_volume);
  return true;
}

// The VGA's input status 1: bit 0 is set outside the picture, for the blanking and border at
// the end of every line (some 6 us) and from the last line shown on (12 lines, 0.4 ms, before
// the retrace) to the next frame; bit 3 in the retrace (two lines), which lies inside that.
// (A read also resets the attribute controller's index flip-flop; the program never writes
// that controller.)
constexpr uint8_t kOutsidePicture = 0x01;
constexpr uint8_t kBlankReads = 6;
constexpr uint16_t kMasterMaskPort = 0x21;

uint8_t VgaStatus() {
  return platform::In8(platform::vga::kInputStatus1);
}

// At a handler's end: in the vertical blank, or the retrace. The blank is where bit 0 stays
// set over kBlankReads reads, longer than a line's end: each after a read of the interrupt
// controller's mask, a bus cycle of half a microsecond or more (a status read right after
// another is where a virtual PC lets its time pass, and a handler has no time to let pass).
// The first read needs none: the handler has done its own port accesses since it last read the
// status.
bool EndedInBlank() {
  const uint8_t status = VgaStatus();
  if (!(status & kOutsidePicture)) return false;
  if (status & platform::vga::kVerticalRetrace) return true;
  for (uint8_t i = 1; i < kBlankReads; ++i) {
    platform::In8(kMasterMaskPort);
    if (!(VgaStatus() & kOutsidePicture)) return false;
  }
  return true;
}

// The GF1's interrupt: a timer expiry is one tick. The timer's IRQ is acknowledged at the card
// by turning its enable off and on again, then the two controllers. A tick that began in the
// picture and ended in the vertical blank has come up to a retrace (or run across one): the
// ticks move past it (player/cards/gus_shift.h). The count written here sets the tick after
// the one that has just begun, so the move is taken up from the next interrupt but one.
void CardInterrupt() {
  const uint8_t status = In(kIrqStatus);
  if (status & kStatusTimers) {
    const bool playing = card.running && card.song != nullptr;
    const bool in_picture = playing && !(VgaStatus() & kOutsidePicture);
    const uint8_t enable = card.pace.timer == 2 ? kTimer2Irq : kTimer1Irq;
    Out(kRegisterSelect, kTimerControl);
    Out(kDataHigh, 0);
    Out(kDataHigh, enable);
    Out(kTimerIndex, kTimerStartRegister);
    Out(kTimerData, kClearTimerFlags);
    if (playing && PlayTick()) {
      if (in_picture && EndedInBlank()) card.pace.shift.Jump();
      PaceNextTick(card.song->tempo);
    }
  }
  AcknowledgeCardLine(card.line);
}

}  // namespace

namespace gus {

bool Init() {
  card = Card{};
  const uint16_t psp = platform::ProgramSegmentPrefix();
  const uint16_t environment = platform::Peek16(platform::MakeFar(psp, 0x2C));
  UltraSoundSetting setting;
  if (!ReadUltraSoundSetting(environment, setting)) return false;
  card.setting = setting;
  card.port = setting.port;
  card.irq = setting.irq == 2 ? 9 : setting.irq;

  card.dram_bytes = ProbeDram();
  if (card.dram_bytes == 0) {
    card = Card{};
    return false;
  }

  // The card's own latches: which line and channel it drives, then line out on.
  Out(kMixControl, kMixLineInOff | kMixLineOutOff | kMixLatchesOn | kMixSelectIrqLatch);
  Out(kIrqDmaLatch, LatchCode(kLatchLines, card.irq));  // line 2 as 9, as the card wires it
  Out(kMixControl, kMixLineInOff | kMixLineOutOff | kMixLatchesOn);
  Out(kIrqDmaLatch, LatchCode(kLatchChannels, setting.dma_playback));
  Write8(kDmaControl, 0);
  Write8(kSamplingControl, 0);
  StopTimers();
  Write8(kActiveVoices, static_cast<uint8_t>(kActiveVoicesFixed | (kVoices - 1)));
  SilenceAll();
  for (uint8_t k = 0; k < gus::kVoices; ++k) {
    Out(kVoiceSelect, k);
    Write8(kVoicePan, kPanMiddle);
    Write8(kVoiceRampRate, 0);
  }
  Out(kMixControl, kMixPlaying);
  Write8(kReset, kResetPlaying);

  HookCardLine(card.line, card.irq, &CardInterrupt);
  card.hooked = true;
  return true;
}

bool Upload(const ModuleLayout& layout, const int8_t* samples) {
  if (!card.hooked) return false;
  // A song that played has stopped; its voices must not sound the new samples meanwhile.
  if (card.running) SilenceAll();
  card.layout = nullptr;
  uint32_t at = 0;
  for (uint8_t i = 0; i < layout.sample_count; ++i) {
    const SampleInfo& s = layout.samples[i];
    card.sample_dram[i] = at;
    if (s.length == 0) continue;
    if (at + s.length + 1 > card.dram_bytes) return false;
    // The address registers stay selected for a run of bytes within one 64 KiB page.
    SetDramAddress(at);
    Out(kRegisterSelect, kDramLow);
    for (uint32_t b = 0; b < s.length; ++b) {
      const uint32_t address = at + b;
      if ((address & 0xFFFF) == 0 && b != 0) {
        SetDramAddress(address);
        Out(kRegisterSelect, kDramLow);
      }
      platform::Out16(static_cast<uint16_t>(card.port + kDataLow), static_cast<uint16_t>(address));
      Out(kDramData, static_cast<uint8_t>(samples[s.data_offset + b]));
    }
    // The guard byte: the loop's first point after a loop, silence after a one-shot.
    const bool looped = s.loop_end != 0;
    Poke(at + s.length, 0);
    if (looped) Poke(at + s.loop_end, static_cast<uint8_t>(samples[s.data_offset + s.loop_start]));
    at += s.length + 1;
  }
  card.layout = &layout;
  card.samples = samples;
  return true;
}

void Start(Replayer& song) {
  if (!card.hooked) return;
  if (card.running) {
    StopTimers();
    SilenceAll();
  }
  card.song = &song;
  card.halt_song = false;
  card.silent = false;
  card.running = true;
  // The first tick sounds at once; the timer brings each one after it.
  if (PlayTick()) PaceNextTick(song.tempo);
}

CardSong& Song() {
  return card;
}

void Close() {
  if (!card.hooked) return;
  StopTimers();
  SilenceAll();
  Write8(kReset, kResetRun);  // DAC and IRQs off
  Out(kMixControl, kMixLineInOff | kMixLineOutOff | kMixLatchesOn);
  ReleaseCardLine(card.line);
  card = Card{};
}

uint32_t DramBytes() {
  return card.dram_bytes;
}

}  // namespace gus
}  // namespace player
