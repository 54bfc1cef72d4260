// Where the VGA's picture lands on the monitor's screen.
//
// A VGA monitor picks its vertical size from the sync polarity of the misc output register:
// with the 400-line polarity the 400 scan lines of text mode or of doubled mode 13h fill the
// 4:3 screen; with the 480-line polarity the same 400 lines take 400/480 of the height,
// centred with black above and below, so mode 13h pixels come out square.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/pc.h"

namespace host {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

// The picture's rectangle inside a screen of `screen_w` x `screen_h` that stands for the
// monitor's whole 4:3 face.
Rect PictureOnMonitor(const pc::Frame& frame, int screen_w, int screen_h);

// The largest rectangle of aspect `aspect_w`:`aspect_h` centred in `area_w` x `area_h`.
Rect FitAspect(int area_w, int area_h, int aspect_w, int aspect_h);

// Parses "WxH" with both at least 16 and at most 8192.
bool ParseSize(const std::string& text, int* width, int* height);

// Scales the frame's picture into a `screen_w` x `screen_h` picture of the monitor (black
// bands included): first by whole numbers with nearest neighbour, as the monitor repeats
// pixels and lines, then linearly to the exact size when the whole-number scale falls short.
// With a screen that is a whole multiple of the picture the second step does nothing, and
// every output pixel is a copy of one source pixel.
void ScaleToMonitor(const pc::Frame& frame, int screen_w, int screen_h, std::vector<uint32_t>* out);

// --record-size auto: a 1440 x 1080 video. Every scan line of a 480-line monitor takes two
// lines of the video (the 4:3 face is 1280 x 960), and each picture is scaled by whole, even
// numbers: text mode's 720 x 400 by 2 x 2 to 1440 x 800, the show's 320 x 200 by 4 x 4 to
// 1280 x 800 (square pixels, as on the monitor). Each is centred in the frame.
constexpr int kAutoRecordWidth = 1440;
constexpr int kAutoRecordHeight = 1080;
Rect AutoRecordRect(const pc::Frame& frame);

// How a picture is drawn onto a screen: sharp pixels (nearest neighbour), or the look of a
// VGA monitor: its 400 scan lines with dark gaps between them and a soft horizontal glow.
enum class Look { kSharp, kCrt };

// Draws frames onto a screen buffer of 0x00RRGGBB pixels that it keeps, repainting only the
// rows that changed since the frame before; the rest of the screen is black.
class MonitorPainter {
 public:
  // Rows of the screen that the last Paint changed: [first, end) spans, in order.
  struct Span {
    int first = 0;
    int end = 0;
  };

  // Makes the screen `width` x `height`, all black, and forgets the last frame.
  void Reset(int width, int height, Look look);
  // Draws `frame` into `where` on the screen (with kSharp, exact copies of source pixels when
  // the rectangle is a whole multiple of the picture). Returns false when nothing changed.
  bool Paint(const pc::Frame& frame, const Rect& where);

  const std::vector<uint32_t>& pixels() const { return pixels_; }
  const std::vector<Span>& changed() const { return changed_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  void PaintSharp(const pc::Frame& frame, const std::vector<uint8_t>& dirty);
  void PaintCrt(const pc::Frame& frame, const std::vector<uint8_t>& dirty);
  void AddChanged(int y);

  int width_ = 0;
  int height_ = 0;
  Look look_ = Look::kSharp;
  std::vector<uint32_t> pixels_;
  std::vector<Span> changed_;

  // The last frame painted, and the layout it was painted with.
  bool have_last_ = false;
  pc::Frame last_;
  Rect rect_;
  std::vector<int> source_x_;  // sharp: the source column of each column of rect_
  // crt: the source rows that blend into each row of rect_, and their weights (0..256).
  struct RowBlend {
    int first = 0;
    int second = 0;
    int first_weight = 0;
    int second_weight = 0;
  };
  std::vector<RowBlend> blends_;
  std::vector<uint32_t> glow_;  // crt: every source row resampled across to rect_.width
};

}  // namespace host
