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

#include "pc/chips/vga.h"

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

}  // namespace host
