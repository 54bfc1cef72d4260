// The replayer: plays a loaded module one tick at a time, with the effect semantics of the
// classic four-channel Amiga tracker. It knows nothing of the sound card: each tick it writes
// the voice registers (sample, start, period, volume) that the mixer reads, like the tracker
// wrote the Amiga's audio registers, and updates the channel levels.
//
// Clock levels, each with its function:
//   Tick()          one tick, tempo x 2 / 5 of them a second (50 at tempo 125)
//   SequenceRow()   every `speed` ticks, unless EE holds the row: reads the next row
//   EndRow()        after each row's tick 0: the next row, held rows, E6 loops
//   NextPosition()  at a pattern's end or on B / D: the next position, or the song's end
//   ChannelRow()    per channel on a row's tick 0: note, sample, effect set-up
//   ChannelTick()   per channel on ticks 1..speed-1, and through held rows: running effects
//
// All state lives in the Replayer that the caller owns; nothing is allocated.
#pragma once

#include <cstdint>

#include "player/module_format.h"

namespace player {

constexpr uint16_t kMinPeriod = 113;  // B-3, the highest note the tracker plays
constexpr uint16_t kMaxPeriod = 856;  // C-1, the lowest
constexpr uint8_t kMaxVolume = 64;
constexpr uint8_t kDefaultSpeed = 6;        // ticks per row
constexpr uint8_t kDefaultTempo = 125;      // beats per minute; ticks/s = tempo * 2 / 5
constexpr uint32_t kPeriodClock = 3579545;  // sample points a second = kPeriodClock / period

// The voice registers: what the replayer tells the mixer, and where the mixer is. Like the
// Amiga's audio channel, a trigger plays `length` bytes from `data` once, then repeats
// `loop_length` bytes from `loop` until the next trigger; without a loop the voice falls silent.
struct Voice {
  // Written by the replayer
  const int8_t* data = nullptr;  // first play from here; nullptr = silent
  uint32_t length = 0;           // bytes of the first play
  const int8_t* loop = nullptr;  // repeat from here after the first play; nullptr = no repeat
  uint32_t loop_length = 0;      // bytes, 2.. when `loop` is set
  uint16_t period = 0;           // Amiga period, 113..856 as a rule; 0 = no pitch, silent
  uint8_t volume = 0;            // 0..64, after tremolo
  bool trigger = false;          // set by the replayer: restart at `data`; the mixer clears it

  // Kept by the mixer
  bool playing = false;             // false once a one-shot sample has ended
  const int8_t* current = nullptr;  // the stretch being played: data, then loop
  uint32_t current_length = 0;      // its bytes
  uint32_t position = 0;            // whole sample points into `current`
  uint32_t fraction = 0;            // 0..65535, 1/65536 of a sample point
  uint16_t step_period = 0;         // the period `step` was computed for (0: none yet)
  uint32_t step = 0;                // sample points per output frame, 16.16
};

// One channel's replay state. Sample positions are byte offsets into the sample data.
struct Channel {
  // The cell of the row
  uint16_t note = 0;   // the cell's period, 0 = no note
  uint8_t effect = 0;  // 0..15
  uint8_t param = 0;   // 0..255

  // The sample
  uint8_t sample = 0;        // 1..31 last named, 0 = none yet
  uint32_t start = 0;        // where a trigger plays from (moved on by 9xx)
  uint32_t length = 0;       // bytes a trigger plays (to the loop end for a looped sample)
  uint32_t loop_start = 0;   // where the repeat starts
  uint32_t loop_length = 0;  // bytes; 0 = no loop
  uint8_t finetune = 0;      // 0..15, from the sample or E5
  int8_t volume = 0;         // 0..64, the channel volume before tremolo

  // Pitch
  uint16_t period = 0;  // the note's period after slides (113..856 as a rule), 0 = none

  // Effect memories
  uint16_t porta_target = 0;  // tone portamento target period, 0 = reached or none
  bool porta_up = false;      // the target is above the pitch (a smaller period)
  uint8_t porta_speed = 0;    // 3xx memory
  bool glissando = false;     // E3: tone portamento moves in semitones
  uint8_t vibrato_speed = 0;  // 0..15, 4xy memory
  uint8_t vibrato_depth = 0;  // 0..15
  uint8_t vibrato_pos = 0;    // 0..255: bits 2..6 index the 32-step table, bit 7 the sign
  uint8_t tremolo_speed = 0;  // 0..15, 7xy memory
  uint8_t tremolo_depth = 0;  // 0..15
  uint8_t tremolo_pos = 0;    // as vibrato_pos
  uint8_t wave_control = 0;   // bits 0..1 vibrato waveform (E4), bit 2 keep its position on a
                              // new note; bits 4..5 and 6 the same for tremolo (E7)
  uint8_t offset_memory = 0;  // 9xx memory, in 256-byte pages
  uint8_t loop_row = 0;       // E60: the row E6x jumps back to
  uint8_t loop_count = 0;     // E6x repeats left, 0 = not looping
  uint16_t arpeggio_period = 0xFFFF;  // the period and finetune whose place in the period
  uint8_t arpeggio_finetune = 0;      // table `arpeggio_index` is (0xFFFF: none yet)
  uint8_t arpeggio_index = 0;

  // Output of this tick
  uint16_t out_period = 0;  // after arpeggio and vibrato: the voice period
  int8_t out_volume = 0;    // after tremolo: the voice volume
  bool volume_set = false;  // a note was struck or the volume was set this tick (levels; the
                            // tick's UpdateLevels takes it up and clears it)
};

struct Replayer {
  // Song data (checked by the loader, trusted here)
  const ModuleLayout* layout = nullptr;
  const uint8_t* patterns = nullptr;  // layout->pattern_bytes
  const int8_t* samples = nullptr;    // layout->sample_bytes

  // Timing
  uint8_t speed = kDefaultSpeed;  // ticks per row, 1..31
  uint8_t tempo = kDefaultTempo;  // 32..255
  uint8_t tick = 0;               // 0..speed-1 within the row

  // Position, from least to most granular
  uint8_t order = 0;           // 0..song_length-1: the position whose row is playing
  uint8_t row = 0;             // 0..63: the row playing
  uint8_t next_order = 0;      // the position of the next row read
  uint8_t next_row = 0;        // the next row read
  uint8_t break_row = 0;       // D or E6x: the row to go on from
  bool position_jump = false;  // B or D on this row: on to the next position now
  bool loop_jump = false;      // E6x: back to break_row in this pattern
  uint8_t pattern_delay = 0;   // EEx: x + 1, taken up at the end of the row
  uint8_t delay_rows = 0;      // repeats of the current row still to play, plus one
  bool song_ended = false;     // the position ran past the song length: wrap or stop

  // Run state
  bool playing = false;
  bool loop = true;                    // at the song's end: go on from the restart position
  uint8_t master_volume = kMaxVolume;  // 0..64
  uint32_t ticks_played = 0;
  uint16_t passes = 0;  // times the song ran past its end and went on (looping)

  Channel channels[kMaxChannels];
  Voice voices[kMaxChannels];
  uint8_t levels[kMaxChannels] = {};  // 0..64; slots past the channel count stay 0

  // Binds a loaded module and resets everything; does not start playing.
  void Load(const ModuleLayout& song, const uint8_t* pattern_data, const int8_t* sample_data);
  // From order 0, row 0, speed 6, tempo 125, every channel reset. `looping`: at the song's
  // end go on from the restart position; otherwise stop.
  void Start(bool looping);
  void Stop() { playing = false; }
  // Above 64 counts as 64.
  void SetMasterVolume(uint16_t volume) {
    master_volume = static_cast<uint8_t>(volume > kMaxVolume ? kMaxVolume : volume);
  }
  // One tick: the row on tick 0, the effects on the others, then the voices and levels.
  // Does nothing while not playing.
  void Tick();
  // Order in the high byte, row in the low byte.
  uint16_t Position() const { return static_cast<uint16_t>(order << 8 | row); }
  // Moves `step` orders on (or back), to row 0 at the next row. False, and no move, when that
  // lands outside the song.
  bool StepOrder(int16_t step);

  // Clock levels
  void SequenceRow();
  void EndRow();
  void NextPosition();
  void ChannelRow(uint8_t index);
  void ChannelTick(uint8_t index);
  void UpdateLevels();

  // Effects shared by the row and the tick
  void RowEffects(uint8_t index);
  void TickEffects(uint8_t index);
  void MoreEffects(uint8_t index);  // 9, B, C, D, E, F on a row's tick 0
  void ExtendedEffect(uint8_t index);
  void StrikeNote(uint8_t index);
  void ResetChannels();
};

// Samples per tick at an output rate: rate * 5 / (tempo * 2) as whole plus fraction, so the
// ticks keep exact time over any run.
struct TickClock {
  uint32_t remainder = 0;  // 0..tempo*2-1, the carried fraction in units of 1/(tempo*2)
  // The number of output frames of the next tick.
  uint32_t NextTickFrames(uint32_t rate_hz, uint8_t tempo);
};

// The period of note 0..35 (C-1..B-3) at finetune 0..15.
uint16_t NotePeriod(uint8_t finetune, uint8_t note);

}  // namespace player
