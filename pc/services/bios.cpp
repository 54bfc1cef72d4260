#include "pc/services/bios.h"

#include <array>

#include "pc/chips/keyboard.h"
#include "pc/chips/pic.h"
#include "pc/chips/speaker.h"
#include "pc/chips/vga.h"
#include "pc/services/firmware_bus.h"

namespace pc {
namespace {

constexpr uint32_t kBda = 0x400;
constexpr uint32_t kShiftFlags = kBda + 0x17;
constexpr uint32_t kKeyHead = kBda + 0x1A;
constexpr uint32_t kKeyTail = kBda + 0x1C;
constexpr uint16_t kKeyBufferStart = 0x1E;
constexpr uint16_t kKeyBufferEnd = 0x3E;
constexpr uint32_t kVideoMode = kBda + 0x49;
constexpr uint32_t kColumns = kBda + 0x4A;
constexpr uint32_t kPageSize = kBda + 0x4C;
constexpr uint32_t kPageOffset = kBda + 0x4E;
constexpr uint32_t kCursorPositions = kBda + 0x50;
constexpr uint32_t kCursorShape = kBda + 0x60;
constexpr uint32_t kActivePage = kBda + 0x62;
constexpr uint32_t kCrtcPort = kBda + 0x63;
constexpr uint32_t kRowsMinusOne = kBda + 0x84;
constexpr uint32_t kCharHeight = kBda + 0x85;

constexpr uint8_t kShiftRight = 0x01, kShiftLeft = 0x02, kCtrl = 0x04, kAlt = 0x08;
constexpr uint8_t kCapsLock = 0x40;

// Key codes by set-1 make code: normal, shifted, with Ctrl, with Alt. 0 = no key.
struct KeyRow {
  uint16_t normal, shift, ctrl, alt;
};
constexpr KeyRow kKeyTable[0x59] = {
    {0, 0, 0, 0},
    {0x011B, 0x011B, 0x011B, 0x0100},  // 01 Esc
    {0x0231, 0x0221, 0, 0x7800},       // 02 1
    {0x0332, 0x0340, 0x0300, 0x7900},  // 03 2
    {0x0433, 0x0423, 0, 0x7A00},       // 04 3
    {0x0534, 0x0524, 0, 0x7B00},       // 05 4
    {0x0635, 0x0625, 0, 0x7C00},       // 06 5
    {0x0736, 0x075E, 0x071E, 0x7D00},  // 07 6
    {0x0837, 0x0826, 0, 0x7E00},       // 08 7
    {0x0938, 0x092A, 0, 0x7F00},       // 09 8
    {0x0A39, 0x0A28, 0, 0x8000},       // 0A 9
    {0x0B30, 0x0B29, 0, 0x8100},       // 0B 0
    {0x0C2D, 0x0C5F, 0x0C1F, 0x8200},  // 0C -
    {0x0D3D, 0x0D2B, 0, 0x8300},       // 0D =
    {0x0E08, 0x0E08, 0x0E7F, 0x0E00},  // 0E Backspace
    {0x0F09, 0x0F00, 0x9400, 0xA500},  // 0F Tab
    {0x1071, 0x1051, 0x1011, 0x1000},  // 10 q
    {0x1177, 0x1157, 0x1117, 0x1100},  // 11 w
    {0x1265, 0x1245, 0x1205, 0x1200},  // 12 e
    {0x1372, 0x1352, 0x1312, 0x1300},  // 13 r
    {0x1474, 0x1454, 0x1414, 0x1400},  // 14 t
    {0x1579, 0x1559, 0x1519, 0x1500},  // 15 y
    {0x1675, 0x1655, 0x1615, 0x1600},  // 16 u
    {0x1769, 0x1749, 0x1709, 0x1700},  // 17 i
    {0x186F, 0x184F, 0x180F, 0x1800},  // 18 o
    {0x1970, 0x1950, 0x1910, 0x1900},  // 19 p
    {0x1A5B, 0x1A7B, 0x1A1B, 0x1A00},  // 1A [
    {0x1B5D, 0x1B7D, 0x1B1D, 0x1B00},  // 1B ]
    {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},  // 1C Enter
    {0, 0, 0, 0},                      // 1D Ctrl
    {0x1E61, 0x1E41, 0x1E01, 0x1E00},  // 1E a
    {0x1F73, 0x1F53, 0x1F13, 0x1F00},  // 1F s
    {0x2064, 0x2044, 0x2004, 0x2000},  // 20 d
    {0x2166, 0x2146, 0x2106, 0x2100},  // 21 f
    {0x2267, 0x2247, 0x2207, 0x2200},  // 22 g
    {0x2368, 0x2348, 0x2308, 0x2300},  // 23 h
    {0x246A, 0x244A, 0x240A, 0x2400},  // 24 j
    {0x256B, 0x254B, 0x250B, 0x2500},  // 25 k
    {0x266C, 0x264C, 0x260C, 0x2600},  // 26 l
    {0x273B, 0x273A, 0, 0x2700},       // 27 ;
    {0x2827, 0x2822, 0, 0x2800},       // 28 '
    {0x2960, 0x297E, 0, 0x2900},       // 29 `
    {0, 0, 0, 0},                      // 2A Left Shift
    {0x2B5C, 0x2B7C, 0x2B1C, 0x2B00},  // 2B backslash
    {0x2C7A, 0x2C5A, 0x2C1A, 0x2C00},  // 2C z
    {0x2D78, 0x2D58, 0x2D18, 0x2D00},  // 2D x
    {0x2E63, 0x2E43, 0x2E03, 0x2E00},  // 2E c
    {0x2F76, 0x2F56, 0x2F16, 0x2F00},  // 2F v
    {0x3062, 0x3042, 0x3002, 0x3000},  // 30 b
    {0x316E, 0x314E, 0x310E, 0x3100},  // 31 n
    {0x326D, 0x324D, 0x320D, 0x3200},  // 32 m
    {0x332C, 0x333C, 0, 0x3300},       // 33 ,
    {0x342E, 0x343E, 0, 0x3400},       // 34 .
    {0x352F, 0x353F, 0, 0x3500},       // 35 /
    {0, 0, 0, 0},                      // 36 Right Shift
    {0x372A, 0x372A, 0x9600, 0x3700},  // 37 keypad *
    {0, 0, 0, 0},                      // 38 Alt
    {0x3920, 0x3920, 0x3920, 0x3920},  // 39 Space
    {0, 0, 0, 0},                      // 3A Caps Lock
    {0x3B00, 0x5400, 0x5E00, 0x6800},  // 3B F1
    {0x3C00, 0x5500, 0x5F00, 0x6900},  // 3C F2
    {0x3D00, 0x5600, 0x6000, 0x6A00},  // 3D F3
    {0x3E00, 0x5700, 0x6100, 0x6B00},  // 3E F4
    {0x3F00, 0x5800, 0x6200, 0x6C00},  // 3F F5
    {0x4000, 0x5900, 0x6300, 0x6D00},  // 40 F6
    {0x4100, 0x5A00, 0x6400, 0x6E00},  // 41 F7
    {0x4200, 0x5B00, 0x6500, 0x6F00},  // 42 F8
    {0x4300, 0x5C00, 0x6600, 0x7000},  // 43 F9
    {0x4400, 0x5D00, 0x6700, 0x7100},  // 44 F10
    {0, 0, 0, 0},                      // 45 Num Lock
    {0, 0, 0, 0},                      // 46 Scroll Lock
    {0x4700, 0x4737, 0x7700, 0},       // 47 Home / 7
    {0x4800, 0x4838, 0x8D00, 0},       // 48 Up / 8
    {0x4900, 0x4939, 0x8400, 0},       // 49 PgUp / 9
    {0x4A2D, 0x4A2D, 0x8E00, 0x4A00},  // 4A keypad -
    {0x4B00, 0x4B34, 0x7300, 0},       // 4B Left / 4
    {0x4C00, 0x4C35, 0x8F00, 0},       // 4C 5
    {0x4D00, 0x4D36, 0x7400, 0},       // 4D Right / 6
    {0x4E2B, 0x4E2B, 0x9000, 0x4E00},  // 4E keypad +
    {0x4F00, 0x4F31, 0x7500, 0},       // 4F End / 1
    {0x5000, 0x5032, 0x9100, 0},       // 50 Down / 2
    {0x5100, 0x5133, 0x7600, 0},       // 51 PgDn / 3
    {0x5200, 0x5230, 0x9200, 0},       // 52 Ins / 0
    {0x5300, 0x532E, 0x9300, 0},       // 53 Del / .
    {0, 0, 0, 0},                      // 54
    {0, 0, 0, 0},                      // 55
    {0, 0, 0, 0},                      // 56
    {0x8500, 0x8700, 0x8900, 0x8B00},  // 57 F11
    {0x8600, 0x8800, 0x8A00, 0x8C00},  // 58 F12
};

// The mode 03h DAC: the 64 colours of the EGA, rgbRGB bits to 6-bit levels.
void DefaultTextDac(uint8_t* dac) {
  for (int i = 0; i < 64; ++i) {
    const int r = ((i >> 2) & 1) * 2 + ((i >> 5) & 1);
    const int g = ((i >> 1) & 1) * 2 + ((i >> 4) & 1);
    const int b = (i & 1) * 2 + ((i >> 3) & 1);
    dac[i * 3] = static_cast<uint8_t>(r * 21);
    dac[i * 3 + 1] = static_cast<uint8_t>(g * 21);
    dac[i * 3 + 2] = static_cast<uint8_t>(b * 21);
  }
  // Brown: colour 6 reaches the DAC as entry 14h, whose green is halved.
  dac[0x14 * 3 + 1] = 21;
  for (int i = 64 * 3; i < 768; ++i) dac[i] = 0;
}

// The mode 13h DAC: 16 CGA colours, 16 greys, then hue wheels at three intensities and
// three saturations, then black.
void DefaultGraphicsDac(uint8_t* dac) {
  static constexpr uint8_t kCga[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                          {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                          {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                          {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  static constexpr uint8_t kGreys[16] = {0,  5,  8,  11, 14, 17, 20, 24,
                                         28, 32, 36, 40, 45, 50, 56, 63};
  int n = 0;
  for (const auto& c : kCga) {
    for (int k = 0; k < 3; ++k) dac[n++] = c[k];
  }
  for (uint8_t g : kGreys) {
    for (int k = 0; k < 3; ++k) dac[n++] = g;
  }
  // Each wheel runs blue, magenta, red, yellow, green, cyan and back, 24 steps, between a
  // low and a high level.
  static constexpr uint8_t kLevels[9][2] = {{0, 63},  {31, 63}, {45, 63}, {0, 28}, {14, 28},
                                            {20, 28}, {0, 16},  {8, 16},  {11, 16}};
  for (const auto& lv : kLevels) {
    const int lo = lv[0], hi = lv[1];
    auto ramp = [&](int step) { return lo + (hi - lo) * step / 4; };
    for (int s = 0; s < 24; ++s) {
      const int seg = s / 4, step = s % 4;
      int r = lo, g = lo, b = lo;
      switch (seg) {
        case 0:
          b = hi;
          r = ramp(step);
          break;
        case 1:
          r = hi;
          b = ramp(4 - step);
          break;
        case 2:
          r = hi;
          g = ramp(step);
          break;
        case 3:
          g = hi;
          r = ramp(4 - step);
          break;
        case 4:
          g = hi;
          b = ramp(step);
          break;
        default:
          b = hi;
          g = ramp(4 - step);
          break;
      }
      dac[n++] = static_cast<uint8_t>(r);
      dac[n++] = static_cast<uint8_t>(g);
      dac[n++] = static_cast<uint8_t>(b);
    }
  }
  while (n < 768) dac[n++] = 0;
}

}  // namespace

void Bios::PowerOn() {
  // Default vectors point into the ROM; the machine runs the matching service there.
  for (int v = 0; v < 256; ++v) {
    const platform::FarPtr entry = RomVector(static_cast<uint8_t>(v));
    m_.Write16(v * 4, entry.offset);
    m_.Write16(v * 4 + 2, entry.segment);
  }
  for (uint32_t a = kBda; a < kBda + 0x100; ++a) m_.Write8(a, 0);
  m_.Write16(kBda + 0x10, 0x0061);  // equipment: colour 80x25, keyboard...
  m_.Write16(kBda + 0x13, 640);     // conventional memory in KB
  m_.Write16(kKeyHead, kKeyBufferStart);
  m_.Write16(kKeyTail, kKeyBufferStart);
  m_.Write16(kBda + 0x80, kKeyBufferStart);
  m_.Write16(kBda + 0x82, kKeyBufferEnd);
  m_.Write16(kCrtcPort, 0x3D4);
  SetVideoMode(0x03);
}

namespace {

// What a mode set leaves in the BIOS data area and the VGA.
struct VideoModeSetup {
  uint16_t columns;
  uint16_t page_bytes;
  uint8_t char_height;
  uint8_t misc_output;  // bits 7,6: 01, the 400-line polarity
  Vga::Mode vga_mode;
  void (*load_dac)(uint8_t* dac);
};

constexpr VideoModeSetup kText80x25{80, 0x1000, 16, 0x67, Vga::Mode::kText80x25, DefaultTextDac};
constexpr VideoModeSetup kGraphics320x200{
    40, 0xFA00, 8, 0x63, Vga::Mode::kGraphics320x200, DefaultGraphicsDac};

}  // namespace

void Bios::SetVideoMode(uint8_t mode_byte) {
  m_.TraceEvent("int").Hex("int", 0x10).Hex("ah", 0x00).Hex("al", mode_byte);
  const uint8_t mode = mode_byte & 0x7F;
  const bool clear = (mode_byte & 0x80) == 0;
  if (mode != 0x13 && mode != 0x03 && mode != 0x02) return;  // only the modes the intro needs
  const VideoModeSetup& setup = mode == 0x13 ? kGraphics320x200 : kText80x25;

  m_.Write8(kVideoMode, mode);
  m_.Write16(kColumns, setup.columns);
  m_.Write16(kPageSize, setup.page_bytes);
  m_.Write16(kPageOffset, 0);
  for (int p = 0; p < 8; ++p) m_.Write16(kCursorPositions + 2 * p, 0);
  m_.Write8(kActivePage, 0);
  m_.Write8(kRowsMinusOne, 24);
  m_.Write8(kCharHeight, setup.char_height);
  if (clear && mode == 0x13) {
    for (uint32_t a = 0xA0000; a < 0xB0000; ++a) m_.Write8(a, 0);
  } else if (clear) {
    for (uint32_t a = 0xB8000; a < 0xC0000; a += 2) m_.Write16(a, 0x0720);
  }

  Vga& vga = m_.vga();
  vga.set_misc_output(setup.misc_output);
  uint8_t dac[768];
  setup.load_dac(dac);
  vga.LoadDac(dac, 0, 256);
  vga.set_crtc(0x0C, 0);
  vga.set_crtc(0x0D, 0);
  vga.SetMode(setup.vga_mode, m_.now());
  // The new timing moves the next retrace.
  m_.scheduler().Schedule(EventSlot::kRetraceStart, vga.next_retrace_ns());
  if (mode == 0x13) return;

  // The default shape, recorded as the CGA lines 6..7 and emulated on the 16-line cell.
  m_.Write16(kCursorShape, 0x0607);
  vga.set_crtc(0x0A, 0x0D);
  vga.set_crtc(0x0B, 0x0E);
  UpdateCrtcCursor();
}

void Bios::SetCursorShape(uint8_t start, uint8_t end) {
  m_.TraceEvent("int").Hex("int", 0x10).Hex("ah", 0x01).Hex("ch", start).Hex("cl", end);
  m_.Write16(kCursorShape, static_cast<uint16_t>((start << 8) | end));
  // Cursor emulation: shapes given for the 8-line CGA cell are scaled to the 16-line cell.
  uint8_t first = start, last = end;
  if ((first & 0xE0) == 0 && (last & 0xE0) == 0) {
    const uint8_t bottom = static_cast<uint8_t>(m_.Read8(kCharHeight) - 1);
    if (last < first) {
      if (last != 0) {
        first = last;
        last = bottom;
      }
    } else if ((first | last) >= 4 && last < 8) {
      if (first + 2 < last) {
        if (first > 2) first = static_cast<uint8_t>((bottom + 1) / 2);
        last = bottom;
      } else {
        first = static_cast<uint8_t>(first - last + bottom);
        last = bottom;
        if (bottom > 0x0C) {
          --first;
          --last;
        }
      }
    }
  }
  m_.vga().set_crtc(0x0A, first);
  m_.vga().set_crtc(0x0B, last);
}

void Bios::UpdateCrtcCursor() {
  const uint8_t page = m_.Read8(kActivePage);
  const uint16_t pos = m_.Read16(kCursorPositions + 2 * page);
  const uint16_t location =
      static_cast<uint16_t>(m_.Read16(kPageOffset) / 2 + (pos >> 8) * 80 + (pos & 0xFF));
  m_.vga().set_crtc(0x0E, static_cast<uint8_t>(location >> 8));
  m_.vga().set_crtc(0x0F, static_cast<uint8_t>(location));
}

void Bios::SetCursorPosition(uint8_t page, uint8_t row, uint8_t column) {
  m_.TraceEvent("int")
      .Hex("int", 0x10)
      .Hex("ah", 0x02)
      .Hex("bh", page)
      .Hex("dh", row)
      .Hex("dl", column);
  m_.Write16(kCursorPositions + 2 * (page & 7), static_cast<uint16_t>((row << 8) | column));
  if ((page & 7) == m_.Read8(kActivePage)) UpdateCrtcCursor();
}

platform::CursorInfo Bios::ReadCursor(uint8_t page) const {
  const uint16_t pos = m_.Read16(kCursorPositions + 2 * (page & 7));
  const uint16_t shape = m_.Read16(kCursorShape);
  platform::CursorInfo info{static_cast<uint8_t>(pos >> 8), static_cast<uint8_t>(pos),
                            static_cast<uint8_t>(shape >> 8), static_cast<uint8_t>(shape)};
  m_.TraceEvent("int")
      .Hex("int", 0x10)
      .Hex("ah", 0x03)
      .Hex("bh", page)
      .Hex("dx", pos, 4)
      .Hex("cx", shape, 4);
  return info;
}

void Bios::SelectDisplayPage(uint8_t page) {
  m_.TraceEvent("int").Hex("int", 0x10).Hex("ah", 0x05).Hex("al", page);
  if (m_.Read8(kVideoMode) == 0x13) return;
  page &= 7;
  m_.Write8(kActivePage, page);
  m_.Write16(kPageOffset, static_cast<uint16_t>(page * 0x1000));
  const uint16_t start = static_cast<uint16_t>(page * 0x800);
  m_.vga().set_crtc(0x0C, static_cast<uint8_t>(start >> 8));
  m_.vga().set_crtc(0x0D, static_cast<uint8_t>(start));
  UpdateCrtcCursor();
}

platform::DisplayCombination Bios::ReadDisplayCombination() const {
  const uint8_t code = static_cast<uint8_t>(m_.profile().display);
  m_.TraceEvent("int").Hex("int", 0x10).Hex("ah", 0x1A).Hex("al", 0x00).Hex("bl", code);
  return {0x1A, code, 0x00};
}

void Bios::ScrollUp(uint8_t attribute) {
  const uint32_t base = 0xB8000 + m_.Read16(kPageOffset);
  for (uint32_t i = 0; i < 24 * 160; ++i) m_.Write8(base + i, m_.Read8(base + 160 + i));
  for (uint32_t i = 24 * 160; i < 25 * 160; i += 2)
    m_.Write16(base + i, static_cast<uint16_t>((attribute << 8) | 0x20));
}

void Bios::Teletype(uint8_t ch) {
  if (m_.Read8(kVideoMode) == 0x13) return;  // no text to write on the graphics screen
  const uint8_t page = m_.Read8(kActivePage);
  const uint32_t pos_addr = kCursorPositions + 2 * page;
  uint16_t pos = m_.Read16(pos_addr);
  int row = pos >> 8, col = pos & 0xFF;
  const uint32_t base = 0xB8000 + m_.Read16(kPageOffset);
  switch (ch) {
    case 0x07:
      Beep(true);
      return;
    case 0x08:
      if (col > 0) --col;
      break;
    case 0x0D:
      col = 0;
      break;
    case 0x0A:
      ++row;
      break;
    default:
      m_.Write8(base + (row * 80 + col) * 2, ch);
      ++col;
      if (col >= 80) {
        col = 0;
        ++row;
      }
      break;
  }
  if (row > 24) {
    // The new line takes the attribute under the cursor, as the BIOS does.
    const uint8_t attribute = m_.Read8(base + (24 * 80 + (col < 80 ? col : 79)) * 2 + 1);
    ScrollUp(attribute);
    row = 24;
  }
  m_.Write16(pos_addr, static_cast<uint16_t>((row << 8) | col));
  UpdateCrtcCursor();
}

void Bios::Beep(bool blocking) {
  // Divisor 1331: 896 Hz.
  Speaker& s = m_.speaker();
  m_.SyncAudio();
  s.Write(0x43, 0xB6);
  s.Write(0x42, 1331 & 0xFF);
  s.Write(0x42, 1331 >> 8);
  s.Write(0x61, static_cast<uint8_t>(s.Read(0x61) | 0x03));
  const Nanoseconds end = m_.now() + 500 * kNsPerMs;
  m_.scheduler().Schedule(EventSlot::kSpeakerStop, end);
  if (blocking) m_.WaitUntil(end);
}

void Bios::StopBeep() {
  m_.SyncAudio();
  Speaker& s = m_.speaker();
  s.Write(0x61, static_cast<uint8_t>(s.Read(0x61) & ~0x03));
}

bool Bios::WaitMicroseconds(uint32_t microseconds) {
  m_.TraceEvent("int")
      .Hex("int", 0x15)
      .Hex("ah", 0x86)
      .Hex("cx", microseconds >> 16, 4)
      .Hex("dx", microseconds & 0xFFFF, 4);
  m_.WaitUntil(m_.now() + Nanoseconds{microseconds} * kNsPerUs);
  return true;
}

bool Bios::KeyBufferEmpty() const {
  return m_.Read16(kKeyHead) == m_.Read16(kKeyTail);
}

uint16_t Bios::WaitKey() {
  while (KeyBufferEmpty()) {
    waiting_for_key_ = true;
    m_.WaitForNextEvent();
  }
  waiting_for_key_ = false;
  const uint16_t head = m_.Read16(kKeyHead);
  uint16_t key = m_.Read16(kBda + head);
  uint16_t next = static_cast<uint16_t>(head + 2);
  if (next >= kKeyBufferEnd) next = kKeyBufferStart;
  m_.Write16(kKeyHead, next);
  // Function 00h reports the grey keys as their white twins.
  if ((key & 0xFF) == 0xE0 && (key >> 8) != 0) key &= 0xFF00;
  if ((key >> 8) == 0xE0)
    key = static_cast<uint16_t>(((key & 0xFF) == 0x2F ? 0x3500 : 0x1C00) | (key & 0xFF));
  m_.TraceEvent("int").Hex("int", 0x16).Hex("ah", 0x00).Hex("ax", key, 4);
  return key;
}

void Bios::StoreKey(uint16_t key) {
  const uint16_t tail = m_.Read16(kKeyTail);
  uint16_t next = static_cast<uint16_t>(tail + 2);
  if (next >= kKeyBufferEnd) next = kKeyBufferStart;
  if (next == m_.Read16(kKeyHead)) return;  // full: the key is dropped
  m_.Write16(kBda + tail, key);
  m_.Write16(kKeyTail, next);
}

void Bios::KeyboardInterrupt() {
  const uint8_t byte = m_.keyboard().Read(0x60);
  if (byte == 0xE0) {
    extended_prefix_ = true;
    m_.pic().Write(0x20, 0x20);
    return;
  }
  const bool extended = extended_prefix_;
  extended_prefix_ = false;
  const bool release = byte & 0x80;
  const uint8_t code = byte & 0x7F;
  uint8_t flags = m_.Read8(kShiftFlags);
  auto set_flag = [&](uint8_t bit) {
    flags = release ? static_cast<uint8_t>(flags & ~bit) : static_cast<uint8_t>(flags | bit);
  };
  switch (code) {
    case 0x2A:
      if (!extended) set_flag(kShiftLeft);
      break;  // E0 2A is a fake shift
    case 0x36:
      if (!extended) set_flag(kShiftRight);
      break;
    case 0x1D:
      set_flag(kCtrl);
      break;
    case 0x38:
      set_flag(kAlt);
      break;
    case 0x3A:
      if (!release) flags ^= kCapsLock;
      break;
    default:
      if (!release && code < 0x59) {
        const KeyRow& row = kKeyTable[code];
        uint16_t key;
        if (flags & kAlt) {
          key = row.alt;
        } else if (flags & kCtrl) {
          key = row.ctrl;
        } else {
          bool shifted = (flags & (kShiftLeft | kShiftRight)) != 0;
          const uint8_t normal = static_cast<uint8_t>(row.normal);
          if ((flags & kCapsLock) && normal >= 'a' && normal <= 'z') shifted = !shifted;
          key = shifted ? row.shift : row.normal;
        }
        if (extended && key != 0) {
          // Grey keys: the arrows and their block carry E0 as the character; the grey Enter
          // and slash carry E0 as the scan code.
          if (code == 0x1C || code == 0x35) {
            key = static_cast<uint16_t>(0xE000 | (key & 0xFF));
          } else if ((key & 0xFF) == 0 || code >= 0x47) {
            key = static_cast<uint16_t>((row.normal & 0xFF00) | 0xE0);
            if (flags & kCtrl) key = static_cast<uint16_t>((row.ctrl & 0xFF00) | 0xE0);
          }
        }
        if (key != 0) StoreKey(key);
      }
      break;
  }
  m_.Write8(kShiftFlags, flags);
  m_.pic().Write(0x20, 0x20);
}

void Bios::DefaultHardwareInterrupt(uint8_t vector) {
  if (vector >= 0x70 && vector < 0x78) m_.pic().Write(0xA0, 0x20);
  m_.pic().Write(0x20, 0x20);
}

}  // namespace pc
