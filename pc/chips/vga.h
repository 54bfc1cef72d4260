// The VGA: the registers the intro and the BIOS use, the retrace timing and the scan-out.
//
//   port   register
//   3C2h   miscellaneous output, write  (bits 7,6 sync polarity: 01 = 400 lines, 11 = 480)
//   3CCh   miscellaneous output, read
//   3C7h   DAC read index       3C8h DAC write index       3C9h DAC data (6 bits, R G B)
//   3D4h   CRTC index           3D5h CRTC data: 0Ah cursor start (bit 5 off), 0Bh cursor end,
//                                0Ch/0Dh start address, 0Eh/0Fh cursor location
//   3DAh   input status 1: bit 3 vertical retrace, bit 0 display disabled
//
// Timing: 449 lines a frame; 70.086 Hz in mode 13h (35043/500 frames a second) and 70.087 Hz
// in text mode; the vertical retrace lasts 2 lines. Display memory is the machine's own RAM at
// A0000h (mode 13h, one byte a pixel) and B8000h (text, character and attribute).
//
// Not implemented: planar modes, the sequencer and graphics controller, attribute controller
// writes (its defaults are used), split screen, smooth scrolling.
//
// The picture's generation: PictureGeneration moves whenever the picture that ScanOut would
// give has changed since it was last asked. It compares what the picture is made of (the
// displayed bytes of display memory, the DAC, the attribute palette, the mode, the sync
// polarity, the CRTC's start address and cursor registers, and the blink phases while
// something on the page blinks) with what it saw last time, so every path into display
// memory counts: the program's pokes, copies and direct pointers, the BIOS, DOS, snapshots.
// A host that keeps the frame it scanned out asks it before the next scan-out and skips the
// scan-out, and what follows, when the picture is the same.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pc/types.h"

namespace pc {

// One scanned-out picture and the monitor geometry it is shown with.
struct Frame {
  uint64_t number = 0;  // retraces since the program started
  Nanoseconds time_ns = 0;
  bool text_mode = true;
  uint16_t width = 0;            // 720 in text mode, 320 in mode 13h
  uint16_t height = 0;           // 400 in text mode, 200 in mode 13h
  uint16_t picture_lines = 400;  // scan lines the picture takes
  uint16_t monitor_lines = 400;  // vertical size the monitor chose from the sync polarity
  std::vector<uint32_t> rgb;     // 0x00RRGGBB, row-major
  // The VGA's picture generation this picture shows (ScanOutIfChanged); 0 when not known.
  uint64_t generation = 0;
};

class Vga {
 public:
  enum class Mode : uint8_t { kText80x25, kGraphics320x200 };

  // Frame periods in ns, as exact rationals: numerator / denominator.
  static constexpr uint64_t kGraphicsPeriodNum = 500ull * kNsPerSecond, kGraphicsPeriodDen = 35043;
  static constexpr uint64_t kTextPeriodNum = 1000ull * kNsPerSecond, kTextPeriodDen = 70087;
  static constexpr uint32_t kLinesPerFrame = 449;
  static constexpr uint32_t kRetraceLines = 2;

  void Reset(const uint8_t* memory);
  // Takes a kept copy's registers, timing and what its picture was made of, but with a picture
  // generation that was never handed out: a host's frame from before the copy was put back
  // must not pass for the picture after it, which may differ.
  void PutState(const Vga& kept);

  // Port access.
  uint8_t Read(uint16_t port, Nanoseconds now);
  void Write(uint16_t port, uint8_t value);

  // Timing. Retrace n starts at epoch + n * period.
  Nanoseconds RetraceStartTime(uint64_t n) const;
  Nanoseconds RetraceDuration() const;
  bool InRetrace(Nanoseconds now) const {
    return now >= retrace_start_ns_ && now < retrace_end_ns_;
  }
  // Called by the machine at each retrace start; returns the time of the next one.
  void OnRetraceStart(Nanoseconds now);
  Nanoseconds next_retrace_ns() const { return next_retrace_ns_; }
  Nanoseconds retrace_end_ns() const { return retrace_end_ns_; }

  // Mode switch by the BIOS: new timing from the next frame on.
  void SetMode(Mode mode, Nanoseconds now);
  Mode mode() const { return mode_; }

  // The picture as it stands now (its generation left unknown).
  void ScanOut(Frame* frame) const;
  // A number that moves whenever the picture has changed since the last call. Generations are
  // unique in the process: two VGAs never hand out the same one.
  uint64_t PictureGeneration();
  // Scans out into `frame` unless it holds the current picture already (the frame's number
  // moves on either way); true when it scanned out.
  bool ScanOutIfChanged(Frame* frame);

  // Register state, for the BIOS and for snapshots.
  uint8_t misc_output() const { return misc_output_; }
  void set_misc_output(uint8_t v) { misc_output_ = v; }
  uint8_t crtc(uint8_t index) const { return crtc_[index & 0x1F]; }
  void set_crtc(uint8_t index, uint8_t value) { crtc_[index & 0x1F] = value; }
  const std::array<uint8_t, 768>& dac() const { return dac_; }
  void LoadDac(const uint8_t* rgb6, int first, int count);
  uint64_t frames_scanned() const { return frame_counter_; }
  void set_frame_counter(uint64_t n) { frame_counter_ = n; }

  // Monitor lines from the polarity pair in bits 7 and 6.
  static uint16_t MonitorLines(uint8_t misc_output);

 private:
  uint64_t PeriodNum() const {
    return mode_ == Mode::kText80x25 ? kTextPeriodNum : kGraphicsPeriodNum;
  }
  uint64_t PeriodDen() const {
    return mode_ == Mode::kText80x25 ? kTextPeriodDen : kGraphicsPeriodDen;
  }
  void ScanOutText(Frame* frame) const;
  void ScanOutGraphics(Frame* frame) const;
  uint32_t DacRgb(uint8_t index) const;

  // What the picture is made of besides display memory and the DAC.
  struct PictureKey {
    Mode mode = Mode::kText80x25;
    uint16_t monitor_lines = 0;
    std::array<uint8_t, 6> crtc{};  // 0Ah..0Fh: the cursor's shape, the start address, the cursor
    std::array<uint8_t, 16> attribute_palette{};
    bool character_blink_on = true;  // the blink phase, while a cell on the page blinks
    bool cursor_lit = false;         // the cursor's phase, while it is on the page
    bool operator==(const PictureKey&) const = default;
  };
  PictureKey CurrentPictureKey() const;

  const uint8_t* memory_ = nullptr;
  Mode mode_ = Mode::kText80x25;
  uint8_t misc_output_ = 0x67;
  std::array<uint8_t, 32> crtc_{};
  uint8_t crtc_index_ = 0;
  std::array<uint8_t, 768> dac_{};
  uint16_t dac_write_ = 0;  // entry * 3 + component
  uint16_t dac_read_ = 0;
  uint8_t dac_state_ = 0;  // 3C7h reads back 0 after a write index, 3 after a read index
  std::array<uint8_t, 16> attribute_palette_{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                             0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
  // Timing: frames are counted from the epoch of the current timing.
  Nanoseconds epoch_ns_ = 0;
  uint64_t frames_since_epoch_ = 0;
  Nanoseconds retrace_start_ns_ = 0;
  Nanoseconds retrace_end_ns_ = 0;
  Nanoseconds next_retrace_ns_ = 0;
  uint64_t frame_counter_ = 0;  // picture number of the last retrace start
  // The picture's generation and what it was made of when it was last asked.
  uint64_t generation_ = 0;
  PictureKey seen_key_;
  std::array<uint8_t, 768> seen_dac_{};
  std::vector<uint8_t> seen_memory_;  // the displayed bytes: 4,000 of text, or 64,000 pixels
  bool seen_blinking_cells_ = false;  // a displayed cell has the blink bit (text mode)
};

}  // namespace pc
