#include "pc/chips/vga.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "pc/charset/vga_font.h"

namespace pc {
namespace {

constexpr uint32_t kTextBase = 0xB8000;
constexpr uint32_t kGraphicsBase = 0xA0000;
constexpr int kColumns = 80, kRows = 25, kCellWidth = 9, kCellHeight = 16;
constexpr uint32_t kTextCells = kColumns * kRows;
constexpr uint32_t kTextWrapCells = 0x4000;  // the CRTC's addresses wrap in text memory's 32 KiB
constexpr uint32_t kGraphicsBytes = 320 * 200;

// Picture generations, unique in the process, so that a frame never matches another VGA's.
std::atomic<uint64_t> g_last_generation{0};

uint8_t Expand6To8(uint8_t v) {
  v &= 0x3F;
  return static_cast<uint8_t>((v << 2) | (v >> 4));
}

}  // namespace

void Vga::Reset(const uint8_t* memory) {
  *this = Vga{};
  memory_ = memory;
  next_retrace_ns_ = RetraceStartTime(1);
}

uint16_t Vga::MonitorLines(uint8_t misc_output) {
  switch (misc_output >> 6) {
    case 1:
      return 400;
    case 2:
      return 350;
    case 3:
      return 480;
    default:
      return 400;  // reserved on real monitors; treated as 400
  }
}

Nanoseconds Vga::RetraceStartTime(uint64_t n) const {
  return epoch_ns_ +
         static_cast<Nanoseconds>((static_cast<unsigned __int128>(n) * PeriodNum()) / PeriodDen());
}

Nanoseconds Vga::RetraceDuration() const {
  return static_cast<Nanoseconds>((static_cast<unsigned __int128>(kRetraceLines) * PeriodNum()) /
                                  (static_cast<unsigned __int128>(PeriodDen()) * kLinesPerFrame));
}

void Vga::OnRetraceStart(Nanoseconds now) {
  retrace_start_ns_ = now;
  retrace_end_ns_ = now + RetraceDuration();
  ++frames_since_epoch_;
  ++frame_counter_;
  next_retrace_ns_ = RetraceStartTime(frames_since_epoch_ + 1);
}

void Vga::SetMode(Mode mode, Nanoseconds now) {
  if (mode == mode_) return;
  // The CRTC restarts its frame with the new timing from the last retrace on.
  epoch_ns_ = retrace_start_ns_;
  frames_since_epoch_ = 0;
  mode_ = mode;
  next_retrace_ns_ = std::max(RetraceStartTime(1), now + 1);
}

uint8_t Vga::Read(uint16_t port, Nanoseconds now) {
  switch (port) {
    case 0x3CC:
      return misc_output_;
    case 0x3C7:
      return dac_state_;
    case 0x3C8:
      return static_cast<uint8_t>(dac_write_ / 3);
    case 0x3C9: {
      const uint8_t v = dac_[dac_read_ % 768];
      dac_read_ = static_cast<uint16_t>((dac_read_ + 1) % 768);
      return v;
    }
    case 0x3D4:
      return crtc_index_;
    case 0x3D5:
      return crtc_[crtc_index_ & 0x1F];
    case 0x3DA: {
      // Bit 0 follows the blanking, which the retrace lies inside.
      const bool retrace = InRetrace(now);
      return static_cast<uint8_t>(retrace ? 0x09 : 0x00);
    }
    default:
      return 0xFF;
  }
}

void Vga::Write(uint16_t port, uint8_t value) {
  switch (port) {
    case 0x3C2:
      misc_output_ = value;
      break;
    case 0x3C7:
      dac_read_ = static_cast<uint16_t>(value * 3);
      dac_state_ = 3;
      break;
    case 0x3C8:
      dac_write_ = static_cast<uint16_t>(value * 3);
      dac_state_ = 0;
      break;
    case 0x3C9:
      // The index moves on by itself after every third byte.
      dac_[dac_write_ % 768] = value & 0x3F;
      dac_write_ = static_cast<uint16_t>((dac_write_ + 1) % 768);
      break;
    case 0x3D4:
      crtc_index_ = value & 0x1F;
      break;
    case 0x3D5:
      crtc_[crtc_index_ & 0x1F] = value;
      break;
    default:
      break;
  }
}

void Vga::LoadDac(const uint8_t* rgb6, int first, int count) {
  for (int i = 0; i < count * 3; ++i) dac_[(first * 3 + i) % 768] = rgb6[i] & 0x3F;
}

uint32_t Vga::DacRgb(uint8_t index) const {
  const uint8_t* e = &dac_[index * 3];
  return (uint32_t{Expand6To8(e[0])} << 16) | (uint32_t{Expand6To8(e[1])} << 8) | Expand6To8(e[2]);
}

Vga::PictureKey Vga::CurrentPictureKey() const {
  PictureKey key;
  key.mode = mode_;
  key.monitor_lines = MonitorLines(misc_output_);
  std::copy(crtc_.begin() + 0x0A, crtc_.begin() + 0x10, key.crtc.begin());
  key.attribute_palette = attribute_palette_;
  if (mode_ == Mode::kText80x25) {
    // The phases as ScanOutText uses them, where they show.
    if (seen_blinking_cells_) key.character_blink_on = ((frame_counter_ / 16) & 1) == 0;
    const uint16_t start = static_cast<uint16_t>((crtc_[0x0C] << 8) | crtc_[0x0D]);
    const uint16_t cursor_at = static_cast<uint16_t>((crtc_[0x0E] << 8) | crtc_[0x0F]);
    const uint8_t cursor_start = crtc_[0x0A] & 0x1F, cursor_end = crtc_[0x0B] & 0x1F;
    const bool on_page = (crtc_[0x0A] & 0x20) == 0 && cursor_start <= cursor_end &&
                         cursor_start < kCellHeight &&
                         static_cast<uint16_t>(cursor_at - start) < kTextCells;
    key.cursor_lit = on_page && ((frame_counter_ / 8) & 1) == 0;
  }
  return key;
}

void Vga::PutState(const Vga& kept) {
  const uint64_t newest = std::max(generation_, kept.generation_);
  *this = kept;
  generation_ = newest + 1;
}

uint64_t Vga::PictureGeneration() {
  bool changed = generation_ == 0;
  // Display memory: the bytes the picture is read from, in the order it reads them.
  struct Run {
    uint32_t from;
    uint32_t bytes;
  };
  Run runs[2] = {{kGraphicsBase, kGraphicsBytes}, {0, 0}};
  if (mode_ == Mode::kText80x25) {
    const uint32_t first = ((crtc_[0x0C] << 8) | crtc_[0x0D]) % kTextWrapCells;
    const uint32_t cells = std::min(kTextCells, kTextWrapCells - first);
    runs[0] = {kTextBase + first * 2, cells * 2};
    runs[1] = {kTextBase, (kTextCells - cells) * 2};
  }
  const size_t total = runs[0].bytes + runs[1].bytes;
  bool memory_changed = false;
  if (seen_memory_.size() != total) {
    seen_memory_.assign(total, 0);
    memory_changed = true;
  }
  uint8_t* seen = seen_memory_.data();
  for (const Run& run : runs) {
    if (run.bytes == 0) continue;
    if (memory_changed || std::memcmp(seen, memory_ + run.from, run.bytes) != 0) {
      std::memcpy(seen, memory_ + run.from, run.bytes);
      memory_changed = true;
    }
    seen += run.bytes;
  }
  if (memory_changed) {
    changed = true;
    seen_blinking_cells_ = false;
    if (mode_ == Mode::kText80x25) {
      for (size_t i = 1; i < total; i += 2) seen_blinking_cells_ |= (seen_memory_[i] & 0x80) != 0;
    }
  }
  if (dac_ != seen_dac_) {
    seen_dac_ = dac_;
    changed = true;
  }
  const PictureKey key = CurrentPictureKey();
  if (!(key == seen_key_)) {
    seen_key_ = key;
    changed = true;
  }
  if (changed) generation_ = ++g_last_generation;
  return generation_;
}

bool Vga::ScanOutIfChanged(Frame* frame) {
  const uint64_t generation = PictureGeneration();
  if (frame->generation == generation) {
    frame->number = frame_counter_;
    return false;
  }
  ScanOut(frame);
  frame->generation = generation;
  return true;
}

void Vga::ScanOut(Frame* frame) const {
  frame->number = frame_counter_;
  frame->generation = 0;
  frame->picture_lines = 400;
  frame->monitor_lines = MonitorLines(misc_output_);
  if (mode_ == Mode::kText80x25) {
    ScanOutText(frame);
  } else {
    ScanOutGraphics(frame);
  }
}

void Vga::ScanOutGraphics(Frame* frame) const {
  frame->text_mode = false;
  frame->width = 320;
  frame->height = 200;
  frame->rgb.resize(320 * 200);
  std::array<uint32_t, 256> colours;
  for (int i = 0; i < 256; ++i) colours[i] = DacRgb(static_cast<uint8_t>(i));
  const uint8_t* pixels = memory_ + kGraphicsBase;
  for (int i = 0; i < 320 * 200; ++i) frame->rgb[i] = colours[pixels[i]];
}

void Vga::ScanOutText(Frame* frame) const {
  frame->text_mode = true;
  frame->width = kColumns * kCellWidth;
  frame->height = kRows * kCellHeight;
  frame->rgb.resize(size_t{frame->width} * frame->height);
  std::array<uint32_t, 16> colours;
  for (int i = 0; i < 16; ++i) colours[i] = DacRgb(attribute_palette_[i]);

  const uint16_t start = static_cast<uint16_t>((crtc_[0x0C] << 8) | crtc_[0x0D]);
  const uint16_t cursor_at = static_cast<uint16_t>((crtc_[0x0E] << 8) | crtc_[0x0F]);
  // The character blink toggles every 16 frames and the cursor every 8.
  const bool blink_on = ((frame_counter_ / 16) & 1) == 0;
  const bool cursor_phase = ((frame_counter_ / 8) & 1) == 0;
  const uint8_t cursor_start = crtc_[0x0A] & 0x1F, cursor_end = crtc_[0x0B] & 0x1F;
  const bool cursor_enabled = (crtc_[0x0A] & 0x20) == 0 && cursor_start <= cursor_end;

  for (int row = 0; row < kRows; ++row) {
    for (int col = 0; col < kColumns; ++col) {
      const uint16_t cell_index = static_cast<uint16_t>(start + row * kColumns + col);
      const uint32_t addr = kTextBase + (uint32_t{cell_index} * 2) % 0x8000;
      const uint8_t ch = memory_[addr];
      const uint8_t attr = memory_[addr + 1];
      const uint32_t bg = colours[(attr >> 4) & 0x07];
      uint32_t fg = colours[attr & 0x0F];
      if ((attr & 0x80) && !blink_on) fg = bg;
      const bool line_graphics = ch >= 0xC0 && ch <= 0xDF;
      const bool cursor_here = cursor_enabled && cursor_phase && cell_index == cursor_at;
      for (int y = 0; y < kCellHeight; ++y) {
        uint8_t bits = kVgaFont8x16[ch][y];
        if (cursor_here && y >= cursor_start && y <= cursor_end) bits = 0xFF;
        uint32_t* out =
            &frame->rgb[size_t(row * kCellHeight + y) * frame->width + col * kCellWidth];
        for (int x = 0; x < 8; ++x) out[x] = (bits & (0x80 >> x)) ? fg : bg;
        // The ninth dot repeats the eighth for the line-drawing characters, so they join.
        const bool ninth = (line_graphics && (bits & 0x01)) ||
                           (cursor_here && y >= cursor_start && y <= cursor_end);
        out[8] = ninth ? fg : bg;
      }
    }
  }
}

}  // namespace pc
