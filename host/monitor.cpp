/*
 * Turns the VGA's picture into screen pixels. The free functions work out rectangles and do a
 * complete scaling in one call, keeping nothing between calls. MonitorPainter instead keeps its
 * screen, the last frame and the tables for the current layout, so that Paint can compare source
 * rows and redraw only the screen rows that depend on a changed one. Paint hands a per-row dirty
 * list to PaintSharp or PaintCrt, and both report the rows they wrote through AddChanged. Reset
 * has to come before the first Paint, since a painter without a size draws nothing.
 */
#include "host/monitor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace host {

// A frame without monitor_lines counts as filling the monitor. Otherwise the height is scaled by
// picture to monitor lines, rounded to nearest: 400 of 480 lines on a 960-line screen give (960 *
// 400 + 240) / 480 = 800 lines, starting at y = 80. The width is the screen's in either case.
Rect PictureOnMonitor(const pc::Frame& frame, int screen_w, int screen_h) {
  const int monitor = frame.monitor_lines ? frame.monitor_lines : frame.picture_lines;
  int height = screen_h;
  if (monitor > 0 && frame.picture_lines < monitor) {
    height = static_cast<int>((int64_t{screen_h} * frame.picture_lines + monitor / 2) / monitor);
  }
  return Rect{0, (screen_h - height) / 2, screen_w, height};
}

// Tries the full width first and falls back to the full height when the result is too tall. For
// 4:3 in 1920 x 1080 the full width would need 1440 lines, so the height becomes 1080, the width
// 1440 and x 240. Both aspect numbers are divisors and must not be zero.
Rect FitAspect(int area_w, int area_h, int aspect_w, int aspect_h) {
  int width = area_w;
  int height = static_cast<int>((int64_t{area_w} * aspect_h + aspect_w / 2) / aspect_w);
  if (height > area_h) {
    height = area_h;
    width = static_cast<int>((int64_t{area_h} * aspect_w + aspect_h / 2) / aspect_h);
  }
  return Rect{(area_w - width) / 2, (area_h - height) / 2, width, height};
}

bool ParseSize(const std::string& text, int* width, int* height) {
  int w = 0, h = 0;
  char tail = 0;
  // The %c catches anything after the second number: "640x480" converts two items, "640x480p"
  // three, and is refused. On failure the outputs are left untouched.
  if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &tail) != 2) return false;
  if (w < 16 || h < 16 || w > 8192 || h > 8192) return false;
  *width = w;
  *height = h;
  return true;
}

namespace {

// One axis of the two-step scale: for each output position, the two source positions and
// the weight (0..256) of the second.
struct Tap {
  int first = 0;
  int second = 0;
  int weight = 0;
};

// Maps output positions to source positions through a picture whose pixels are each repeated
// `whole` times. With source 320 and target 1440, whole is 4 and repeated 1280; output 4 has its
// centre at 896/256, so a is 3, b is 4, and the tap blends source 0 and source 1 with weight 128.
// Where a and b fall in the same source pixel, the weight has no effect. `source` must not be
// zero.
std::vector<Tap> AxisTaps(int source, int target) {
  // At least 1, so that a target smaller than the source interpolates between neighbouring source
  // pixels instead of dividing by zero below.
  const int whole = std::max(1, target / source);
  const int repeated = source * whole;  // the nearest-neighbour step
  std::vector<Tap> taps(target);
  for (int i = 0; i < target; ++i) {
    if (repeated == target) {
      taps[i] = Tap{i / whole, i / whole, 0};
      continue;
    }
    // Centre of output pixel i in the repeated picture's coordinates, in 1/256 steps.
    const int64_t pos =
        std::clamp<int64_t>(((2 * int64_t{i} + 1) * repeated * 256) / (2 * int64_t{target}) - 128,
                            0, int64_t{repeated - 1} * 256);
    const int a = static_cast<int>(pos >> 8);
    // At the last repeated pixel there is no next one, so it is paired with itself.
    const int b = std::min(a + 1, repeated - 1);
    taps[i] = Tap{a / whole, b / whole, static_cast<int>(pos & 255)};
  }
  return taps;
}

// Mixes the three colour bytes separately, rounding to nearest; the top byte of a mixed pixel is
// 0. Weight 0 gives exactly p, which is what keeps whole-number scales free of any blending.
uint32_t Blend(uint32_t p, uint32_t q, int weight) {
  if (weight == 0 || p == q) return p;
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int a = (p >> shift) & 255, b = (q >> shift) & 255;
    out |= static_cast<uint32_t>((a * (256 - weight) + b * weight + 128) >> 8) << shift;
  }
  return out;
}

}  // namespace

// Scales across before down, so the horizontal work is done once for each source row and not for
// each output row. A 320 x 200 frame covering 400 of 480 lines on a 1280 x 960 screen lands in
// 1280 x 800 at y = 80, four times each way, so all its taps have weight 0. An empty frame leaves
// the screen black.
void ScaleToMonitor(const pc::Frame& frame, int screen_w, int screen_h,
                    std::vector<uint32_t>* out) {
  out->assign(size_t(screen_w) * screen_h, 0);
  if (frame.width == 0 || frame.height == 0) return;
  const Rect r = PictureOnMonitor(frame, screen_w, screen_h);
  const std::vector<Tap> xs = AxisTaps(frame.width, r.width);
  const std::vector<Tap> ys = AxisTaps(frame.height, r.height);
  // Every source row once across, then the rows down.
  std::vector<uint32_t> across(size_t(frame.height) * r.width);
  for (int sy = 0; sy < frame.height; ++sy) {
    const uint32_t* s = &frame.rgb[size_t(sy) * frame.width];
    uint32_t* d = &across[size_t(sy) * r.width];
    for (int x = 0; x < r.width; ++x) d[x] = Blend(s[xs[x].first], s[xs[x].second], xs[x].weight);
  }
  for (int y = 0; y < r.height; ++y) {
    const uint32_t* top = &across[size_t(ys[y].first) * r.width];
    const uint32_t* bottom = &across[size_t(ys[y].second) * r.width];
    uint32_t* d = &(*out)[size_t(r.y + y) * screen_w + r.x];
    if (ys[y].weight == 0) {
      std::copy(top, top + r.width, d);
      continue;
    }
    for (int x = 0; x < r.width; ++x) d[x] = Blend(top[x], bottom[x], ys[y].weight);
  }
}

// The vertical scale follows from the scan lines: 200 rows shown on 400 lines get 2 * 400 / 200 =
// 4. The horizontal one is searched among even numbers. For 320 columns and 480 monitor lines the
// ideal width is 1280, so 4 (1280) beats 2 (640), and 6 (1920) no longer fits.
Rect AutoRecordRect(const pc::Frame& frame) {
  if (frame.width == 0 || frame.height == 0) return Rect{};
  // Lines of the video for each of a 480-line monitor's scan lines.
  constexpr int kLinesPerScanLine = kAutoRecordHeight / 480;
  const int picture = frame.picture_lines ? frame.picture_lines : frame.height;
  const int monitor = frame.monitor_lines ? frame.monitor_lines : picture;
  const int ky = std::max(1, kLinesPerScanLine * picture / frame.height);
  // The width the picture would take on the 4:3 face; the even whole scale nearest to it, by
  // ratio, that fits the frame.
  const double ideal = double(monitor * kLinesPerScanLine) * 4 / 3;
  int kx = 2;
  for (int k = 4; k * frame.width <= kAutoRecordWidth; k += 2) {
    if (std::fabs(std::log(k * frame.width / ideal)) <
        std::fabs(std::log(kx * frame.width / ideal)))
      kx = k;
  }
  // The search starts at 2 without testing that it fits, so a frame wider than 720 is held to the
  // video's width here.
  const int w = std::min(kAutoRecordWidth, kx * frame.width);
  const int h = std::min(kAutoRecordHeight, ky * frame.height);
  // Halving, then dividing and multiplying by 2, rounds the offsets down to even numbers: 1280 x
  // 800 lands at 80, 140.
  return Rect{(kAutoRecordWidth - w) / 2 / 2 * 2, (kAutoRecordHeight - h) / 2 / 2 * 2, w, h};
}

// Negative sizes become 0, for which Paint does nothing. Dropping the last frame also forces the
// next Paint to rebuild its tables, which depend on the size and the look.
void MonitorPainter::Reset(int width, int height, Look look) {
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  look_ = look;
  pixels_.assign(size_t(width_) * height_, 0);
  changed_.clear();
  have_last_ = false;
}

// Relies on rows arriving in ascending order, since only the last span can grow: rows 10, 11 and
// 13 give [10, 12) and [13, 14).
void MonitorPainter::AddChanged(int y) {
  if (!changed_.empty() && changed_.back().end == y) {
    changed_.back().end = y + 1;
  } else {
    changed_.push_back(Span{y, y + 1});
  }
}

bool MonitorPainter::Paint(const pc::Frame& frame, const Rect& where) {
  changed_.clear();
  if (frame.width == 0 || frame.height == 0 || width_ == 0 || height_ == 0) return false;
  // The part of the rectangle on the screen; a picture larger than the screen is cut.
  Rect r = where;
  r.width = std::min(r.width, width_ - std::max(0, r.x));
  r.height = std::min(r.height, height_ - std::max(0, r.y));
  r.x = std::max(0, r.x);
  r.y = std::max(0, r.y);
  if (r.width <= 0 || r.height <= 0) return false;

  // The tables stay valid only while all of these hold. monitor_lines is not compared because it
  // has no part in the drawing; the caller's rectangle carries its effect.
  const bool same_layout = have_last_ && r == rect_ && frame.width == last_.width &&
                           frame.height == last_.height &&
                           frame.picture_lines == last_.picture_lines;
  // Rows start out dirty, so a new layout, which skips the comparison, is drawn in full.
  std::vector<uint8_t> dirty(frame.height, 1);
  if (same_layout) {
    bool any = false;
    for (int y = 0; y < frame.height; ++y) {
      const size_t at = size_t(y) * frame.width;
      dirty[y] = std::memcmp(&frame.rgb[at], &last_.rgb[at], frame.width * 4) != 0;
      any = any || dirty[y];
    }
    if (!any) return false;
  } else {
    // A new layout: black all round, and the tables for the new rectangle.
    std::fill(pixels_.begin(), pixels_.end(), 0);
    rect_ = r;
    source_x_.resize(r.width);
    for (int x = 0; x < r.width; ++x) source_x_[x] = int(int64_t{x} * frame.width / r.width);
    if (look_ == Look::kCrt) {
      // The beam's profile across a scan line: bright at its centre, a third as bright at the
      // gap, where the neighbouring line's light joins it.
      const int lines = frame.picture_lines ? frame.picture_lines : frame.height;
      // Light at a distance measured in scan lines: 1 at the centre and about 0.29 half a line
      // away.
      auto beam = [](double distance) { return std::exp(-(distance * distance) / 0.2); };
      blends_.resize(r.height);
      for (int y = 0; y < r.height; ++y) {
        const double u = (y + 0.5) * lines / r.height;
        const int line = std::min(lines - 1, int(u));
        const double d = u - line - 0.5;
        const int neighbour = std::clamp(line + (d >= 0 ? 1 : -1), 0, lines - 1);
        double a = beam(std::fabs(d)), b = beam(1 - std::fabs(d));
        // On a line's centre the sum is slightly above 1 (1 + 0.007). Scaling it back keeps two
        // bright rows from overflowing a colour byte.
        if (a + b > 1) {
          a /= a + b;
          b = 1 - a;
        }
        RowBlend& blend = blends_[y];
        blend.first = line * frame.height / lines;
        blend.second = neighbour * frame.height / lines;
        blend.first_weight = int(std::lround(a * 256));
        blend.second_weight = int(std::lround(b * 256));
        // Two scan lines of a doubled row, or the picture's edge, name the same source row twice.
        // Merging the weights, 187 + 15 = 202, lets PaintCrt take its shorter path with the same
        // light.
        if (blend.second == blend.first) {
          blend.first_weight = std::min(256, blend.first_weight + blend.second_weight);
          blend.second_weight = 0;
        }
      }
      // Holds its rows from one Paint to the next: PaintCrt refreshes the dirty ones and reads the
      // others as they were left.
      glow_.assign(size_t(frame.height) * r.width, 0);
    }
  }
  if (look_ == Look::kCrt) {
    PaintCrt(frame, dirty);
  } else {
    PaintSharp(frame, dirty);
  }
  last_.width = frame.width;
  last_.height = frame.height;
  last_.picture_lines = frame.picture_lines;
  last_.monitor_lines = frame.monitor_lines;
  last_.rgb.assign(frame.rgb.begin(), frame.rgb.end());
  have_last_ = true;
  if (!same_layout) {
    // Everything, the black bands included.
    changed_.assign(1, Span{0, height_});
  }
  return true;
}

// Samples a source row once and copies the screen row above for its repeats, so at four times the
// height three rows in four are plain copies. The copy is valid because equal source rows are
// adjacent and the first of them was written in this same call; starting at -1 means the top row
// never looks above itself.
void MonitorPainter::PaintSharp(const pc::Frame& frame, const std::vector<uint8_t>& dirty) {
  const Rect& r = rect_;
  int previous_source = -1;
  for (int y = 0; y < r.height; ++y) {
    const int sy = int(int64_t{y} * frame.height / r.height);
    if (!dirty[sy]) continue;
    uint32_t* d = &pixels_[size_t(r.y + y) * width_ + r.x];
    if (sy == previous_source) {
      std::memcpy(d, d - width_, size_t(r.width) * 4);
    } else {
      const uint32_t* s = &frame.rgb[size_t(sy) * frame.width];
      for (int x = 0; x < r.width; ++x) d[x] = s[source_x_[x]];
      previous_source = sy;
    }
    AddChanged(r.y + y);
  }
}

namespace {

// One channel of a pixel, brightened by `gain` / 256 and kept in range.
inline uint32_t Gained(uint32_t value, int gain) {
  return std::min<uint32_t>(255, (value * gain) >> 8);
}

}  // namespace

// Works in two passes: dirty source rows are softened and stretched into glow_, then screen rows
// are mixed from glow_ with the weights in blends_. Paint must have built both for the current
// rectangle.
void MonitorPainter::PaintCrt(const pc::Frame& frame, const std::vector<uint8_t>& dirty) {
  const Rect& r = rect_;
  // Across: each changed source row, with a little of its neighbours' light (the phosphor's
  // glow), brightened for the dark gaps between the lines, resampled linearly to the width.
  constexpr int kGain = 320;  // 1.25
  std::vector<uint32_t> soft(frame.width);
  for (int sy = 0; sy < frame.height; ++sy) {
    if (!dirty[sy]) continue;
    const uint32_t* s = &frame.rgb[size_t(sy) * frame.width];
    for (int x = 0; x < frame.width; ++x) {
      const uint32_t left = s[std::max(0, x - 1)], mid = s[x],
                     right = s[std::min(frame.width - 1, x + 1)];
      uint32_t out = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        // The weights 6, 1 and 1 add up to 8, hence the shift by 3. A lone 255 between blacks
        // becomes 191, then 238 after the gain, and each neighbour gets 31, then 38. At the edges
        // a pixel stands in for its missing neighbour.
        const uint32_t c =
            ((mid >> shift & 255) * 6 + (left >> shift & 255) + (right >> shift & 255)) >> 3;
        out |= Gained(c, kGain) << shift;
      }
      soft[x] = out;
    }
    uint32_t* g = &glow_[size_t(sy) * r.width];
    for (int x = 0; x < r.width; ++x) {
      // Centre of the column in source columns, in 1/256 steps.
      const int64_t pos = std::clamp<int64_t>(
          ((2 * int64_t{x} + 1) * frame.width * 256) / (2 * int64_t{r.width}) - 128, 0,
          int64_t{frame.width - 1} * 256);
      const int a = int(pos >> 8), b = std::min(a + 1, frame.width - 1);
      const uint32_t t = uint32_t(pos & 255), p = soft[a], q = soft[b];
      // Red and blue are mixed in one multiplication. The weights add up to 256, so blue reaches
      // at most 255 * 256, which stays below bit 16 and cannot spill into red.
      const uint32_t rb = (((p & 0xFF00FF) * (256 - t) + (q & 0xFF00FF) * t) >> 8) & 0xFF00FF;
      const uint32_t gg = (((p & 0xFF00) * (256 - t) + (q & 0xFF00) * t) >> 8) & 0xFF00;
      g[x] = rb | gg;
    }
  }
  // Down: each screen row is the beam's light from its own scan line and the nearest other.
  for (int y = 0; y < r.height; ++y) {
    const RowBlend& blend = blends_[y];
    // A row must be redrawn when either source row it takes light from has changed, even if its
    // own line has not. A neighbour of weight 0 does not count.
    if (!dirty[blend.first] && !(blend.second_weight && dirty[blend.second])) continue;
    uint32_t* d = &pixels_[size_t(r.y + y) * width_ + r.x];
    const uint32_t* a = &glow_[size_t(blend.first) * r.width];
    const uint32_t wa = uint32_t(blend.first_weight), wb = uint32_t(blend.second_weight);
    if (wb == 0) {
      for (int x = 0; x < r.width; ++x) {
        const uint32_t p = a[x];
        d[x] = ((((p & 0xFF00FF) * wa) >> 8) & 0xFF00FF) | ((((p & 0xFF00) * wa) >> 8) & 0xFF00);
      }
    } else {
      const uint32_t* b = &glow_[size_t(blend.second) * r.width];
      for (int x = 0; x < r.width; ++x) {
        const uint32_t p = a[x], q = b[x];
        d[x] = ((((p & 0xFF00FF) * wa + (q & 0xFF00FF) * wb) >> 8) & 0xFF00FF) |
               ((((p & 0xFF00) * wa + (q & 0xFF00) * wb) >> 8) & 0xFF00);
      }
    }
    AddChanged(r.y + y);
  }
}

}  // namespace host
