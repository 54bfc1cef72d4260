// Draws the qVx logo: 320 x 156 palette indices 0..4, written raw, top row first.
//
//   logogen --font FONT.txt --out LOGO.bin
//
// The letters are shapes (rounded boxes, polygons) rasterised at 4 x 4 samples a pixel and
// turned into a signed distance field. From the distance each pixel gets its part: the
// chrome face, the bevelled rim lit from the top left, a dark outline, and a solid
// extrusion down and to the right. Colour steps are seams dithered on an ordered pattern
// that follow the shapes, with flat colour between them; slanted edges are smoothed by a
// darker pixel where the edge only half covers it.
// The tag line under the letters uses the show's own font. Everything is computed from
// constants, so the same source always gives the same bytes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 156;
constexpr int kSub = 4;  // samples per pixel along each axis
constexpr int kHiWidth = kWidth * kSub;
constexpr int kHiHeight = kHeight * kSub;

enum Colour : uint8_t { kBlack = 0, kGrey = 1, kBlue = 2, kLightBlue = 3, kWhite = 4 };

// ---------------------------------------------------------------------------------------------
// Shapes, in pixel coordinates before the italic slant.
// ---------------------------------------------------------------------------------------------

struct Point {
  double x, y;
};

struct Shape {
  enum Kind { kRoundBox, kPolygon } kind;
  bool subtract;
  // kRoundBox: left, top, right, bottom, corner radius.
  double left, top, right, bottom, radius;
  std::vector<Point> points;  // kPolygon, even-odd rule
};

Shape Box(double l, double t, double r, double b, double radius, bool subtract = false) {
  return Shape{Shape::kRoundBox, subtract, l, t, r, b, radius, {}};
}
Shape Poly(std::vector<Point> points, bool subtract = false) {
  return Shape{Shape::kPolygon, subtract, 0, 0, 0, 0, 0, std::move(points)};
}

bool InRoundBox(const Shape& s, double x, double y) {
  if (x < s.left || x > s.right || y < s.top || y > s.bottom) return false;
  const double cx = std::clamp(x, s.left + s.radius, s.right - s.radius);
  const double cy = std::clamp(y, s.top + s.radius, s.bottom - s.radius);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= s.radius * s.radius;
}

bool InPolygon(const std::vector<Point>& p, double x, double y) {
  bool inside = false;
  for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
    if ((p[i].y > y) != (p[j].y > y) &&
        x < (p[j].x - p[i].x) * (y - p[i].y) / (p[j].y - p[i].y) + p[i].x) {
      inside = !inside;
    }
  }
  return inside;
}

bool InShape(const Shape& s, double x, double y) {
  return s.kind == Shape::kRoundBox ? InRoundBox(s, x, y) : InPolygon(s.points, x, y);
}

// Letter metrics.
constexpr double kCapTop = 12;
constexpr double kXTop = 46;
constexpr double kBaseline = 110;
constexpr double kDescender = 132;
constexpr double kSlant = 0.20;  // x shift per pixel of height above the baseline

// The letters are drawn on a design grid and placed on the screen narrowed and shifted, so
// that the lettering, its extrusion and its glints stand centred with a margin on either side.
constexpr double kPlaceScale = 0.93;
constexpr double kPlaceLeft = 0.5;  // screen x of design x 0 at the baseline
constexpr int kMargin = 8;          // columns at each edge that hold only the backdrop

double PlaceX(double design_x, double y) {
  return kPlaceLeft + kPlaceScale * design_x + kSlant * (kBaseline - y);
}

std::vector<Shape> Letters() {
  std::vector<Shape> s;
  // q: a rounded bowl with a square counter, the stem running down into a flared tail.
  s.push_back(Box(14, kXTop, 96, kBaseline, 22));
  s.push_back(Box(38, kXTop + 20, 70, kBaseline - 20, 7, true));
  s.push_back(Box(70, kXTop, 96, kDescender, 4));
  s.push_back(
      Poly({{58, kDescender - 11}, {108, kDescender - 11}, {114, kDescender}, {52, kDescender}}));
  // V: two heavy arms meeting in a flat point.
  s.push_back(Poly({{100, kCapTop},
                    {134, kCapTop},
                    {163, 78},
                    {192, kCapTop},
                    {226, kCapTop},
                    {178, kBaseline},
                    {148, kBaseline}}));
  // x: two crossed bars. The slant steepens the falling bar and flattens the rising one, so
  // the rising bar is drawn wider to come out as thick across as the other; both cross at
  // the middle of the x.
  s.push_back(Poly({{222, kXTop}, {252, kXTop}, {306, kBaseline}, {276, kBaseline}}));
  s.push_back(Poly({{273, kXTop}, {309, kXTop}, {255, kBaseline}, {219, kBaseline}}));
  return s;
}

// ---------------------------------------------------------------------------------------------
// Distance field
// ---------------------------------------------------------------------------------------------

// Squared distance transform of one line (Felzenszwalb and Huttenlocher).
void Transform1D(const std::vector<double>& f, std::vector<double>& d, int n) {
  std::vector<int> v(n);
  std::vector<double> z(n + 1);
  int k = 0;
  v[0] = 0;
  z[0] = -1e30;
  z[1] = 1e30;
  for (int q = 1; q < n; ++q) {
    double s;
    for (;;) {
      s = ((f[q] + q * q) - (f[v[k]] + v[k] * v[k])) / (2.0 * q - 2.0 * v[k]);
      if (s > z[k] || k == 0) break;
      --k;
    }
    if (s <= z[k]) s = z[k];
    ++k;
    v[k] = q;
    z[k] = s;
    z[k + 1] = 1e30;
  }
  k = 0;
  for (int q = 0; q < n; ++q) {
    while (z[k + 1] < q) ++k;
    d[q] = (q - v[k]) * (q - v[k]) + f[v[k]];
  }
}

// Distance from every sample to the nearest sample where `mask` is false, in samples.
std::vector<double> DistanceToOutside(const std::vector<uint8_t>& mask, int w, int h) {
  constexpr double kFar = 1e12;
  std::vector<double> grid(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < grid.size(); ++i) grid[i] = mask[i] ? kFar : 0;
  std::vector<double> f(std::max(w, h)), d(std::max(w, h));
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) f[y] = grid[y * w + x];
    Transform1D(f, d, h);
    for (int y = 0; y < h; ++y) grid[y * w + x] = d[y];
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) f[x] = grid[y * w + x];
    Transform1D(f, d, w);
    for (int x = 0; x < w; ++x) grid[y * w + x] = std::sqrt(d[x]);
  }
  return grid;
}

// Signed distance in pixels at every pixel centre: positive inside the letters.
struct Field {
  std::vector<double> signed_px = std::vector<double>(kWidth * kHeight);
  double At(int x, int y) const {
    x = std::clamp(x, 0, kWidth - 1);
    y = std::clamp(y, 0, kHeight - 1);
    return signed_px[y * kWidth + x];
  }
  bool Inside(int x, int y) const {
    return x >= 0 && y >= 0 && x < kWidth && y < kHeight && signed_px[y * kWidth + x] > 0;
  }
};

Field LetterField() {
  const std::vector<Shape> shapes = Letters();
  std::vector<uint8_t> inside(static_cast<size_t>(kHiWidth) * kHiHeight);
  for (int hy = 0; hy < kHiHeight; ++hy) {
    for (int hx = 0; hx < kHiWidth; ++hx) {
      const double y = (hy + 0.5) / kSub;
      // Undo the placement and the slant: the letters lean right as they rise.
      const double x = ((hx + 0.5) / kSub - kSlant * (kBaseline - y) - kPlaceLeft) / kPlaceScale;
      // Later shapes win: a subtractive shape cuts what came before it, and a shape after
      // it can fill the cut again.
      bool in = false;
      for (const Shape& s : shapes) {
        if (InShape(s, x, y)) in = !s.subtract;
      }
      inside[static_cast<size_t>(hy) * kHiWidth + hx] = in;
    }
  }
  std::vector<uint8_t> outside(inside.size());
  for (size_t i = 0; i < inside.size(); ++i) outside[i] = !inside[i];
  const std::vector<double> din = DistanceToOutside(inside, kHiWidth, kHiHeight);
  const std::vector<double> dout = DistanceToOutside(outside, kHiWidth, kHiHeight);
  Field field;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // The sample just right of and below the pixel centre.
      const size_t at = static_cast<size_t>(y * kSub + kSub / 2) * kHiWidth + x * kSub + kSub / 2;
      field.signed_px[y * kWidth + x] = (din[at] - dout[at]) / kSub;
    }
  }
  return field;
}

// ---------------------------------------------------------------------------------------------
// Shading
// ---------------------------------------------------------------------------------------------

// Colour steps are seams that run along the shape, flat colour on both sides of them. Inside
// a seam the far colour thickens pixel by pixel on a 4 x 4 ordered pattern: a few scattered
// dots, then a checkerboard, then the far colour with a few holes. `amount` 0..1 says how
// far the pixel lies across the seam.
constexpr int kOrder[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

uint8_t Seam(int x, int y, double amount, uint8_t from, uint8_t to) {
  if (amount <= 0.05) return from;
  if (amount >= 0.95) return to;
  return amount * 16 > kOrder[y & 3][x & 3] + 0.5 ? to : from;
}

// The narrow seams of the rim and the extrusion, a pixel or two across a slanted band, stay a
// plain checkerboard: an ordered pattern that narrow breaks into ragged teeth.
uint8_t NarrowSeam(int x, int y, double amount, uint8_t from, uint8_t to) {
  if (amount <= 0.3) return from;
  if (amount >= 0.7) return to;
  return ((x + y) & 1) ? to : from;
}

// Chrome: a sky that brightens towards a hard horizon, the dark ground below it lighter
// again towards the bottom, as a polished surface mirrors a landscape. The bands bend with
// the bevel: near an edge the surface curves away, and what it mirrors lies higher up, so
// every band boundary rises as it nears the outline and follows the letter round.
constexpr double kHorizon = 80;
constexpr double kBendReach = 7;   // pixels from the edge over which the bands bend
constexpr double kBendHeight = 4;  // how far a boundary rises at the rim

// The height the face mirrors at a pixel `depth` pixels inside the outline.
double Mirrored(int y, double depth) {
  const double near_edge = std::max(0.0, 1.0 - depth / kBendReach);
  return y - kBendHeight * near_edge * near_edge;
}

// Which side of a boundary at height `at` a mirrored height `v` lies, as a seam amount: the
// seam is about four pixels deep.
double Across(double v, double at) {
  return std::clamp((v - at) / 4.0 + 0.5, 0.0, 1.0);
}

// The cloud line, where the light blue sky turns white: it billows in bumps of different
// widths and heights (three waves of unrelated lengths, only the upward halves counted).
double CloudLine(int x) {
  const double a = std::sin(x * 0.21), b = std::sin(x * 0.083 + 1.7), c = std::sin(x * 0.37 + 0.4);
  return -2.2 * std::max(0.0, a) - 3.0 * std::max(0.0, b) - 1.2 * std::max(0.0, c);
}

// The far hills on the horizon: a low, uneven line (two waves of unrelated lengths).
double HillLine(int x) {
  return 1.3 * std::sin(x * 0.047 + 0.3) + 0.9 * std::sin(x * 0.131 + 2.1);
}

uint8_t Face(int x, int y, double depth) {
  const double v = Mirrored(y, depth);
  const double horizon = kHorizon + HillLine(x);
  // Sky: blue, light blue, white, down to the horizon, where the white thins into a light
  // blue haze.
  constexpr double kSkyLight = 36, kSkyWhite = 65;
  if (v < horizon) {
    if (v < (kSkyLight + kSkyWhite) / 2) return Seam(x, y, Across(v, kSkyLight), kBlue, kLightBlue);
    if (v < horizon - 3) return Seam(x, y, Across(v, kSkyWhite + CloudLine(x)), kLightBlue, kWhite);
    return Seam(x, y, Across(v, horizon - 1), kWhite, kLightBlue);
  }
  // The horizon: a dark line, then the ground, blue lightening to light blue near the bottom.
  if (v < horizon + 2) return kBlue;
  constexpr double kGroundLight = 112;
  return Seam(x, y, Across(v, kGroundLight), kBlue, kLightBlue);
}

constexpr double kBevel = 3.5;  // rim width in pixels
constexpr int kDepthX = 7;      // extrusion towards the bottom right
constexpr int kDepthY = 6;

// One step darker, for the edge pixels that a diagonal only half covers.
uint8_t Darker(uint8_t c) {
  return c == kWhite ? kLightBlue : c == kLightBlue ? kBlue : c == kBlue ? kGrey : kBlack;
}

uint8_t RimOrFace(const Field& f, int x, int y);

uint8_t LetterPixel(const Field& f, int x, int y) {
  const double d = f.At(x, y);
  if (d > 0 && d < 0.75) {
    // On a slanted edge, the outermost pixels take a colour between the letter's and the
    // outline's black, so the stair steps read as a line, as an artist would smooth them.
    const double gx = f.At(x + 1, y) - f.At(x - 1, y);
    const double gy = f.At(x, y + 1) - f.At(x, y - 1);
    const double len = std::sqrt(gx * gx + gy * gy);
    if (len > 0 && std::abs(gx) > 0.3 * len && std::abs(gy) > 0.3 * len) {
      return Darker(RimOrFace(f, x, y));
    }
  }
  return RimOrFace(f, x, y);
}

uint8_t RimOrFace(const Field& f, int x, int y) {
  const double d = f.At(x, y);
  if (d > 0) {
    if (d >= kBevel) return Face(x, y, d - kBevel);
    // Rim: the outward normal is minus the distance gradient; the light comes from the top
    // left. The rim's colours change where the normal turns, so their seams run across it.
    const double gx = f.At(x + 1, y) - f.At(x - 1, y);
    const double gy = f.At(x, y + 1) - f.At(x, y - 1);
    const double len = std::sqrt(gx * gx + gy * gy);
    const double light = len > 0 ? (-gx * -0.6 + -gy * -0.8) / len : 0;
    if (light > 0.25) return kWhite;
    if (light > -0.1) return NarrowSeam(x, y, (0.25 - light) / 0.35, kWhite, kLightBlue);
    if (light > -0.45) return NarrowSeam(x, y, (-0.1 - light) / 0.35, kLightBlue, kBlue);
    // Facing away from the light: the rim darkens into the grey of the shadows.
    return NarrowSeam(x, y, (-0.45 - light) / 0.3, kBlue, kGrey);
  }
  // Outline: a black line round the face.
  if (d > -1.3) return kBlack;
  // Extrusion: the face swept towards the bottom right, blue near the face and grey at the
  // back, with a seam between.
  for (int t = 1; t <= kDepthX; ++t) {
    const int sy = y - (t * kDepthY + kDepthX / 2) / kDepthX;
    if (f.Inside(x - t, sy)) return NarrowSeam(x, y, (t - 3.5) / 2.0, kBlue, kGrey);
  }
  return kBlack;
}

// ---------------------------------------------------------------------------------------------
// Tag line, drawn with the show's font
// ---------------------------------------------------------------------------------------------

using Glyph = std::array<std::string, 8>;

std::vector<std::pair<uint8_t, Glyph>> ReadFont(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "logogen: cannot read %s\n", path.c_str());
    std::exit(1);
  }
  std::vector<std::pair<uint8_t, Glyph>> glyphs;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("glyph ", 0) != 0) continue;
    const size_t hex = line.find("0x");
    const uint8_t code = static_cast<uint8_t>(std::strtoul(line.c_str() + hex, nullptr, 16));
    Glyph g;
    for (auto& row : g) std::getline(in, row);
    glyphs.emplace_back(code, g);
  }
  return glyphs;
}

void DrawTag(std::vector<uint8_t>& logo, const std::vector<std::pair<uint8_t, Glyph>>& font,
             const std::string& text, int left, int top, uint8_t ink, uint8_t shade) {
  for (size_t i = 0; i < text.size(); ++i) {
    for (const auto& [code, glyph] : font) {
      if (code != static_cast<uint8_t>(text[i])) continue;
      for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
          if (glyph[r][c] != '#') continue;
          const int x = left + static_cast<int>(i) * 8 + c, y = top + r;
          logo[y * kWidth + x] = r < 3 ? shade : ink;
        }
      }
      break;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Ornaments
// ---------------------------------------------------------------------------------------------

// Behind the letters, on black only: speed lines that close up towards the horizon like a
// floor seen from above it, blue where they are near and grey as they recede, and a blue
// rule above the tag line whose dashes shorten towards both ends. The lines run across the
// whole width: they are the backdrop, which alone may reach the screen's edge columns.
void DrawBackdrop(std::vector<uint8_t>& logo) {
  auto plot = [&](int x, int y, uint8_t colour) {
    if (logo[y * kWidth + x] == kBlack) logo[y * kWidth + x] = colour;
  };
  for (int line = 0; line < 9; ++line) {
    const int y = static_cast<int>(kHorizon + 2 + 0.55 * line * line + 2.5 * line);
    if (y > 128) break;
    for (int x = 0; x < kWidth; ++x) plot(x, y, line < 2 ? kGrey : kBlue);
  }
  for (int x = kMargin; x < kWidth - kMargin; ++x) {
    const double edge = std::min(x - kMargin, kWidth - 1 - kMargin - x) / 60.0;
    if (edge >= 1 || (x & 3) < 4 * edge) plot(x, 137, kBlue);
  }
}

// Glints on the lit corners (design coordinates): a white centre with arms that fade through
// light blue.
constexpr Point kSparkles[] = {{100, 13}, {19, 52}, {296, 47}};

void DrawSparkle(std::vector<uint8_t>& logo, int cx, int cy) {
  logo[cy * kWidth + cx] = kWhite;
  for (int r = 1; r <= 5; ++r) {
    const uint8_t colour = r <= 2 ? kWhite : kLightBlue;
    for (const auto& [dx, dy] : {std::pair{r, 0}, {-r, 0}, {0, r}, {0, -r}}) {
      const int x = cx + dx, y = cy + dy;
      if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) logo[y * kWidth + x] = colour;
    }
  }
  for (const auto& [dx, dy] : {std::pair{1, 1}, {-1, 1}, {1, -1}, {-1, -1}}) {
    logo[(cy + dy) * kWidth + cx + dx] = kLightBlue;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string font_path, out_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--font")
      font_path = argv[i + 1];
    else if (arg == "--out")
      out_path = argv[i + 1];
  }
  if (font_path.empty() || out_path.empty()) {
    std::fprintf(stderr, "usage: logogen --font FONT.txt --out LOGO.bin\n");
    return 2;
  }
  const Field field = LetterField();
  std::vector<uint8_t> logo(kWidth * kHeight, kBlack);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) logo[y * kWidth + x] = LetterPixel(field, x, y);
  }
  DrawBackdrop(logo);
  for (const Point& at : kSparkles)
    DrawSparkle(logo, static_cast<int>(PlaceX(at.x, at.y) + 0.5), static_cast<int>(at.y));
  const std::string tag = "-= the blue horizon intro =-";
  DrawTag(logo, ReadFont(font_path), tag, (kWidth - static_cast<int>(tag.size()) * 8) / 2, 142,
          kLightBlue, kWhite);

  // The level bars own rows 0, 2, 4 and 6 of both top corners.
  for (int y = 0; y < 8; y += 2) {
    for (int x = 0; x < kWidth; ++x) {
      if (x < 64 || x >= 256) logo[y * kWidth + x] = kBlack;
    }
  }
  // Nothing but the backdrop's lines in the edge columns: a row's margin pixels are all
  // one colour, black or a line's.
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (x >= kMargin && x < kWidth - kMargin) continue;
      if (logo[y * kWidth + x] != logo[y * kWidth]) {
        std::fprintf(stderr, "logogen: the lettering reaches column %d in row %d\n", x, y);
        return 1;
      }
    }
  }
  std::ofstream out(out_path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(logo.data()), static_cast<std::streamsize>(logo.size()));
  return out ? 0 : 1;
}
