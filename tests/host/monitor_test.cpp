// The picture on the monitor's 4:3 face, and the recorder's scaling onto it.
#include <gtest/gtest.h>

#include "host/monitor.h"

namespace {

pc::Frame MakeFrame(int width, int height, uint16_t monitor_lines) {
  pc::Frame f;
  f.width = static_cast<uint16_t>(width);
  f.height = static_cast<uint16_t>(height);
  f.text_mode = width == 720;
  f.picture_lines = 400;
  f.monitor_lines = monitor_lines;
  f.rgb.resize(size_t(width) * height);
  // Every pixel different, so that a wrong source pixel shows.
  for (size_t i = 0; i < f.rgb.size(); ++i)
    f.rgb[i] = static_cast<uint32_t>((i * 2654435761u) & 0xFFFFFF);
  return f;
}

struct GeometryCase {
  const char* name;
  int width, height;
  uint16_t monitor_lines;
  int screen_w, screen_h;
  host::Rect picture;
};

const GeometryCase kGeometry[] = {
    {"text fills the screen", 720, 400, 400, 1440, 1080, {0, 0, 1440, 1080}},
    {"mode 13h with 0x63 fills it", 320, 200, 400, 1440, 1080, {0, 0, 1440, 1080}},
    {"mode 13h with 0xE3 takes 400/480, centred", 320, 200, 480, 1440, 1080, {0, 90, 1440, 900}},
    {"the window's 400-line screen with 0xE3", 320, 200, 480, 533, 400, {0, 33, 533, 333}},
    {"a 350-line monitor crops nothing", 720, 400, 350, 640, 480, {0, 0, 640, 480}},
};

TEST(PictureOnMonitor, FollowsTheSyncPolarity) {
  for (const GeometryCase& c : kGeometry) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::PictureOnMonitor(MakeFrame(c.width, c.height, c.monitor_lines), c.screen_w,
                                     c.screen_h),
              c.picture);
  }
}

TEST(FitAspect, CentresTheLargestRectangle) {
  EXPECT_EQ(host::FitAspect(1600, 1200, 4, 3), (host::Rect{0, 0, 1600, 1200}));
  EXPECT_EQ(host::FitAspect(1920, 1080, 4, 3), (host::Rect{240, 0, 1440, 1080}));
  EXPECT_EQ(host::FitAspect(800, 1000, 4, 3), (host::Rect{0, 200, 800, 600}));
}

TEST(ParseSize, TakesWxHAndRefusesTheRest) {
  int w = 0, h = 0;
  EXPECT_TRUE(host::ParseSize("1440x1080", &w, &h));
  EXPECT_EQ(w, 1440);
  EXPECT_EQ(h, 1080);
  for (const char* bad :
       {"", "1440", "1440x", "x1080", "1440x1080x", "1440*1080", "8x8", "9000x100", "-4x100"}) {
    EXPECT_FALSE(host::ParseSize(bad, &w, &h)) << bad;
  }
}

TEST(ScaleToMonitor, WholeMultiplesCopyPixelsAndLeaveBlackBands) {
  // 320 x 200 at 0xE3 into 960 x 480: 3 x 2 per pixel in a 400-line band, 40 lines black
  // above and below.
  const pc::Frame f = MakeFrame(320, 200, 480);
  std::vector<uint32_t> out;
  host::ScaleToMonitor(f, 960, 480, &out);
  ASSERT_EQ(out.size(), 960u * 480);
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 960; ++x) {
      const uint32_t want = (y < 40 || y >= 440) ? 0 : f.rgb[size_t((y - 40) / 2) * 320 + x / 3];
      ASSERT_EQ(out[size_t(y) * 960 + x], want) << x << "," << y;
    }
  }
}

TEST(ScaleToMonitor, InBetweenSizesBlendOnlyNeighbours) {
  // Text at 1440 x 1080: twice across exactly, 2.7 times down. A flat picture stays flat, and
  // a row boundary blends only the two rows it lies between.
  pc::Frame f = MakeFrame(720, 400, 400);
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 720; ++x) f.rgb[size_t(y) * 720 + x] = y < 200 ? 0x204060 : 0xA0C0E0;
  }
  std::vector<uint32_t> out;
  host::ScaleToMonitor(f, 1440, 1080, &out);
  EXPECT_EQ(out[0], 0x204060u);
  EXPECT_EQ(out[size_t(1079) * 1440 + 1439], 0xA0C0E0u);
  for (int y = 0; y < 1080; ++y) {
    const uint32_t p = out[size_t(y) * 1440 + 700];
    const int r = p >> 16, g = (p >> 8) & 255, b = p & 255;
    // Any blend of the two colours moves the three channels together.
    ASSERT_GE(r, 0x20);
    ASSERT_LE(r, 0xA0);
    ASSERT_EQ(g - r, 0x20) << y;
    ASSERT_EQ(b - r, 0x40) << y;
    ASSERT_EQ(out[size_t(y) * 1440 + 1439], p) << "rows are flat";
  }
}

TEST(AutoRecordRect, ScalesEachPictureByWholeEvenNumbersToTheSameHeight) {
  struct Case {
    const char* name;
    int width, height;
    uint16_t monitor_lines;
    host::Rect rect;
  };
  const Case cases[] = {
      {"text, 2 x 2", 720, 400, 400, {0, 140, 1440, 800}},
      {"the show's 0xE3, 4 x 4: square pixels", 320, 200, 480, {80, 140, 1280, 800}},
      {"mode 13h with 0x63, 4 x 4", 320, 200, 400, {80, 140, 1280, 800}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::AutoRecordRect(MakeFrame(c.width, c.height, c.monitor_lines)), c.rect);
  }
}

uint32_t Luma(uint32_t p) {
  return ((p >> 16 & 255) * 3 + (p >> 8 & 255) * 6 + (p & 255)) / 10;
}

TEST(MonitorPainter, SharpCopiesWholePixelsAndRepaintsOnlyWhatChanged) {
  pc::Frame frame = MakeFrame(320, 200, 480);
  host::MonitorPainter painter;
  painter.Reset(700, 500, host::Look::kSharp);
  const host::Rect where{10, 50, 640, 400};
  ASSERT_TRUE(painter.Paint(frame, where));
  ASSERT_EQ(painter.changed().size(), 1u);
  EXPECT_EQ(painter.changed()[0].first, 0);
  EXPECT_EQ(painter.changed()[0].end, 500);
  size_t wrong = 0;
  for (int y = 0; y < 500; ++y) {
    for (int x = 0; x < 700; ++x) {
      const bool inside = x >= 10 && x < 650 && y >= 50 && y < 450;
      const uint32_t want = inside ? frame.rgb[size_t((y - 50) / 2) * 320 + (x - 10) / 2] : 0;
      wrong += painter.pixels()[size_t(y) * 700 + x] != want;
    }
  }
  EXPECT_EQ(wrong, 0u);

  EXPECT_FALSE(painter.Paint(frame, where)) << "the same frame painted again";
  // One source row changes: its two screen rows, and nothing else, are painted again.
  frame.rgb[size_t(77) * 320 + 5] ^= 0xFFFFFF;
  ASSERT_TRUE(painter.Paint(frame, where));
  ASSERT_EQ(painter.changed().size(), 1u);
  EXPECT_EQ(painter.changed()[0].first, 50 + 154);
  EXPECT_EQ(painter.changed()[0].end, 50 + 156);
  EXPECT_EQ(painter.pixels()[size_t(50 + 155) * 700 + 10 + 11], frame.rgb[size_t(77) * 320 + 5]);

  // A new rectangle is a new layout: all of it again, the old place black.
  ASSERT_TRUE(painter.Paint(frame, host::Rect{0, 0, 320, 200}));
  EXPECT_EQ(painter.changed()[0].end, 500);
  EXPECT_EQ(painter.pixels()[size_t(300) * 700 + 400], 0u);
}

TEST(MonitorPainter, CrtDrawsScanLinesWithDarkGapsInsideThePicture) {
  // A white text screen at three screen rows a scan line: the middle row of each line is the
  // brightest, the row at the gap the darkest, and the bands outside stay black.
  pc::Frame frame = MakeFrame(720, 400, 400);
  std::fill(frame.rgb.begin(), frame.rgb.end(), 0xFFFFFF);
  host::MonitorPainter painter;
  painter.Reset(1000, 1300, host::Look::kCrt);
  ASSERT_TRUE(painter.Paint(frame, host::Rect{20, 50, 960, 1200}));
  auto row = [&](int y) { return Luma(painter.pixels()[size_t(y) * 1000 + 500]); };
  for (int line = 10; line < 390; line += 37) {
    SCOPED_TRACE(line);
    const int top = 50 + 3 * line;
    EXPECT_GT(row(top + 1), 200u) << "the line's centre is bright";
    EXPECT_LT(row(top), row(top + 1));
    EXPECT_LT(row(top + 2), row(top + 1));
  }
  EXPECT_EQ(painter.pixels()[size_t(10) * 1000 + 500], 0u);
  EXPECT_EQ(painter.pixels()[size_t(600) * 1000 + 5], 0u);

  // The glow: a single lit column spreads a little light to its neighbours, less than its own.
  std::fill(frame.rgb.begin(), frame.rgb.end(), 0);
  for (int y = 0; y < 400; ++y) frame.rgb[size_t(y) * 720 + 360] = 0xFFFFFF;
  ASSERT_TRUE(painter.Paint(frame, host::Rect{20, 50, 960, 1200}));
  const size_t at = size_t(50 + 3 * 200 + 1) * 1000 + 20 + 480;
  EXPECT_GT(Luma(painter.pixels()[at]), Luma(painter.pixels()[at + 4]));
  EXPECT_GT(Luma(painter.pixels()[at + 2]), 0u);
  EXPECT_EQ(Luma(painter.pixels()[at + 20]), 0u);
}

}  // namespace
