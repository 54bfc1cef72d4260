// Builds the show's constant data from its editable sources.
//
//   showassets --font FONT.txt --text TEXT.txt --logo LOGO.bin
//              [--assets OUT.bin] [--show-text OUT.bin] [--charmap OUT.bin]
//              [--font-png OUT.png] [--logo-png OUT.png] [--page-png N:OUT.png]
//
// OUT of --assets is the 57,338-byte ShowAssets block: palette, logo, 186 zero bytes,
// font, wipe row. --show-text is the typewriter byte stream, --charmap the 96-byte map.
// The PNG options render previews with the palette applied, each pixel 3 x 3: the logo,
// the font sheet, or the whole show screen as it stands in the middle of page N.
//
// Every source is checked; any fault is reported with its line and the tool exits 1, which
// fails the build.
#include <png.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 320;
constexpr int kLogoRows = 156;
constexpr int kLogoBytes = kWidth * kLogoRows;
constexpr int kAssetsBytes = 57338;
constexpr int kFontOffset = 50874;
constexpr int kWipeOffset = 57018;
constexpr int kGlyphs = 96;
constexpr int kLineCells = 39;
constexpr int kPageLines = 5;
constexpr uint8_t kInk = 4;
constexpr uint8_t kPause = 0x0E;
constexpr uint8_t kHome = 0x0D;

// The five colours of the show; entries 5..255 stay black.
constexpr std::array<std::array<uint8_t, 3>, 5> kPalette = {{
    {0, 0, 0},     // black: background, empty bar fields, glyph background, the wipe
    {7, 7, 7},     // dark grey: lit level bars; logo
    {0, 0, 54},    // blue: logo
    {20, 20, 63},  // light blue: logo
    {61, 62, 63},  // near white: text ink; logo highlights
}};

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  std::fprintf(stderr, "showassets: %s: %s\n", where.c_str(), what.c_str());
  std::exit(1);
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  if (!in) Fail(path, "cannot read");
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(path, "cannot read");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail(path, "cannot write");
}

// ---------------------------------------------------------------------------------------------
// Font: 96 blocks of "glyph <index> <byte> <name>" and 8 rows of 8 '#' or '.'.
// ---------------------------------------------------------------------------------------------

struct Font {
  std::array<uint8_t, kGlyphs> charmap{};
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kGlyphs * 64, 0);
};

bool HasDescender(uint8_t c) {
  return c == ',' || c == 'g' || c == 'j' || c == 'p' || c == 'q' || c == 'y';
}

Font ParseFont(const std::string& path) {
  const std::vector<std::string> lines = ReadLines(path);
  Font font;
  int glyph = 0;
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    const std::string where = path + ":" + std::to_string(n + 1);
    if (line.empty() || line[0] == '#') continue;
    std::istringstream header(line);
    std::string word, byte_text;
    int index = -1;
    header >> word >> index >> byte_text;
    if (word != "glyph") Fail(where, "expected \"glyph <index> <byte>\"");
    if (index != glyph) Fail(where, "expected glyph " + std::to_string(glyph));
    if (glyph >= kGlyphs) Fail(where, "more than 96 glyphs");
    char* end = nullptr;
    const unsigned long byte = std::strtoul(byte_text.c_str(), &end, 16);
    if (byte_text.rfind("0x", 0) != 0 || *end != 0 || byte > 0x7F) {
      Fail(where, "byte must be written 0x00..0x7F");
    }
    font.charmap[glyph] = static_cast<uint8_t>(byte);
    for (int row = 0; row < 8; ++row) {
      const size_t at = n + 1 + row;
      const std::string row_where = path + ":" + std::to_string(at + 1);
      if (at >= lines.size() || lines[at].size() != 8) Fail(row_where, "glyph rows are 8 wide");
      for (int col = 0; col < 8; ++col) {
        const char c = lines[at][col];
        if (c != '#' && c != '.') Fail(row_where, "only '#' and '.'");
        if (c != '#') continue;
        if (col == 7) Fail(row_where, "column 8 is the gap between characters");
        if (row == 7 && !HasDescender(font.charmap[glyph])) {
          Fail(row_where, "row 8 is for the descenders of , g j p q y only");
        }
        font.pixels[glyph * 64 + row * 8 + col] = kInk;
      }
    }
    n += 8;
    ++glyph;
  }
  if (glyph != kGlyphs) Fail(path, "expected 96 glyphs, found " + std::to_string(glyph));
  for (int blank : {0, 95}) {
    for (int i = 0; i < 64; ++i) {
      if (font.pixels[blank * 64 + i] != 0)
        Fail(path, "glyph " + std::to_string(blank) + " must be blank");
    }
  }
  return font;
}

// ---------------------------------------------------------------------------------------------
// Text: pages of '|'-framed lines of 39 characters, separated by other lines.
// ---------------------------------------------------------------------------------------------

using Page = std::vector<std::string>;

std::vector<Page> ParseText(const std::string& path, const Font& font) {
  const std::vector<std::string> lines = ReadLines(path);
  std::vector<Page> pages;
  Page page;
  auto close_page = [&] {
    if (!page.empty()) pages.push_back(page);
    page.clear();
  };
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    const std::string where = path + ":" + std::to_string(n + 1);
    if (line.empty() || line[0] != '|') {
      close_page();
      continue;
    }
    if (line.size() < 2 || line.back() != '|') Fail(where, "a text line ends with '|'");
    const std::string cells = line.substr(1, line.size() - 2);
    if (cells.size() != kLineCells) {
      Fail(where, "a line holds 39 characters, this one " + std::to_string(cells.size()));
    }
    for (size_t i = 0; i < cells.size(); ++i) {
      const uint8_t c = static_cast<uint8_t>(cells[i]);
      bool mapped = c >= 0x20;  // control bytes are codes of the stream, never text
      if (mapped) {
        mapped = false;
        for (uint8_t m : font.charmap) mapped = mapped || m == c;
      }
      if (!mapped) {
        Fail(where + ":" + std::to_string(i + 2),
             std::string("the font has no glyph for '") + static_cast<char>(c) + "'");
      }
    }
    page.push_back(cells);
    if (page.size() > kPageLines) Fail(where, "a page holds at most five lines");
  }
  close_page();
  if (pages.empty()) Fail(path, "no pages");
  return pages;
}

// Each page, 0x0E, a blank page of as many lines, 0x0D; a closing 0.
std::vector<uint8_t> ShowTextBytes(const std::vector<Page>& pages) {
  std::vector<uint8_t> out;
  for (const Page& page : pages) {
    for (const std::string& line : page) out.insert(out.end(), line.begin(), line.end());
    out.push_back(kPause);
    out.insert(out.end(), page.size() * kLineCells, ' ');
    out.push_back(kHome);
  }
  out.push_back(0);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Logo
// ---------------------------------------------------------------------------------------------

void CheckLogo(const std::string& path, const std::vector<uint8_t>& logo) {
  if (logo.size() != kLogoBytes) Fail(path, "a logo is 320 x 156 = 49,920 bytes");
  for (int i = 0; i < kLogoBytes; ++i) {
    const int row = i / kWidth, col = i % kWidth;
    if (logo[i] > 4)
      Fail(path, "colour above 4 at " + std::to_string(col) + "," + std::to_string(row));
    const bool bar_field = row < 8 && row % 2 == 0 && (col < 64 || col >= 256);
    if (bar_field && logo[i] != 0) {
      Fail(path, "bar field not colour 0 at " + std::to_string(col) + "," + std::to_string(row));
    }
  }
}

std::vector<uint8_t> AssetsBlock(const std::vector<uint8_t>& logo, const Font& font) {
  std::vector<uint8_t> out(kAssetsBytes, 0);
  for (size_t e = 0; e < kPalette.size(); ++e) {
    for (int c = 0; c < 3; ++c) out[e * 3 + c] = kPalette[e][c];
  }
  std::copy(logo.begin(), logo.end(), out.begin() + 768);
  std::copy(font.pixels.begin(), font.pixels.end(), out.begin() + kFontOffset);
  // The wipe row (colour 0 across, the block's last row) and the gap after the logo are zeros
  // already.
  static_assert(kWipeOffset + kWidth == kAssetsBytes, "the wipe row ends the block");
  return out;
}

// ---------------------------------------------------------------------------------------------
// Previews
// ---------------------------------------------------------------------------------------------

void WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels) {
  constexpr int kScale = 3;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) Fail(path, "cannot write");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, width * kScale, height * kScale, 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(static_cast<size_t>(width) * kScale * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t index = pixels[static_cast<size_t>(y) * width + x];
      for (int s = 0; s < kScale; ++s) {
        for (int c = 0; c < 3; ++c) {
          const int six = index < kPalette.size() ? kPalette[index][c] : 0;
          row[(static_cast<size_t>(x) * kScale + s) * 3 + c] = static_cast<uint8_t>(six * 255 / 63);
        }
      }
    }
    for (int s = 0; s < kScale; ++s) png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

void DrawGlyph(std::vector<uint8_t>& screen, int width, int x, int y, const Font& font, int g) {
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) screen[(y + r) * width + x + c] = font.pixels[g * 64 + r * 8 + c];
  }
}

int GlyphFor(const Font& font, uint8_t c) {
  for (int g = 0; g < kGlyphs; ++g) {
    if (font.charmap[g] == c) return g;
  }
  return 95;
}

// The font sheet: 16 glyphs a row, 2 pixels between cells, on colour 1.
void WriteFontPng(const std::string& path, const Font& font) {
  constexpr int kCell = 10, kCols = 16, kRows = kGlyphs / kCols;
  const int width = kCols * kCell + 2, height = kRows * kCell + 2;
  std::vector<uint8_t> sheet(width * height, 1);
  for (int g = 0; g < kGlyphs; ++g)
    DrawGlyph(sheet, width, 2 + (g % kCols) * kCell, 2 + (g / kCols) * kCell, font, g);
  WritePng(path, width, height, sheet);
}

// The show screen in the middle of a page: the logo and the page's text fully typed.
void WritePagePng(const std::string& path, const std::vector<uint8_t>& logo, const Font& font,
                  const Page& page) {
  std::vector<uint8_t> screen(kWidth * 200, 0);
  std::copy(logo.begin(), logo.end(), screen.begin());
  for (size_t line = 0; line < page.size(); ++line) {
    for (int cell = 0; cell < kLineCells; ++cell) {
      DrawGlyph(screen, kWidth, cell * 8, 156 + 9 * static_cast<int>(line), font,
                GlyphFor(font, static_cast<uint8_t>(page[line][cell])));
    }
  }
  WritePng(path, kWidth, 200, screen);
}

}  // namespace

int main(int argc, char** argv) {
  std::string font_path, text_path, logo_path, assets_out, text_out, charmap_out, font_png,
      logo_png;
  std::vector<std::string> page_pngs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) Fail(arg, "needs a value");
    const std::string value = argv[++i];
    if (arg == "--font")
      font_path = value;
    else if (arg == "--text")
      text_path = value;
    else if (arg == "--logo")
      logo_path = value;
    else if (arg == "--assets")
      assets_out = value;
    else if (arg == "--show-text")
      text_out = value;
    else if (arg == "--charmap")
      charmap_out = value;
    else if (arg == "--font-png")
      font_png = value;
    else if (arg == "--logo-png")
      logo_png = value;
    else if (arg == "--page-png")
      page_pngs.push_back(value);
    else
      Fail(arg, "unknown option");
  }
  if (font_path.empty() || text_path.empty() || logo_path.empty()) {
    std::fprintf(stderr, "usage: showassets --font F --text T --logo L [outputs]\n");
    return 2;
  }
  const Font font = ParseFont(font_path);
  const std::vector<Page> pages = ParseText(text_path, font);
  const std::vector<uint8_t> logo = ReadBytes(logo_path);
  CheckLogo(logo_path, logo);

  if (!assets_out.empty()) WriteBytes(assets_out, AssetsBlock(logo, font));
  if (!text_out.empty()) WriteBytes(text_out, ShowTextBytes(pages));
  if (!charmap_out.empty()) WriteBytes(charmap_out, {font.charmap.begin(), font.charmap.end()});
  if (!font_png.empty()) WriteFontPng(font_png, font);
  if (!logo_png.empty()) WritePng(logo_png, kWidth, kLogoRows, logo);
  for (const std::string& request : page_pngs) {
    const size_t colon = request.find(':');
    const int number = colon == std::string::npos ? 0 : std::atoi(request.substr(0, colon).c_str());
    if (number < 1 || number > static_cast<int>(pages.size()))
      Fail(request, "expected PAGE:FILE.png");
    WritePagePng(request.substr(colon + 1), logo, font, pages[number - 1]);
  }
  return 0;
}
