#include "player/cards/sb_driver.h"

#include "platform/image.h"
#include "player/cards/card_line.h"
#include "player/cards/card_settings.h"
#include "player/cards/sb_levels.h"  // generated
#include "player/mixer.h"

namespace player {
namespace {

using platform::FarPtr;

// DSP ports, from the base.
constexpr uint16_t kMixerIndex = 0x4;
constexpr uint16_t kMixerData = 0x5;
constexpr uint16_t kDspReset = 0x6;
constexpr uint16_t kDspReadData = 0xA;
constexpr uint16_t kDspWrite = 0xC;       // write: command; read: bit 7 set while busy
constexpr uint16_t kDspReadStatus = 0xE;  // bit 7 set: data ready; read = acknowledge
constexpr uint8_t kDspReady = 0xAA;

// DSP commands.
constexpr uint8_t kDspTimeConstant = 0x40;
constexpr uint8_t kDspBlockSize = 0x48;
constexpr uint8_t kDspAutoInit8 = 0x1C;
constexpr uint8_t kDspHighSpeedAutoInit8 = 0x90;
constexpr uint8_t kDspSpeakerOn = 0xD1;
constexpr uint8_t kDspSpeakerOff = 0xD3;
constexpr uint8_t kDspVersion = 0xE1;

// Pro mixer.
constexpr uint8_t kMixerVoice = 0x04;
constexpr uint8_t kMixerOutput = 0x0E;
constexpr uint8_t kMixerMaster = 0x22;
constexpr uint8_t kOutputStereo = 0x02;
constexpr uint8_t kOutputFilterOff = 0x20;
constexpr uint8_t kVolumeFull = 0xFF;

// The 8237: single mask 0Ah, mode 0Bh, flip-flop 0Ch; address and count at 2n and 2n+1.
constexpr uint16_t kDmaMask = 0x0A;
constexpr uint16_t kDmaMode = 0x0B;
constexpr uint16_t kDmaFlipFlop = 0x0C;
constexpr uint8_t kDmaMaskOn = 0x04;
constexpr uint8_t kDmaSingleAutoInitRead = 0x58;  // single transfers, auto-init, memory -> card
constexpr uint16_t kDmaPagePort[4] = {0x87, 0x83, 0x81, 0x82};

// Bounded waits on the DSP's status bits. A DSP answers within about 100 us; an I/O read
// takes about a microsecond on the ISA bus.
constexpr uint16_t kDspPolls = 2000;

struct Card : CardSong {
  // Found at init
  uint16_t port = 0;  // DSP base, 2x0h
  uint8_t irq = 0;    // 2..15; 2 is answered as 9, as the AT wires it
  uint8_t dma = 1;    // 0..3
  SbCardKind kind = kNoCard;
  CardLine line;  // the vector and masks, put back by Close
  FarPtr ring;    // kRingBytes in one 64 KiB page
  bool hooked = false;
  // The Pro's mixer as init found it: voice, master and output control, put back by Close.
  uint8_t found_voice = 0;
  uint8_t found_master = 0;
  uint8_t found_output = 0;

  // Output (and CardSong's running, halt_song, song)
  uint16_t write_at = 0;      // ring offset of the next block to mix, 0..kRingBytes-1
  uint8_t block_tempo = 0;    // the Pro: the tempo its fixed block length was made for
  uint16_t block_frames = 0;  // the Pro: frames of every block of this run

  // The Sound Blaster's block plan (see CardInterrupt): where its blocks end, in frames of the
  // stream counted from the run's start (the ring holds frame f at byte f % kRingBytes).
  uint32_t playing_end = 0;  // where the block now playing ends: the next interrupt
  uint16_t queued = 0;       // frames of the block after it, already told to the DSP
  int16_t drift = 0;         // frames of blocks planned minus frames of ticks mixed
  // The latest retrace that PlayerLevels saw, in 1/256 frames of the stream; the show calls
  // it right after each retrace starts.
  uint32_t retrace_at = 0;
  bool retrace_seen = false;
  // The retraces' period in 1/256 frames, measured: a VGA's frame rate is its own (DOSBox's
  // is some 0.2 % below the nominal one), and the wipe, which asks for no levels, goes by it
  // for three seconds.
  uint32_t retrace_period = 0;
  uint32_t first_retrace = 0;  // stream frames: the first retrace seen, and the latest
  uint32_t last_retrace = 0;
  uint16_t retraces = 0;  // from the first to the latest
  uint8_t calls = 0;      // PlayerLevels calls, up to kSettleCalls
  // The card's own look at the VGA (LookForRetrace), while the show asks for no levels.
  uint32_t looked_at = 0;     // retrace_at as the last interrupt left it: another value is a call's
  uint8_t look_in = 0;        // interrupts to go before the next look
  uint32_t looked_frame = 0;  // the stream frame where the last look saw the picture end
  bool look_pending = false;  // ... not taken in yet
  uint8_t looks = 0;          // looks taken in, up to kSettleLooks
};

IMAGE_DATA Card card;
IMAGE_DATA Mixer mixer;
IMAGE_DATA TickClock tick_clock;

uint8_t InDsp(uint16_t reg) {
  return platform::In8(static_cast<uint16_t>(card.port + reg));
}
void OutDsp(uint16_t reg, uint8_t value) {
  platform::Out8(static_cast<uint16_t>(card.port + reg), value);
}

bool WriteDsp(uint8_t value) {
  for (uint16_t i = 0; i < kDspPolls; ++i) {
    if ((InDsp(kDspWrite) & 0x80) == 0) {
      OutDsp(kDspWrite, value);
      return true;
    }
  }
  return false;
}

bool ReadDsp(uint8_t* value) {
  for (uint16_t i = 0; i < kDspPolls; ++i) {
    if (InDsp(kDspReadStatus) & 0x80) {
      *value = InDsp(kDspReadData);
      return true;
    }
  }
  return false;
}

// 1 to the reset port, at least 3 us, then 0; the DSP answers AAh when it is back.
bool ResetDsp() {
  OutDsp(kDspReset, 1);
  for (uint8_t i = 0; i < 8; ++i) InDsp(kDspReset);  // a few bus cycles: well over 3 us
  OutDsp(kDspReset, 0);
  uint8_t answer = 0;
  return ReadDsp(&answer) && answer == kDspReady;
}

void WriteMixer(uint8_t index, uint8_t value) {
  OutDsp(kMixerIndex, index);
  OutDsp(kMixerData, value);
}
uint8_t ReadMixer(uint8_t index) {
  OutDsp(kMixerIndex, index);
  return InDsp(kMixerData);
}

bool Stereo() {
  return card.kind == kCardSoundBlasterPro;
}
uint8_t FrameBytesOut() {
  return Stereo() ? 2 : 1;
}

uint32_t RingLinear() {
  return (uint32_t{card.ring.segment} << 4) + card.ring.offset;
}

// Mask the channel, then mode, address, page and count, then unmask.
void ProgramDma() {
  const uint8_t ch = card.dma;
  const uint32_t linear = RingLinear();
  const uint16_t count = kRingBytes - 1;
  platform::Out8(kDmaMask, static_cast<uint8_t>(kDmaMaskOn | ch));
  platform::Out8(kDmaFlipFlop, 0);
  platform::Out8(kDmaMode, static_cast<uint8_t>(kDmaSingleAutoInitRead | ch));
  const uint16_t address_port = static_cast<uint16_t>(ch * 2);
  platform::Out8(address_port, static_cast<uint8_t>(linear));
  platform::Out8(address_port, static_cast<uint8_t>(linear >> 8));
  platform::Out8(kDmaPagePort[ch], static_cast<uint8_t>(linear >> 16));
  platform::Out8(static_cast<uint16_t>(address_port + 1), static_cast<uint8_t>(count));
  platform::Out8(static_cast<uint16_t>(address_port + 1), static_cast<uint8_t>(count >> 8));
  platform::Out8(kDmaMask, ch);
}

void MaskDma() {
  platform::Out8(kDmaMask, static_cast<uint8_t>(kDmaMaskOn | card.dma));
}

// Retraces of mode 13h come 35043/500 times a second: one every 10,000,000 / 35043 frames of
// the stream (285.36), here in 1/256 frames. A block that ends kAfterRetrace frames (2 ms) after
// a retrace brings its interrupt while the program has just drawn its frame, and the tick's
// mixing is done long before the next retrace, which it would otherwise hide from the program
// whenever it ran across one.
constexpr uint32_t kRetraceFrames256 = 73053;
// The measured period is taken once it spans this many retraces, and no longer grows past
// kLongestMeasure (before the frames times 256 would overflow).
constexpr uint16_t kRetracesToMeasure = 64;
constexpr uint16_t kLongestMeasure = 16384;
// The measure starts this many calls in: before the blocks end after retraces, an interrupt
// may delay the show's call, and with it the first retrace, by its whole mixing.
constexpr uint8_t kSettleCalls = 16;
constexpr uint32_t kAfterRetrace256 = 40 * 256;
constexpr uint16_t kShortestBlock = 64;

// The 8237's current address of the channel: the ring byte the card reads next. Read twice, as
// the low byte may carry into the high one between the two reads.
uint16_t DmaRingPosition() {
  const uint16_t address_port = static_cast<uint16_t>(card.dma * 2);
  platform::Out8(kDmaFlipFlop, 0);
  const uint8_t low = platform::In8(address_port);
  const uint8_t high = platform::In8(address_port);
  const uint8_t low_again = platform::In8(address_port);
  const uint8_t high_again = platform::In8(address_port);
  const uint16_t address = high == high_again ? static_cast<uint16_t>(high << 8 | low)
                                              : static_cast<uint16_t>(high_again << 8 | low_again);
  return static_cast<uint16_t>((address - static_cast<uint16_t>(RingLinear())) % kRingBytes);
}

// The Sound Blaster plans its blocks by where retraces fall; the Pro keeps one length a run.
bool PlansByRetraces() {
  return card.running && !Stereo();
}

// The stream frame that the card plays at ring `position`, counted from the end of the playing
// block. An interrupt between reading the position and this count moves that end on by a
// block, which the count takes in its stride (the ring is far longer than two blocks); a card
// that reads ahead (DOSBox fetches a millisecond at a time) may already stand past it.
uint32_t StreamFrameAt(uint16_t position) {
  const uint32_t end = card.playing_end;
  const uint16_t back =
      (static_cast<uint16_t>(end % kRingBytes) - position + kRingBytes) % kRingBytes;
  return back < kRingBytes / 2 ? end - back : end + (kRingBytes - back);
}

// A retrace started at stream frame `now`: it becomes the latest, and the period's measure
// goes on with it, or starts from it.
void TakeRetrace(uint32_t now, bool restart_measure) {
  if (!card.retrace_seen) card.retrace_period = kRetraceFrames256;
  if (restart_measure) {
    card.first_retrace = now;
    card.retraces = 0;
  } else if (card.retraces < kLongestMeasure && now > card.last_retrace) {
    // Once a frame, but a frame that an interrupt hid from the show is a gap of two.
    const uint32_t gap = ((now - card.last_retrace) << 8) + card.retrace_period / 2;
    card.retraces = static_cast<uint16_t>(card.retraces + gap / card.retrace_period);
    if (card.retraces >= kRetracesToMeasure) {
      // A VGA keeps its rate to a fraction of a per cent; a measure further off comes from a
      // count gone wrong, and the nominal period serves better.
      const uint32_t measured = ((now - card.first_retrace) << 8) / card.retraces;
      const bool plausible = measured > kRetraceFrames256 - kRetraceFrames256 / 100 &&
                             measured < kRetraceFrames256 + kRetraceFrames256 / 100;
      card.retrace_period = plausible ? measured : kRetraceFrames256;
    }
  }
  card.last_retrace = now;
  card.retrace_at = now << 8;
  card.retrace_seen = true;
}

// The length of the block after the one that now plays: the Sound Blaster's next interrupt but
// one. Without a retrace seen, one tick (`tick` frames). With one, a block whose end lies
// kAfterRetrace after a retrace, of the lengths that do (one retrace apart) the one nearest to
// what keeps the blocks in step with the ticks mixed: `drift` stays within half a retrace, and
// the ring's lead (two ticks) with it.
uint16_t PlanBlock(uint16_t tick) {
  const int32_t want = int32_t{tick} - card.drift;
  if (!card.retrace_seen)
    return static_cast<uint16_t>(want < kShortestBlock ? kShortestBlock : want);
  const uint32_t start = card.playing_end << 8;  // the planned block's start
  const uint32_t period = card.retrace_period;
  const uint32_t since = (start - card.retrace_at) % period;
  uint32_t length256 = (kAfterRetrace256 + period - since) % period;  // the first aligned end
  while ((length256 >> 8) < kShortestBlock ||
         int32_t((length256 + period) >> 8) - want < want - int32_t(length256 >> 8)) {
    length256 += period;
  }
  return static_cast<uint16_t>(length256 >> 8);
}

// The Pro's fixed block: one tick at `tempo`, whole frames.
uint16_t ProBlockFrames(uint8_t tempo) {
  return static_cast<uint16_t>(kMixRateHz * 5 / (uint32_t{tempo} * 2));
}

// One tick of the song; PlayerStop takes effect here.
void TickSong() {
  if (card.halt_song) card.song->Stop();
  card.song->Tick();
}

// The frames of the tick just run: whole plus fraction on the Sound Blaster, the run's fixed
// length on the Pro.
uint16_t TickFrames() {
  if (Stereo()) return card.block_frames;
  return static_cast<uint16_t>(tick_clock.NextTickFrames(kMixRateHz, card.song->tempo));
}

// The tick's frames mixed into the ring at write_at; silence once the song has stopped.
void MixBlock(uint16_t frames) {
  const Replayer& song = *card.song;
  uint8_t* ring = platform::FarData(card.ring, kRingBytes);
  const uint8_t frame_bytes = FrameBytesOut();
  uint32_t left = frames;
  while (left > 0) {
    const uint32_t room = (kRingBytes - card.write_at) / frame_bytes;
    const uint32_t now = left < room ? left : room;
    if (song.playing) {
      mixer.Render(card.song->voices, song.layout->channels, song.master_volume,
                   ring + card.write_at, now);
    } else {
      for (uint32_t i = 0; i < now * frame_bytes; ++i) ring[card.write_at + i] = 0x80;
    }
    card.write_at = static_cast<uint16_t>((card.write_at + now * frame_bytes) % kRingBytes);
    left -= now;
  }
}

void WriteBlockSize(uint32_t transfers) {
  WriteDsp(kDspBlockSize);
  WriteDsp(static_cast<uint8_t>(transfers - 1));
  WriteDsp(static_cast<uint8_t>((transfers - 1) >> 8));
}

// From a reset DSP, with the song's tick for the first block run: the first two blocks, DMA,
// rate and the start command. The Pro's block length comes from the tempo of that tick.
void StartOutput() {
  card.write_at = 0;
  card.block_tempo = card.song->tempo;
  card.block_frames = ProBlockFrames(card.block_tempo);
  const uint16_t first = TickFrames();
  MixBlock(first);
  TickSong();
  const uint16_t second = TickFrames();
  MixBlock(second);
  ProgramDma();
  WriteDsp(kDspSpeakerOn);
  if (Stereo()) {
    WriteMixer(kMixerOutput, kOutputStereo | kOutputFilterOff);
    // One transfer each for left and right: twice the frame rate.
    WriteDsp(kDspTimeConstant);
    WriteDsp(static_cast<uint8_t>(256 - 1000000 / (2 * kMixRateHz)));
    WriteBlockSize(2u * first);
    WriteDsp(kDspHighSpeedAutoInit8);
  } else {
    WriteDsp(kDspTimeConstant);
    WriteDsp(static_cast<uint8_t>(256 - 1000000 / kMixRateHz));
    WriteBlockSize(first);
    WriteDsp(kDspAutoInit8);
    // Taken up when the first block ends.
    WriteBlockSize(second);
    card.playing_end = first;
    card.queued = second;
    card.drift = 0;
  }
  card.running = true;
}

// The card's own look at the VGA. Before the show first asks for the levels (the logo's reveal)
// and after it last did (the wipe), nothing tells the player where retraces fall, so the
// interrupt finds out itself: once its tick is mixed and the card and the controllers are
// acknowledged, it waits at the input status register for the picture to end, some lines
// before the next retrace, and notes the DMA position there as PlayerLevels notes one right
// after a retrace. It returns before the retrace, which the show's own wait still sees. Once
// the blocks end after retraces, the tick's mixing leaves the interrupt a few milliseconds
// before the next one, so a look costs the program no more than its own wait for that retrace.
// A retrace noted so lies up to 12 lines (0.4 ms) early: blocks end 1.6 to 2 ms after one.
//
// The show's graphics mode only: its retraces come at the rate the block plan counts with, and
// a text screen's do not. While PlayerLevels calls come, the card looks no more.
constexpr platform::FarPtr kBiosVideoMode = platform::MakeFar(0x40, 0x49);
constexpr uint8_t kShowVideoMode = 0x13;
constexpr uint8_t kQuietTicks = 4;  // ticks without a call (some 6 frames) before it looks
// Ticks between two looks: often enough to follow a DSP clock that wanders against the VGA's
// (DOSBox's follows the host's load; a wipe by dead reckoning alone lost up to 30 % there).
constexpr uint8_t kLookTicks = 4;
// ... while the period is not measured yet: the nominal one may be off by more than the
// stretch between looks allows (an emulator's VGA may run some tenths of a per cent off its
// DSP's clock).
constexpr uint8_t kLookTicksUnmeasured = 2;
// The measure of the period starts with the look after these: the first ones may come while
// the VGA still settles into the mode (an emulator retimes it a while after its registers
// change). Looks need no settling beyond that, unlike the show's first calls: a look is taken
// as the picture ends, never held up by an interrupt's mixing.
constexpr uint8_t kSettleLooks = 4;
// A look gives up when the picture has not ended within a retrace and 2 ms, by the card's
// stream (a VGA that is not in that mode's timing after all), or when the block now playing
// comes within 2 ms of its end.
constexpr uint16_t kLookFrames = kRetraceFrames256 / 256 + 40;
constexpr uint16_t kLookMargin = 40;
constexpr uint8_t kOutsidePicture = 0x01;  // input status 1, bit 0
constexpr uint8_t kPictureEndReads = 12;
constexpr uint16_t kMasterMaskPort = 0x21;

// Bit 0 of the input status is set outside the picture: for the blanking and border at the
// end of every line (some 6 us), and from the last line shown on (12 lines, 0.4 ms, before the
// retrace) to the next frame. The picture has ended when the bit stays set over
// kPictureEndReads reads, longer than a line's end: each comes after a read of the interrupt
// controller's mask, a bus cycle of at least half a microsecond on any of these machines. (A
// status read right after another is where a virtual PC lets its time pass; here the bit is
// to be looked at as it stands.)
bool PictureEnded() {
  for (uint8_t i = 0; i < kPictureEndReads; ++i) {
    platform::In8(kMasterMaskPort);
    if (!(platform::In8(platform::vga::kInputStatus1) & kOutsidePicture)) return false;
  }
  return true;
}

// Waits for the picture to end before the next retrace and gives the stream frame there;
// false when it was over already (the retrace is near, or on), or did not end within a
// retrace and 2 ms, or before the block now playing came within kLookMargin of its end (so
// the card's next interrupt comes well after the retrace). The show, which waits for the
// retrace itself, gets the CPU back before the retrace starts.
bool WaitForPictureEnd(uint32_t* frame) {
  using platform::In8;
  using platform::vga::kInputStatus1;
  if (PictureEnded()) return false;
  const uint32_t latest = StreamFrameAt(DmaRingPosition()) + kLookFrames;
  const uint32_t until =
      card.playing_end - kLookMargin < latest ? card.playing_end - kLookMargin : latest;
  for (;;) {
    const uint32_t at = StreamFrameAt(DmaRingPosition());
    if (at >= until) return false;
    if (In8(kInputStatus1) & kOutsidePicture) {
      if (PictureEnded()) {
        *frame = at;
        return true;
      }
    } else if (In8(kInputStatus1) & kOutsidePicture) {
      // Found after a wait (a virtual PC's, or a read that a line's end fell behind): the
      // position is read again.
      const uint16_t position = DmaRingPosition();
      if (PictureEnded()) {
        *frame = StreamFrameAt(position);
        return true;
      }
    }
  }
}

void LookForRetrace() {
  if (!PlansByRetraces()) return;
  if (card.retrace_at != card.looked_at) {
    // PlayerLevels has noted a retrace since the last interrupt: the show tells. A look that
    // came before it is dropped.
    card.looked_at = card.retrace_at;
    card.look_in = kQuietTicks;
    card.look_pending = false;
    return;
  }
  if (card.look_pending) {
    // The last interrupt's look, taken in now: the look returns as soon as it knows, to leave
    // the show as much as it can of the time before the retrace.
    card.look_pending = false;
    const bool settling = card.looks < kSettleLooks;
    if (settling) ++card.looks;
    TakeRetrace(card.looked_frame, settling);
    card.looked_at = card.retrace_at;
  }
  if (card.look_in > 0) {
    --card.look_in;
    return;
  }
  if (platform::Peek8(kBiosVideoMode) != kShowVideoMode) return;
  if (!WaitForPictureEnd(&card.looked_frame)) return;  // the next interrupt looks again
  card.look_pending = true;
  card.look_in = card.retraces < kRetracesToMeasure ? kLookTicksUnmeasured : kLookTicks;
}

void StopOutput() {
  if (card.hooked) {
    ResetDsp();
    MaskDma();
  }
  card.running = false;
}

// The card's interrupt: the block that just ended has been played, the next one is playing.
// One tick, mixed behind it; then the DSP and the controllers are acknowledged.
void CardInterrupt() {
  if (card.running && card.song != nullptr) {
    TickSong();
    if (Stereo() && card.song->tempo != card.block_tempo) {
      // The Pro's block length is fixed for a run, and in high-speed mode only a reset reaches
      // the DSP: a new tempo starts a new run, with this tick as its first block. The rest of
      // the block that is playing is cut off.
      ResetDsp();
      StartOutput();
    } else {
      const uint16_t frames = TickFrames();
      MixBlock(frames);
      if (!Stereo()) {
        // The queued block plays now; the one after it is planned. The stream the ring holds is
        // the ticks' frames one after another, whatever the blocks' lengths: only the
        // interrupts move.
        card.playing_end += card.queued;
        card.queued = PlanBlock(frames);
        card.drift = static_cast<int16_t>(card.drift + card.queued - frames);
        WriteBlockSize(card.queued);
      }
    }
  }
  InDsp(kDspReadStatus);
  AcknowledgeCardLine(card.line);
  // Acknowledged first: a block that ends meanwhile brings its interrupt right after this one.
  LookForRetrace();
}

}  // namespace

namespace sb {

SbCardKind Init() {
  card = Card{};
  const uint16_t psp = platform::ProgramSegmentPrefix();
  const uint16_t environment = platform::Peek16(platform::MakeFar(psp, 0x2C));
  BlasterSetting setting;
  if (!ReadBlasterSetting(environment, setting)) return kNoCard;
  card.port = setting.port;
  card.irq = setting.irq == 2 ? 9 : setting.irq;
  card.dma = setting.dma;

  // The DSP answers the reset, then tells its version: 2.x is the Sound Blaster (auto-init
  // needs 2.00), 3.x the Pro with its stereo mixer. A 1.x DSP cannot play auto-init blocks.
  uint8_t major = 0, minor = 0;
  if (!ResetDsp() || !WriteDsp(kDspVersion) || !ReadDsp(&major) || !ReadDsp(&minor)) return kNoCard;
  if (major < 2) return kNoCard;
  card.kind = major >= 3 ? kCardSoundBlasterPro : kCardSoundBlaster;
  if (card.kind == kCardSoundBlasterPro) {
    card.found_voice = ReadMixer(kMixerVoice);
    card.found_master = ReadMixer(kMixerMaster);
    card.found_output = ReadMixer(kMixerOutput);
    WriteMixer(kMixerVoice, kVolumeFull);
    WriteMixer(kMixerMaster, kSbProMasterVolume);
  }

  HookCardLine(card.line, card.irq, &CardInterrupt);
  card.hooked = true;
  card.ring = DmaRingHalf();
  return card.kind;
}

void Start(Replayer& song) {
  if (!card.hooked) return;
  if (card.running) StopOutput();
  card.song = &song;
  card.halt_song = false;
  card.retrace_seen = false;
  card.calls = 0;
  card.looked_at = card.retrace_at;
  card.look_in = 0;
  card.look_pending = false;
  card.looks = 0;
  mixer.Reset(kMixRateHz, Stereo() ? MixFormat::kStereo8 : MixFormat::kMono8, MixSetting(Stereo()));
  tick_clock = TickClock{};
  if (!ResetDsp()) return;
  TickSong();
  StartOutput();
}

void NoteRetrace() {
  if (!PlansByRetraces()) return;
  const bool settling = card.calls < kSettleCalls;
  if (settling) ++card.calls;
  TakeRetrace(StreamFrameAt(DmaRingPosition()), settling);
}

CardSong& Song() {
  return card;
}

void Close() {
  if (!card.hooked) return;
  StopOutput();
  WriteDsp(kDspSpeakerOff);
  if (card.kind == kCardSoundBlasterPro) {
    WriteMixer(kMixerVoice, card.found_voice);
    WriteMixer(kMixerMaster, card.found_master);
    WriteMixer(kMixerOutput, card.found_output);
  }
  ReleaseCardLine(card.line);
  card = Card{};
}

MixOutput MixSetting(bool stereo) {
  MixOutput output;
  output.partial_stereo = stereo;
  output.post_gain = stereo ? kSbProPostGain : kSbPostGain;
  return output;
}

FarPtr Buffer() {
  return card.ring;
}

}  // namespace sb
}  // namespace player
