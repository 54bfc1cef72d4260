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
constexpr uint8_t kDspHighSpeedSingle8 = 0x91;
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

// What the block plan has learnt of the retraces and of the card in a run, from nothing at
// each Start (one assignment, so that nothing learnt in a run before is left over).
struct PlanState {
  // Frames by which the blocks end later than kAfterRetrace after a retrace: a card may raise
  // its interrupt before its block's last frame has sounded (see NoteRetrace). The retraces
  // that interrupts hid or came just before (collisions), counted over kLeadWindow interrupts
  // (window); after a move of the lead the window starts anew, kLeadWait interrupts on.
  uint16_t lead = 0;
  uint8_t collisions = 0;
  int8_t window = 0;
  // The longest a handler took, in frames of the stream; and the interrupts since the show last
  // asked for the levels (up to kQuiet).
  uint16_t handler_frames = 0;
  uint8_t quiet = 0;
  bool retrace_seen = false;     // a retrace noted since Start (retrace_at and the rest hold it)
  bool retrace_by_call = false;  // the latest came from PlayerLevels, not from a look
  uint8_t calls = 0;             // PlayerLevels calls, up to kSettleCalls
  // The card's own look: interrupts to go before the next one, and its outcome.
  uint8_t look_in = 0;
  bool look_pending = false;  // a look saw the picture end, not taken in yet
  uint8_t looks = 0;          // looks taken in, up to kSettleLooks
  uint8_t looks_in_vain = 0;  // looks in a row that waited and found no picture's end
  // The Pro's stall, measured in the first interrupts after Start (MeasurePollRate,
  // MeasureStall): reads of the DMA address over the frames they spanned, and the stalls'
  // frames summed.
  uint16_t rate_polls = 0;
  uint16_t rate_frames = 0;
  uint8_t rate_tries = 0;
  uint8_t rate_still = 0;
  uint8_t stalls = 0;  // stalls measured (or given up), up to kStallMeasures
  uint8_t stalls_taken = 0;
  int32_t stall_sum = 0;
  bool lead_known = false;  // measured, or a card whose position moves on as it is read
};

struct Card : CardSong, PlanState {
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
  uint8_t block_tempo = 0;    // the Pro: the tempo its ticks' length was made for
  uint16_t block_frames = 0;  // the Pro: frames of every tick at that tempo

  // The block plan (see CardInterrupt): where its blocks end, in frames of the stream counted
  // from the run's start (the ring holds frame f at byte f x FrameBytesOut() % kRingBytes).
  uint32_t playing_start = 0;  // where the block now playing began
  uint32_t playing_end = 0;    // where it ends: the next interrupt
  uint16_t queued = 0;         // frames of the block after it: already told to the Sound
                               // Blaster's DSP; the Pro's starts it when the playing one ends
  int16_t drift = 0;           // frames of blocks planned minus frames of ticks mixed
  // The latest retrace that PlayerLevels saw, in 1/256 frames of the stream; the show calls
  // it right after each retrace starts.
  uint32_t retrace_at = 0;
  // The retraces' period in 1/256 frames, measured: a VGA's frame rate is its own (DOSBox's
  // is some 0.2 % below the nominal one), and the wipe, which asks for no levels, goes by it
  // for three seconds.
  uint32_t retrace_period = 0;
  uint32_t first_retrace = 0;  // stream frames: the first retrace seen, and the latest
  uint32_t last_retrace = 0;
  uint16_t retraces = 0;  // from the first to the latest
  // The card's own look at the VGA (LookForRetrace), while the show asks for no levels.
  uint32_t looked_at = 0;     // retrace_at as the last interrupt left it: another value is a call's
  uint32_t looked_frame = 0;  // the stream frame where the last look saw the picture end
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
// The measured period is taken once it spans this many retraces (and again at every retrace
// after, over the longer span), and no longer grows past kLongestMeasure (before the frames
// times 256 would overflow). The card's clock may run half a per cent off the VGA's (DOSBox's
// follows its host), which a reveal's first second by the nominal period cannot afford at
// 3,000 cycles; 16 retraces, with a position read good to a millisecond, already give the
// period to a tenth of a per cent.
constexpr uint16_t kRetracesToMeasure = 16;
constexpr uint16_t kLongestMeasure = 16384;
// The measure starts this many calls in: before the blocks end after retraces, an interrupt
// may delay the show's call, and with it the first retrace, by its whole mixing.
constexpr uint8_t kSettleCalls = 16;
constexpr uint16_t kAfterRetrace = 40;
constexpr uint32_t kAfterRetrace256 = kAfterRetrace * 256;
// The lead moves by kLeadStep (1 ms) at a time, round a retrace (285 whole frames), when at
// least kLeadMoveAt collisions came in a window of kLeadWindow interrupts: at a phase where the
// interrupts run across retraces nearly every one collides, while a show that is slow for
// once (or a DOSBox behind its host) hides a retrace now and then wherever they fall. The
// window after a move starts when the blocks planned before it have passed.
constexpr uint16_t kLeadStep = 20;
constexpr uint16_t kRetraceWholeFrames = kRetraceFrames256 >> 8;
constexpr int8_t kLeadWindow = 8;
constexpr uint8_t kLeadMoveAt = 3;
constexpr int8_t kLeadWait = 2;
// A gap of more retraces between two calls is a pause of the show's calls, not interrupts.
constexpr uint32_t kLongestHiding = 8;
// After this many interrupts without a call for the levels the show has stopped asking (the
// wipe): the blocks then go by the retraces seen before, and by the period measured, for
// seconds. The card's clock and the VGA's may drift apart meanwhile (in DOSBox by up to 0.3 %,
// as the host's load moves its mixer), so the interrupts aim at the middle of the time between
// the retraces that the handler leaves, whichever way the drift goes.
constexpr uint8_t kQuiet = 4;
constexpr uint16_t kShortestBlock = 64;
// The Pro's next block starts only when its interrupt is taken, so a block must outlast the
// tick's mixing that runs meanwhile (some 11 ms of stereo at 3,000 DOSBox cycles): 12.8 ms.
constexpr uint16_t kShortestProBlock = 256;

// An interrupt came before a retrace, or its handler ran across one, instead of coming after
// it and ending before the next.
void NoteCollisions(uint8_t count) {
  if (card.window >= 0 && card.collisions < 128) card.collisions += count;
}

// At each interrupt: after a window with collisions enough the blocks planned from now on end
// kLeadStep later, round a retrace, so that the interrupts move on until they come, and end,
// between two retraces, where they stay. Moving later is right whichever way the interrupts
// are off: a collision means the handler began less than its own length before a retrace,
// and after it is the nearest place that cannot collide.
void CountWindow() {
  if (++card.window < kLeadWindow) return;
  if (card.collisions >= kLeadMoveAt) {
    card.lead = static_cast<uint16_t>((card.lead + kLeadStep) % kRetraceWholeFrames);
    card.window = -kLeadWait;
  } else {
    card.window = 0;
  }
  card.collisions = 0;
}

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

// The card's position in the ring, in frames: the frame it plays next.
uint16_t DmaRingFrame() {
  return static_cast<uint16_t>(DmaRingPosition() / FrameBytesOut());
}

// The card looks for retraces itself while the show asks for no levels (see LookForRetrace);
// the Pro once it knows its lead (see MeasureStall): a look that took a card's early interrupt
// for a late one would run into the next.
bool LooksForRetraces() {
  return card.running && (!Stereo() || card.lead_known);
}

// The handler's time so far, in frames of the stream: how far the card's position has moved on
// since the block began (the handler's start). A card that takes its frames early (the lead)
// stands still at first, for about the lead and kAfterRetrace.
void NoteHandlerTime() {
  const uint16_t ring_frames = kRingBytes / FrameBytesOut();
  uint16_t frames = static_cast<uint16_t>(
      (DmaRingFrame() - static_cast<uint16_t>(card.playing_start % ring_frames) + ring_frames) %
      ring_frames);
  if (frames >= ring_frames / 2) return;  // not yet at the block (a position read ahead)
  if (card.lead > 0) frames = static_cast<uint16_t>(frames + kAfterRetrace + card.lead);
  if (frames > card.handler_frames) card.handler_frames = frames;
}

// The card has raised the interrupt of the block before but not yet fetched from the one now
// playing: it still plays frames it took early, and its position at ring frame `position`
// tells nothing of the time. (DOSBox takes the last milliseconds of a single-cycle block at
// once and raises the interrupt then, some 5 ms before they sound; a real DSP raises it as it
// takes the last byte.)
bool Stalled(uint16_t position) {
  const uint16_t ring_frames = kRingBytes / FrameBytesOut();
  return position == card.playing_start % ring_frames;
}

// The stream frame that the card plays at ring frame `position`, counted from the end of the
// playing block. An interrupt between reading the position and this count moves that end on by
// a block, which the count takes in its stride (the ring is far longer than two blocks); a card
// that reads ahead (DOSBox fetches a millisecond at a time) may already stand past it.
uint32_t StreamFrameAt(uint16_t position) {
  const uint16_t ring_frames = kRingBytes / FrameBytesOut();
  const uint32_t end = card.playing_end;
  const uint16_t back =
      (static_cast<uint16_t>(end % ring_frames) - position + ring_frames) % ring_frames;
  return back < ring_frames / 2 ? end - back : end + (ring_frames - back);
}

// The Pro's lead, measured. DOSBox raises a single-cycle block's interrupt some milliseconds
// before the block's last frames have sounded, and the next block's address stands at its
// start until they have (see Stalled); a real DSP raises it as it takes the last byte. Once
// the show calls PlayerLevels the collisions teach the plan that lead, but the logo's reveal
// comes before the first call. So the first interrupts after Start measure the stall: one,
// after its tick is mixed, counts its reads of the DMA address while the card plays on a few
// milliseconds (reads a frame, MeasurePollRate); the next few count the reads, first thing,
// while the address stands at the new block's start (MeasureStall). They come as the menu
// goes, more than a second before the reveal.
constexpr uint16_t kPollBound = 4096;  // reads before a spin gives up: a card that does not move
constexpr uint16_t kRateFrames = 40;   // 2 ms of the card's play, for the reads a frame
// The rate's spin begins only this far (10 ms) before the playing block's end: it takes some
// 3 ms, and the card's next interrupt may come the lead before that end.
constexpr uint16_t kRateMargin = 200;
// Tries in all, and tries that found the position standing still, before the Pro gives up:
// without a measure it plans and looks as before, by the show's calls alone.
constexpr uint8_t kRateTries = 8;
constexpr uint8_t kRateStill = 2;
constexpr uint8_t kStallMeasures = 4;
// A stall of less is none: a card whose position moves on as the interrupt is taken.
constexpr uint16_t kLeastLead = 10;

// Reads the DMA address until the card's position stands `frames` on from ring frame `from`
// (the position then in *at), or `bound` reads have gone by; gives the reads.
uint16_t SpinUntilMoved(uint16_t from, uint16_t frames, uint16_t bound, uint16_t* at) {
  const uint16_t ring_frames = kRingBytes / FrameBytesOut();
  uint16_t polls = 0;
  uint16_t position = from;
  while (polls < bound) {
    position = DmaRingFrame();
    ++polls;
    const uint16_t moved = static_cast<uint16_t>((position - from + ring_frames) % ring_frames);
    if (moved >= frames && moved < ring_frames / 2) break;
  }
  *at = position;
  return polls;
}

// Once, on the Pro, at the end of an interrupt: the reads of the DMA address that 2 ms of the
// card's play take, from a move of its position on (DOSBox moves it a millisecond at a time).
// The spin starts at the second move: the first may end a stall, after which DOSBox takes
// more than a millisecond at once; a measure over such a catch-up is dropped, and the next
// interrupt tries again. True when it spun (the interrupt then does not look for a retrace as
// well).
bool MeasurePollRate() {
  if (!card.running || !Stereo() || card.rate_polls != 0 || card.lead_known ||
      card.rate_tries >= kRateTries) {
    return false;
  }
  ++card.rate_tries;
  const uint16_t ring_frames = kRingBytes / FrameBytesOut();
  uint16_t from = DmaRingFrame();
  uint16_t to = 0;
  uint16_t polls = SpinUntilMoved(from, 1, kPollBound, &from);
  if (polls < kPollBound) polls = SpinUntilMoved(from, 1, kPollBound, &from);
  if (polls < kPollBound) {
    if (StreamFrameAt(from) + kRateMargin > card.playing_end) return true;  // the next try
    polls = SpinUntilMoved(from, kRateFrames, kPollBound, &to);
  }
  if (polls >= kPollBound) {
    // A position that stands still while the CPU reads it (a virtual PC, whose time does not
    // pass in port reads): nothing to measure, and a card without a stall.
    if (++card.rate_still >= kRateStill) card.lead_known = true;
    return true;
  }
  const uint16_t frames = static_cast<uint16_t>((to - from + ring_frames) % ring_frames);
  if (frames > 2 * kRateFrames) return true;
  card.rate_polls = polls;
  card.rate_frames = frames;
  return true;
}

// On the Pro, first thing in the interrupts after the rate's: how long the new block's
// address stands at its start, in frames. The card's stream stood at the block's start that
// stall before the position moved, less the frames of its first move (the card then fetches
// a piece at a time: the position reads half a piece ahead of the stream on the average), so
// the interrupt came that much before the block's end. The lead is the stalls' mean, kept when
// a spin would have run into the tick's mixing (three eighths of the block).
void MeasureStall() {
  if (card.rate_polls == 0 || card.stalls >= kStallMeasures) return;
  ++card.stalls;
  const uint16_t ring_frames = kRingBytes / FrameBytesOut();
  const uint16_t start = static_cast<uint16_t>(card.playing_start % ring_frames);
  const uint32_t longest = (card.playing_end - card.playing_start) * 3 / 8;
  const uint32_t reads = longest * card.rate_polls / card.rate_frames;
  const uint16_t bound = static_cast<uint16_t>(reads < kPollBound ? reads : kPollBound);
  uint16_t at = 0;
  const uint16_t polls = SpinUntilMoved(start, 1, bound, &at);
  if (polls < bound) {
    const uint16_t first_move = static_cast<uint16_t>((at - start + ring_frames) % ring_frames);
    card.stall_sum +=
        static_cast<int32_t>(uint32_t{polls} * card.rate_frames / card.rate_polls) - first_move / 2;
    ++card.stalls_taken;
  }
  if (card.stalls < kStallMeasures || card.stalls_taken == 0) return;
  card.lead_known = true;
  const int32_t lead = card.stall_sum / card.stalls_taken;
  if (lead >= kLeastLead && lead < kRetraceWholeFrames && lead > card.lead) {
    card.lead = static_cast<uint16_t>(lead);
  }
}

// Retraces between the latest one and stream frame `now`, rounded: 1 once a frame, 0 when `now`
// is not past the latest.
uint32_t RetracesSince(uint32_t now) {
  if (!card.retrace_seen || now <= card.last_retrace) return 0;
  return (((now - card.last_retrace) << 8) + card.retrace_period / 2) / card.retrace_period;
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
    card.retraces = static_cast<uint16_t>(card.retraces + RetracesSince(now));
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
  card.retrace_by_call = false;
}

// The length of the block after the one that now plays: the card's next interrupt but one.
// Without a retrace seen, one tick (`tick` frames). With one, a block whose end lies
// kAfterRetrace (and the lead) after a retrace, of the lengths that do (one retrace apart) the one
// nearest to what keeps the blocks in step with the ticks mixed: `drift` stays within half a
// retrace, and the ring's lead (two ticks) with it.
uint16_t PlanBlock(uint16_t tick) {
  const int32_t want = int32_t{tick} - card.drift;
  const uint16_t shortest = Stereo() ? kShortestProBlock : kShortestBlock;
  if (!card.retrace_seen) return static_cast<uint16_t>(want < shortest ? shortest : want);
  const uint32_t start = card.playing_end << 8;  // the planned block's start
  const uint32_t period = card.retrace_period;
  const uint32_t since = (start - card.retrace_at) % period;
  uint32_t after256 = kAfterRetrace256;
  const uint32_t handler256 = uint32_t{card.handler_frames} << 8;
  if (card.quiet >= kQuiet && handler256 < period && (period - handler256) / 2 > after256)
    after256 = (period - handler256) / 2;
  after256 += uint32_t{card.lead} << 8;
  uint32_t length256 = (after256 + period - since) % period;  // the first aligned end
  while ((length256 >> 8) < shortest ||
         int32_t((length256 + period) >> 8) - want < want - int32_t(length256 >> 8)) {
    length256 += period;
  }
  return static_cast<uint16_t>(length256 >> 8);
}

// The Pro's tick: whole frames at `tempo`, the same for every tick of that tempo.
uint16_t ProBlockFrames(uint8_t tempo) {
  return static_cast<uint16_t>(kMixRateHz * 5 / (uint32_t{tempo} * 2));
}

// One tick of the song; PlayerStop takes effect here.
void TickSong() {
  if (card.halt_song) card.song->Stop();
  card.song->Tick();
}

// The frames of the tick just run: whole plus fraction on the Sound Blaster, whole frames of
// its tempo on the Pro.
uint16_t TickFrames() {
  if (Stereo()) {
    if (card.song->tempo != card.block_tempo) {
      card.block_tempo = card.song->tempo;
      card.block_frames = ProBlockFrames(card.block_tempo);
    }
    return card.block_frames;
  }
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

// The Pro plays one high-speed single-cycle block of `frames`, two transfers each (left, then
// right). High speed is what plays stereo at 20,000 frames a second; its auto-init form hears
// nothing but a reset, so its blocks could not change length. A single-cycle block leaves
// high speed when it ends, and the DAC holds its last frame until the next one starts.
void StartProBlock(uint16_t frames) {
  WriteBlockSize(2u * frames);
  WriteDsp(kDspHighSpeedSingle8);
}

// From a reset DSP, with the song's tick for the first block run: the first two blocks, DMA,
// rate and the start command.
void StartOutput() {
  card.write_at = 0;
  card.block_tempo = 0;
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
    // The second block is started by the first one's interrupt.
    StartProBlock(first);
  } else {
    WriteDsp(kDspTimeConstant);
    WriteDsp(static_cast<uint8_t>(256 - 1000000 / kMixRateHz));
    WriteBlockSize(first);
    WriteDsp(kDspAutoInit8);
    // Taken up when the first block ends.
    WriteBlockSize(second);
  }
  card.playing_start = 0;
  card.playing_end = first;
  card.queued = second;
  card.drift = 0;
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
// comes within 1.5 ms of its end. The blocks end 2 ms after a retrace noted, so a look may go
// on to the retrace's start and a little past it (the card's position can run a millisecond
// ahead of the sound: an emulator's DMA moves in steps of that), and the card's next interrupt
// still comes a good while after it returns.
constexpr uint16_t kLookFrames = kRetraceFrames256 / 256 + 40;
constexpr uint16_t kLookMargin = 30;
constexpr uint8_t kOutsidePicture = 0x01;  // input status 1, bit 0
constexpr uint8_t kBlankReads = 14;
constexpr uint8_t kStatusReadsPerPosition = 6;
constexpr uint16_t kMasterMaskPort = 0x21;

// Bit 0 of the input status is set outside the picture: for the blanking and border at the
// end of every line (some 6 us of a 32 us line), and from the last line shown on (12 lines,
// 0.4 ms, before the retrace) to the next frame. The picture has ended when bit 0 stays set
// over kBlankReads reads one right after another, longer than a line's end even where a read
// takes half a microsecond; or when a read shows the retrace (bit 3) itself. The reads follow
// one another closely, so that they cannot step from one line's end to the next: a machine
// slow enough that they could (25 us a read) would take longer than the 0.4 ms anyway. Where
// reads are slow (some 17 us each in the test build at 3,000 DOSBox cycles) the check still
// ends some 0.1 ms before the retrace: reads spaced by others would take twice as long.
bool PictureEnded() {
  for (uint8_t i = 0; i < kBlankReads; ++i) {
    const uint8_t status = platform::In8(platform::vga::kInputStatus1);
    if (status & platform::vga::kVerticalRetrace) return true;
    if (!(status & kOutsidePicture)) return false;
  }
  return true;
}

// Waits for the picture to end before the next retrace and gives the stream frame there;
// false when it was over already (the retrace is near, or on), or did not end within a retrace
// and 2 ms, or before the block now playing came within kLookMargin (and the lead: a card that
// takes its frames early raises its interrupt that much before) of its end, so that the card's
// next interrupt comes well after the retrace; or when the card's position stood still there
// (see Stalled). The show, which waits for the retrace itself, gets the CPU back before the
// retrace starts, or at its very start where the check ends only there: no port is read after
// it. While the picture shows, the status is read after a read of the interrupt controller's
// mask, kStatusReadsPerPosition times for each read of the card's position: a status read
// right after another is where a virtual PC lets its time pass, and here the bit is to be
// looked at as it stands, once more right after another at the end of each round.
bool WaitForPictureEnd(uint32_t* frame) {
  using platform::In8;
  using platform::vga::kInputStatus1;
  using platform::vga::kVerticalRetrace;
  if (PictureEnded()) return false;
  const uint32_t latest = StreamFrameAt(DmaRingFrame()) + kLookFrames;
  const uint32_t margin = uint32_t{kLookMargin} + card.lead;
  const uint32_t until = card.playing_end - margin < latest ? card.playing_end - margin : latest;
  for (;;) {
    uint16_t position = DmaRingFrame();
    if (StreamFrameAt(position) >= until) return false;
    bool ended = false;
    for (uint8_t i = 0; i < kStatusReadsPerPosition && !ended; ++i) {
      In8(kMasterMaskPort);
      const uint8_t status = In8(kInputStatus1);
      ended = (status & kVerticalRetrace) || ((status & kOutsidePicture) && PictureEnded());
    }
    if (!ended && (In8(kInputStatus1) & kVerticalRetrace)) {
      // Found after a wait (a virtual PC's): the position is read again.
      position = DmaRingFrame();
      ended = true;
    }
    if (ended) {
      if (Stalled(position)) return false;
      *frame = StreamFrameAt(position);
      return true;
    }
  }
}

void LookForRetrace() {
  if (!LooksForRetraces()) return;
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
  const uint32_t began = StreamFrameAt(DmaRingFrame());
  const bool found = WaitForPictureEnd(&card.looked_frame);
  if (found) card.looks_in_vain = 0;
  if (!found) {
    // The next interrupt looks again; after two looks in a row that waited in vain, a later
    // one, so that looks that keep failing cannot take the CPU from the show.
    if (StreamFrameAt(DmaRingFrame()) <= began + kLookMargin) return;
    if (++card.looks_in_vain >= 2) {
      card.looks_in_vain = 0;
      card.look_in = kLookTicksUnmeasured;
    }
    return;
  }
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
  bool acknowledged = false;
  if (card.running && card.song != nullptr) {
    if (Stereo()) {
      // The Pro's block has ended, and with it the DSP's run: the queued block starts first
      // thing, so that the DAC holds its last frame no longer than the interrupt's latency. The
      // DSP is acknowledged before: a block that ends while this handler still runs raises a
      // new interrupt.
      InDsp(kDspReadStatus);
      acknowledged = true;
      StartProBlock(card.queued);
    }
    // The queued block plays now; the one after it is planned. The stream the ring holds is the
    // ticks' frames one after another, whatever the blocks' lengths: only the interrupts move.
    card.playing_start = card.playing_end;
    card.playing_end += card.queued;
    if (Stereo()) MeasureStall();
    CountWindow();
    if (card.quiet < kQuiet) ++card.quiet;
    TickSong();
    const uint16_t frames = TickFrames();
    MixBlock(frames);
    NoteHandlerTime();
    card.queued = PlanBlock(frames);
    card.drift = static_cast<int16_t>(card.drift + card.queued - frames);
    if (!Stereo()) WriteBlockSize(card.queued);
  }
  // Not again on the Pro: a block that ended since the first acknowledge has raised the line
  // anew, and a read now would take that request back, with the interrupt that starts the next
  // block.
  if (!acknowledged) InDsp(kDspReadStatus);
  AcknowledgeCardLine(card.line);
  // Acknowledged first: a block that ends meanwhile brings its interrupt right after this one.
  if (!MeasurePollRate()) LookForRetrace();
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
  static_cast<PlanState&>(card) = PlanState{};
  card.looked_at = card.retrace_at;
  mixer.Reset(kMixRateHz, Stereo() ? MixFormat::kStereo8 : MixFormat::kMono8, MixSetting(Stereo()));
  tick_clock = TickClock{};
  if (!ResetDsp()) return;
  TickSong();
  StartOutput();
}

void NoteRetrace() {
  if (!card.running) return;
  card.quiet = 0;
  const uint16_t position = DmaRingFrame();
  if (Stalled(position)) {
    // That interrupt came before this retrace, not after it.
    NoteCollisions(1);
    return;
  }
  const uint32_t now = StreamFrameAt(position);
  // A gap of two retraces or more since the call before: the show missed one, as an interrupt
  // ran across it. (A gap of many is a pause of the show's calls; a gap from a retrace the card
  // looked for itself, the first call after the reveal, tells nothing.)
  const uint32_t gap = RetracesSince(now);
  if (card.retrace_by_call && gap >= 2 && gap <= kLongestHiding) {
    NoteCollisions(static_cast<uint8_t>(gap - 1));
  }
  const bool settling = card.calls < kSettleCalls;
  if (settling) ++card.calls;
  TakeRetrace(now, settling);
  card.retrace_by_call = true;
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
