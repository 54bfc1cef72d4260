#include "host/monitor.h"

#include <algorithm>
#include <cstdio>

namespace host {

Rect PictureOnMonitor(const pc::Frame& frame, int screen_w, int screen_h) {
  const int monitor = frame.monitor_lines ? frame.monitor_lines : frame.picture_lines;
  int height = screen_h;
  if (monitor > 0 && frame.picture_lines < monitor) {
    height = static_cast<int>((int64_t{screen_h} * frame.picture_lines + monitor / 2) / monitor);
  }
  return Rect{0, (screen_h - height) / 2, screen_w, height};
}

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

std::vector<Tap> AxisTaps(int source, int target) {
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
    const int b = std::min(a + 1, repeated - 1);
    taps[i] = Tap{a / whole, b / whole, static_cast<int>(pos & 255)};
  }
  return taps;
}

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

}  // namespace host
