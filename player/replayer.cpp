#include "player/replayer.h"

namespace player {

namespace {

constexpr uint8_t kNotesPerRow = 36;
constexpr uint8_t kTableRow = 37;  // 36 notes and a 0 that ends each finetune's row

// The tracker's period table: finetunes 0..7, then -8..-1, 36 notes each from C-1 to B-3,
// each row ended by a 0. The values are the tracker's own, not a formula: several differ from
// the nearest rounding by one, and songs are tuned to them.
//
// The 15 words after the last row are what the tracker finds in memory behind its table. An
// arpeggio on a finetune -1 note near the top reads that far, so it plays those periods.
// clang-format off
const uint16_t kPeriods[16 * kTableRow + 15] = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113, 0,
    850, 802, 757, 715, 674, 637, 601, 567, 535, 505, 477, 450,
    425, 401, 379, 357, 337, 318, 300, 284, 268, 253, 239, 225,
    213, 201, 189, 179, 169, 159, 150, 142, 134, 126, 119, 113, 0,
    844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447,
    422, 398, 376, 355, 335, 316, 298, 282, 266, 251, 237, 224,
    211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 112, 0,
    838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444,
    419, 395, 373, 352, 332, 314, 296, 280, 264, 249, 235, 222,
    209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 111, 0,
    832, 785, 741, 699, 660, 623, 588, 555, 524, 495, 467, 441,
    416, 392, 370, 350, 330, 312, 294, 278, 262, 247, 233, 220,
    208, 196, 185, 175, 165, 156, 147, 139, 131, 124, 117, 110, 0,
    826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437,
    413, 390, 368, 347, 328, 309, 292, 276, 260, 245, 232, 219,
    206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 109, 0,
    820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434,
    410, 387, 365, 345, 325, 307, 290, 274, 258, 244, 230, 217,
    205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115, 109, 0,
    814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431,
    407, 384, 363, 342, 323, 305, 288, 272, 256, 242, 228, 216,
    204, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114, 108, 0,
    907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480,
    453, 428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240,
    226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 0,
    900, 850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477,
    450, 425, 401, 379, 357, 337, 318, 300, 284, 268, 253, 238,
    225, 212, 200, 189, 179, 169, 159, 150, 142, 134, 126, 119, 0,
    894, 844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474,
    447, 422, 398, 376, 355, 335, 316, 298, 282, 266, 251, 237,
    223, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 0,
    887, 838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470,
    444, 419, 395, 373, 352, 332, 314, 296, 280, 264, 249, 235,
    222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 0,
    881, 832, 785, 741, 699, 660, 623, 588, 555, 524, 494, 467,
    441, 416, 392, 370, 350, 330, 312, 294, 278, 262, 247, 233,
    220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 123, 117, 0,
    875, 826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463,
    437, 413, 390, 368, 347, 328, 309, 292, 276, 260, 245, 232,
    219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 0,
    868, 820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460,
    434, 410, 387, 365, 345, 325, 307, 290, 274, 258, 244, 230,
    217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115, 0,
    862, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457,
    431, 407, 384, 363, 342, 323, 305, 288, 272, 256, 242, 228,
    216, 203, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114, 0,
    774, 1800, 2314, 3087, 4113, 4627, 5400, 6426, 6940, 7713, 8739, 9253, 24625, 12851, 13365,
};
// clang-format on

// A quarter of a sine, mirrored: the vibrato and tremolo waveform, 0..255 over half a cycle.
const uint8_t kVibratoTable[32] = {
    0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
    255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24,
};

const uint16_t* FinetuneRow(uint8_t finetune) {
  return kPeriods + (finetune & 15) * kTableRow;
}

// The index of the first entry of a finetune's row that is not above `period` (0..36: the
// row's closing 0 always stops the search).
uint8_t FindInRow(const uint16_t* row, uint16_t period) {
  uint8_t i = 0;
  while (i < kNotesPerRow && period < row[i]) ++i;
  return i;
}

// The waveform value 0..255 for a vibrato or tremolo position, by waveform 0..3. The table
// has only sine, ramp and square: the "random" waveform 3 plays as a square, as it did in the
// tracker. `ramp_sign` is the position whose sign bit turns the ramp (see the tremolo).
uint8_t WaveValue(uint8_t position, uint8_t waveform, uint8_t ramp_sign) {
  const uint8_t index = (position >> 2) & 0x1F;
  switch (waveform & 3) {
    case 0:
      return kVibratoTable[index];
    case 1: {
      const uint8_t ramp = static_cast<uint8_t>(index << 3);
      return (ramp_sign & 0x80) ? static_cast<uint8_t>(255 - ramp) : ramp;
    }
    default:
      return 255;
  }
}

uint8_t LowNibble(uint8_t value) {
  return value & 0x0F;
}
uint8_t HighNibble(uint8_t value) {
  return value >> 4;
}

void SlideVolumeUp(Channel& ch, uint8_t amount) {
  int volume = ch.volume + amount;
  if (volume > kMaxVolume) volume = kMaxVolume;
  ch.volume = static_cast<int8_t>(volume);
  ch.out_volume = ch.volume;
  ch.volume_set = true;
}

void SlideVolumeDown(Channel& ch, uint8_t amount) {
  int volume = ch.volume - amount;
  if (volume < 0) volume = 0;
  ch.volume = static_cast<int8_t>(volume);
  ch.out_volume = ch.volume;
  ch.volume_set = true;
}

// Axy: up by x, else down by y; with both set, up wins (the tracker looks at x first).
void VolumeSlide(Channel& ch) {
  if (HighNibble(ch.param) != 0) {
    SlideVolumeUp(ch, HighNibble(ch.param));
  } else {
    SlideVolumeDown(ch, LowNibble(ch.param));
  }
}

// The slides clamp at B-3 and C-1 whatever the finetune.
void PortaUp(Channel& ch, uint8_t amount) {
  int period = ch.period - amount;
  if (period < kMinPeriod) period = kMinPeriod;
  ch.period = static_cast<uint16_t>(period);
  ch.out_period = ch.period;
}

void PortaDown(Channel& ch, uint8_t amount) {
  int period = ch.period + amount;
  if (period > kMaxPeriod) period = kMaxPeriod;
  ch.period = static_cast<uint16_t>(period);
  ch.out_period = ch.period;
}

// 3xx on a row with a note: the note becomes the target, at the channel's finetune. The cell
// holds a finetune-0 period, so the search in a negative finetune's row (whose periods are
// higher) ends one note too far and steps back.
void SetTonePorta(Channel& ch) {
  const uint16_t* row = FinetuneRow(ch.finetune);
  uint8_t i = 0;
  while (i < kTableRow && ch.note < row[i]) ++i;
  if (i >= kTableRow) i = kNotesPerRow - 1;
  if ((ch.finetune & 8) && i > 0) --i;
  ch.porta_target = row[i];
  ch.porta_up = false;
  if (ch.porta_target == ch.period) {
    ch.porta_target = 0;
  } else if (ch.porta_target < ch.period) {
    ch.porta_up = true;
  }
}

void TonePortamento(Channel& ch) {
  if (ch.porta_target == 0) return;
  if (ch.porta_up) {
    int period = ch.period - ch.porta_speed;
    if (period <= ch.porta_target) {
      period = ch.porta_target;
      ch.porta_target = 0;
    }
    ch.period = static_cast<uint16_t>(period);
  } else {
    int period = ch.period + ch.porta_speed;
    if (period >= ch.porta_target) {
      period = ch.porta_target;
      ch.porta_target = 0;
    }
    ch.period = static_cast<uint16_t>(period);
  }
  ch.out_period = ch.period;
  // E3: the voice sounds the nearest note at or above the sliding pitch; the slide itself
  // goes on smoothly underneath.
  if (ch.glissando) {
    const uint16_t* row = FinetuneRow(ch.finetune);
    uint8_t i = 0;
    while (i < kTableRow && ch.period < row[i]) ++i;
    if (i >= kTableRow) i = kNotesPerRow - 1;
    ch.out_period = row[i];
  }
}

// 4xy and 7xy keep x and y apart: a zero nibble keeps the speed or depth from before.
void TakeOscillatorParam(uint8_t param, uint8_t& speed, uint8_t& depth) {
  if (HighNibble(param) != 0) speed = HighNibble(param);
  if (LowNibble(param) != 0) depth = LowNibble(param);
}

void Vibrato(Channel& ch) {
  const uint8_t wave = WaveValue(ch.vibrato_pos, ch.wave_control & 3, ch.vibrato_pos);
  const uint16_t delta = static_cast<uint16_t>((wave * ch.vibrato_depth) >> 7);
  ch.out_period =
      static_cast<uint16_t>((ch.vibrato_pos & 0x80) ? ch.period - delta : ch.period + delta);
  ch.vibrato_pos = static_cast<uint8_t>(ch.vibrato_pos + ch.vibrato_speed * 4);
}

void Tremolo(Channel& ch) {
  // The tracker's ramp-down tremolo looks at the vibrato's position for its direction, not
  // the tremolo's; songs written with it sound that way, so the slip is kept.
  const uint8_t wave = WaveValue(ch.tremolo_pos, (ch.wave_control >> 4) & 3, ch.vibrato_pos);
  const int delta = (wave * ch.tremolo_depth) >> 6;
  int volume = (ch.tremolo_pos & 0x80) ? ch.volume - delta : ch.volume + delta;
  if (volume < 0) volume = 0;
  if (volume > kMaxVolume) volume = kMaxVolume;
  ch.out_volume = static_cast<int8_t>(volume);
  ch.tremolo_pos = static_cast<uint8_t>(ch.tremolo_pos + ch.tremolo_speed * 4);
}

// 0xy: note, +x, +y semitones in turn, by tick. The tracker looks the sliding period up in the
// channel's finetune row (first entry not above it) and steps on from there, so an arpeggio
// after a slide sounds table notes; near the top of the last row it reads past the table.
void Arpeggio(Channel& ch, uint8_t tick) {
  const uint8_t phase = tick % 3;
  if (phase == 0) {
    ch.out_period = ch.period;
    return;
  }
  const uint8_t step = phase == 1 ? HighNibble(ch.param) : LowNibble(ch.param);
  const uint16_t* row = FinetuneRow(ch.finetune);
  // The note's place in the row is found once for a period and finetune, not every tick.
  if (ch.period != ch.arpeggio_period || ch.finetune != ch.arpeggio_finetune) {
    ch.arpeggio_index = FindInRow(row, ch.period);
    ch.arpeggio_period = ch.period;
    ch.arpeggio_finetune = ch.finetune;
  }
  ch.out_period = row[ch.arpeggio_index + step];
}

}  // namespace

uint16_t NotePeriod(uint8_t finetune, uint8_t note) {
  return note < kNotesPerRow ? FinetuneRow(finetune)[note] : 0;
}

uint32_t TickClock::NextTickFrames(uint32_t rate_hz, uint8_t tempo) {
  // rate * 5 / (tempo * 2) frames a tick; the remainder carries into the next tick.
  const uint32_t divisor = static_cast<uint32_t>(tempo) * 2;
  const uint32_t numerator = rate_hz * 5 + remainder;
  remainder = numerator % divisor;
  return numerator / divisor;
}

void Replayer::Load(const ModuleLayout& song, const uint8_t* pattern_data,
                    const int8_t* sample_data) {
  *this = Replayer{};
  layout = &song;
  patterns = pattern_data;
  samples = sample_data;
}

void Replayer::ResetChannels() {
  for (uint8_t k = 0; k < kMaxChannels; ++k) {
    channels[k] = Channel{};
    voices[k] = Voice{};
  }
}

void Replayer::Start(bool looping) {
  if (layout == nullptr) return;
  ResetChannels();
  for (uint8_t& level : levels) level = 0;
  speed = kDefaultSpeed;
  tempo = kDefaultTempo;
  tick = 0;
  order = row = next_order = next_row = break_row = 0;
  position_jump = loop_jump = song_ended = false;
  pattern_delay = delay_rows = 0;
  ticks_played = 0;
  passes = 0;
  loop = looping;
  playing = true;
}

bool Replayer::StepOrder(int16_t step) {
  if (layout == nullptr) return false;
  const int target = order + step;
  if (target < 0 || target >= layout->song_length) return false;
  // Takes effect at the next row, which starts at once.
  next_order = static_cast<uint8_t>(target);
  next_row = 0;
  break_row = 0;
  position_jump = loop_jump = song_ended = false;
  pattern_delay = delay_rows = 0;
  tick = 0;
  return true;
}

void Replayer::Tick() {
  if (!playing || layout == nullptr) return;
  const uint8_t count = layout->channels;

  if (tick == 0) {
    if (delay_rows == 0) {
      SequenceRow();
      if (!playing) return;
    } else {
      // EE: the row is held. Its notes are not struck again, but the running effects go on
      // through the held row's tick 0 as well, fine slides included.
      for (uint8_t k = 0; k < count; ++k) ChannelTick(k);
    }
    EndRow();
  } else {
    for (uint8_t k = 0; k < count; ++k) ChannelTick(k);
  }
  // B and D take the song to the next position right away, on the row's tick 0; the rest of
  // the row still plays out before the new position's first row is read.
  if (position_jump) NextPosition();

  for (uint8_t k = 0; k < count; ++k) {
    voices[k].period = channels[k].out_period;
    voices[k].volume = static_cast<uint8_t>(channels[k].out_volume);
  }
  UpdateLevels();
  ++ticks_played;
  if (++tick >= speed) tick = 0;
}

void Replayer::SequenceRow() {
  if (song_ended) {
    song_ended = false;
    if (!loop) {
      playing = false;
      for (uint8_t k = 0; k < kMaxChannels; ++k) voices[k] = Voice{};
      return;
    }
    ++passes;
    if (layout->restart == kNoRestart) {
      // No usable restart position: start the song over as PlayerStart does.
      next_order = 0;
      speed = kDefaultSpeed;
      tempo = kDefaultTempo;
      ResetChannels();
    } else {
      // Speed and tempo carry on from the end of the song. A restart equal to the song
      // length lies just past the end; the song wraps to its start.
      next_order = layout->restart < layout->song_length ? layout->restart : 0;
    }
  }
  order = next_order;
  row = next_row;
  for (uint8_t k = 0; k < layout->channels; ++k) ChannelRow(k);
  // After the row, the voices' repeat registers follow their channel's sample: a sample
  // named without a note takes over when the playing one reaches its end (the Amiga's
  // sample swap).
  for (uint8_t k = 0; k < layout->channels; ++k) {
    const Channel& ch = channels[k];
    voices[k].loop = ch.loop_length != 0 ? samples + ch.loop_start : nullptr;
    voices[k].loop_length = ch.loop_length;
  }
}

void Replayer::EndRow() {
  ++next_row;
  if (pattern_delay != 0) {
    delay_rows = pattern_delay;
    pattern_delay = 0;
  }
  // Hold the row once more. With B or D on the held row the jump has already set next_row,
  // so the last hold's step lands one row past the break's target: the tracker does exactly
  // that, and libxmp's tracker mode follows it.
  if (delay_rows != 0 && --delay_rows != 0) --next_row;
  if (loop_jump) {
    loop_jump = false;
    next_row = break_row;
    break_row = 0;
  }
  if (next_row >= kRowsPerPattern) NextPosition();
}

void Replayer::NextPosition() {
  next_row = break_row;
  break_row = 0;
  position_jump = false;
  next_order = static_cast<uint8_t>((next_order + 1) & 0x7F);
  if (next_order >= layout->song_length) {
    next_order = 0;
    song_ended = true;
  }
}

void Replayer::StrikeNote(uint8_t index) {
  Channel& ch = channels[index];
  Voice& voice = voices[index];
  voice.data = ch.length != 0 ? samples + ch.start : nullptr;
  voice.length = ch.length;
  voice.loop = ch.loop_length != 0 ? samples + ch.loop_start : nullptr;
  voice.loop_length = ch.loop_length;
  voice.trigger = true;
  ch.out_period = ch.period;
  ch.volume_set = true;
}

void Replayer::ChannelRow(uint8_t index) {
  Channel& ch = channels[index];
  // A position may name a pattern number of 128 or more, which the pattern count leaves out:
  // it plays as empty rows.
  static constexpr uint8_t kEmptyCell[kCellBytes] = {};
  const uint8_t pattern = layout->orders[order];
  const uint8_t* cell = pattern < layout->pattern_count
                            ? patterns + pattern * layout->pattern_stride() +
                                  row * layout->row_bytes() + index * kCellBytes
                            : kEmptyCell;

  // After an empty cell the voice gets the channel's own period back, undoing an arpeggio
  // or vibrato offset that was left on it. (The tracker tests the cell it held before.)
  if (ch.note == 0 && ch.effect == 0 && ch.param == 0) ch.out_period = ch.period;

  ch.note = static_cast<uint16_t>((cell[0] & 0x0F) << 8 | cell[1]);
  const uint8_t sample = static_cast<uint8_t>((cell[0] & 0x10) | cell[2] >> 4);
  ch.effect = cell[2] & 0x0F;
  ch.param = cell[3];

  if (sample != 0) {
    // A sample number loads the sample's volume and finetune and the places a note will play
    // from. Without a note the sound that is playing goes on (at the new volume).
    ch.sample = sample;
    SampleInfo empty;
    const SampleInfo& info = sample <= layout->sample_count ? layout->samples[sample - 1] : empty;
    ch.start = info.data_offset;
    ch.loop_start = info.data_offset + info.loop_start;
    ch.loop_length = info.loop_end - info.loop_start;
    // A loop that starts at the sample's first byte does not cut the first play short: the
    // tracker plays the whole sample once before it repeats the loop.
    ch.length = info.loop_end == 0 || info.loop_start == 0 ? info.length : info.loop_end;
    ch.finetune = info.finetune;
    ch.volume = static_cast<int8_t>(info.volume);
    ch.volume_set = true;
  }
  RowEffects(index);
  // Each row ends with the channel volume on the voice: a tremolo's offset ends here.
  ch.out_volume = ch.volume;
}

void Replayer::RowEffects(uint8_t index) {
  Channel& ch = channels[index];
  if (ch.note == 0) {
    MoreEffects(index);
    return;
  }
  if (ch.effect == 0xE && HighNibble(ch.param) == 5) {
    ch.finetune = LowNibble(ch.param);  // E5x tunes the note on its own row
  } else if (ch.effect == 0x3 || ch.effect == 0x5) {
    // With tone portamento the note is the slide's target and is not struck.
    SetTonePorta(ch);
    MoreEffects(index);
    return;
  } else if (ch.effect == 0x9) {
    // The tracker runs the row effects for 9xx both before and after striking the note, so
    // the offset moves the start twice: the note plays from the offset, a retrigger (E9x,
    // EDx) later on from twice that.
    MoreEffects(index);
  }

  // The cell holds a finetune-0 period; the note is played at the channel's finetune.
  ch.period = FinetuneRow(ch.finetune)[FindInRow(FinetuneRow(0), ch.note)];
  if (ch.effect == 0xE && HighNibble(ch.param) == 0xD) {
    MoreEffects(index);  // EDx strikes the note x ticks later (see ExtendedEffect)
    return;
  }
  // A new note restarts vibrato and tremolo unless E4x / E7x with bit 2 asked to keep them.
  if (!(ch.wave_control & 0x04)) ch.vibrato_pos = 0;
  if (!(ch.wave_control & 0x40)) ch.tremolo_pos = 0;
  StrikeNote(index);
  MoreEffects(index);
}

void Replayer::MoreEffects(uint8_t index) {
  Channel& ch = channels[index];
  switch (ch.effect) {
    case 0x9: {  // sample offset, in 256-byte pages; 900 uses the last offset
      if (ch.param != 0) ch.offset_memory = ch.param;
      const uint32_t offset = static_cast<uint32_t>(ch.offset_memory) << 8;
      if (offset < ch.length) {
        ch.length -= offset;
        ch.start += offset;
      } else {
        // An offset past the end plays one word and goes on to the loop.
        ch.length = ch.length >= 2 ? 2 : 0;
      }
      break;
    }
    case 0xB:  // position jump: on to position x, row 0
      next_order = static_cast<uint8_t>(ch.param - 1);
      break_row = 0;
      position_jump = true;
      break;
    case 0xD: {  // pattern break: on to the next position at row x, written in decimal
      const uint8_t target = static_cast<uint8_t>(HighNibble(ch.param) * 10 + LowNibble(ch.param));
      // With B on the same row the break row still counts: B sets the position, D the row.
      break_row = target > 63 ? 0 : target;
      position_jump = true;
      break;
    }
    case 0xE:
      ExtendedEffect(index);
      break;
    case 0xC:  // set volume, above 64 counts as 64
      ch.volume = static_cast<int8_t>(ch.param > kMaxVolume ? kMaxVolume : ch.param);
      ch.out_volume = ch.volume;
      ch.volume_set = true;
      break;
    case 0xF:
      if (ch.param == 0) {
        // F00 is left alone: the tracker's own replay routine takes only speeds from 1 up.
      } else if (ch.param < 32) {
        speed = ch.param;
      } else {
        tempo = ch.param;
      }
      break;
    default:
      // The other effects start on tick 1; tick 0 sounds the channel's own period.
      ch.out_period = ch.period;
      break;
  }
}

void Replayer::ExtendedEffect(uint8_t index) {
  Channel& ch = channels[index];
  const uint8_t x = LowNibble(ch.param);
  switch (HighNibble(ch.param)) {
    case 0x0:  // E0x: the Amiga's output filter; there is none to switch here
      break;
    case 0x1:  // E1x: fine portamento up, once on tick 0
      if (tick == 0) PortaUp(ch, x);
      break;
    case 0x2:  // E2x: fine portamento down
      if (tick == 0) PortaDown(ch, x);
      break;
    case 0x3:  // E3x: glissando on (x != 0) or off
      ch.glissando = x != 0;
      break;
    case 0x4:  // E4x: vibrato waveform
      ch.wave_control = static_cast<uint8_t>((ch.wave_control & 0xF0) | x);
      break;
    case 0x5:  // E5x: finetune
      ch.finetune = x;
      break;
    case 0x6:  // E6x: pattern loop; E60 marks the row, E6x plays back to it x times
      if (tick != 0) break;
      if (x == 0) {
        ch.loop_row = row;
        break;
      }
      if (ch.loop_count == 0) {
        ch.loop_count = x;
      } else if (--ch.loop_count == 0) {
        break;
      }
      break_row = ch.loop_row;
      loop_jump = true;
      break;
    case 0x7:  // E7x: tremolo waveform
      ch.wave_control = static_cast<uint8_t>((ch.wave_control & 0x0F) | x << 4);
      break;
    case 0x8:  // E8x: unused by the replay routine
      break;
    case 0x9: {  // E9x: retrigger every x ticks
      if (x == 0) break;
      // On tick 0 a note on the row has just been struck; without one, tick 0 retriggers.
      if (tick == 0 && ch.note != 0) break;
      if (tick % x == 0) StrikeNote(index);
      break;
    }
    case 0xA:  // EAx: fine volume slide up, once on tick 0
      if (tick == 0) SlideVolumeUp(ch, x);
      break;
    case 0xB:  // EBx: fine volume slide down
      if (tick == 0) SlideVolumeDown(ch, x);
      break;
    case 0xC:  // ECx: cut the note (volume 0) on tick x
      if (tick == x) {
        ch.volume = 0;
        ch.out_volume = 0;
        ch.volume_set = true;
      }
      break;
    case 0xD:  // EDx: strike the row's note on tick x (never, when x >= speed)
      if (tick == x && ch.note != 0) StrikeNote(index);
      break;
    case 0xE:  // EEx: hold the row for x more rows; the first EE of a row counts
      if (tick == 0 && delay_rows == 0 && pattern_delay == 0) {
        pattern_delay = static_cast<uint8_t>(x + 1);
      }
      break;
    case 0xF:  // EFx: the tracker's sample "funk" inversion; ignored
      break;
  }
}

void Replayer::ChannelTick(uint8_t index) {
  Channel& ch = channels[index];
  TickEffects(index);
  // Every tick puts the channel volume on the voice, except where tremolo sets its own.
  if (ch.effect != 0x7) ch.out_volume = ch.volume;
}

void Replayer::TickEffects(uint8_t index) {
  Channel& ch = channels[index];
  if (ch.effect == 0 && ch.param == 0) {
    ch.out_period = ch.period;
    return;
  }
  switch (ch.effect) {
    case 0x0:
      Arpeggio(ch, tick);
      break;
    case 0x1:
      PortaUp(ch, ch.param);
      break;
    case 0x2:
      PortaDown(ch, ch.param);
      break;
    case 0x3:
      // The tracker keeps a new speed and clears the cell's parameter, so the slide goes on
      // with it through the row.
      if (ch.param != 0) {
        ch.porta_speed = ch.param;
        ch.param = 0;
      }
      TonePortamento(ch);
      break;
    case 0x4:
      TakeOscillatorParam(ch.param, ch.vibrato_speed, ch.vibrato_depth);
      Vibrato(ch);
      break;
    case 0x5:  // tone portamento on, plus volume slide
      TonePortamento(ch);
      VolumeSlide(ch);
      break;
    case 0x6:  // vibrato on, plus volume slide
      Vibrato(ch);
      VolumeSlide(ch);
      break;
    case 0xE:
      ExtendedEffect(index);
      break;
    case 0x7:
      ch.out_period = ch.period;
      TakeOscillatorParam(ch.param, ch.tremolo_speed, ch.tremolo_depth);
      Tremolo(ch);
      break;
    case 0xA:
      ch.out_period = ch.period;
      VolumeSlide(ch);
      break;
    default:  // 8, 9, B, C, D, F act on tick 0 only
      ch.out_period = ch.period;
      break;
  }
}

void Replayer::UpdateLevels() {
  const uint8_t count = layout->channels;
  const uint8_t master = master_volume;
  Channel* ch = channels;
  uint8_t* level = levels;
  for (uint8_t k = 0; k < count; ++k, ++ch, ++level) {
    const uint8_t value = static_cast<uint8_t>(ch->volume * master / kMaxVolume);
    if (ch->volume_set && value >= *level) {
      *level = value;
    } else if (*level != 0) {
      --*level;
    }
    ch->volume_set = false;  // taken up: the next tick sets it anew
  }
}

}  // namespace player
