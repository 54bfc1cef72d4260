#include "intro/show/typewriter.h"

#include "intro/intro.h"
#include "intro/show/level_bars.h"
#include "intro/show/show.h"
#include "intro/show/show_data.h"
#include "platform/platform.h"

namespace intro {

namespace {

constexpr uint16_t kKeyboardData = 0x60;  // the last scan code the keyboard sent
constexpr uint8_t kMissingGlyph = 95;

// Port 0x60 keeps the last code until the next one arrives; with IRQ 1 masked nothing else
// takes it away. Releases (0x81, 0xB9) and other keys do not end the show.
bool UserEndsShow() {
  const uint8_t code = platform::In8(kKeyboardData);
  return code == kScanEsc || code == kScanSpace;
}

void DrawGlyph(uint16_t at, uint8_t glyph) {
  const uint8_t* picture = ShowAssets + kShowFontOffset + kGlyphBytes * glyph;
  for (uint16_t row = 0; row < 8; ++row) {
    platform::CopyToFar(platform::MakeFar(platform::vga::kGraphicsSegment, at + kScreenWidth * row),
                        picture + 8 * row, 8);
  }
}

}  // namespace

uint32_t TypewriterFramesToLastPause(const uint8_t* text) {
  uint32_t frames = 0, last_pause = 0;
  bool paused = false;
  for (const uint8_t* p = text; *p != kTextEnd; ++p) {
    if (*p == kTextPause) {
      last_pause = frames;
      paused = true;
      frames += kPauseFrames;
    } else if (*p != kTextHomeCode) {
      ++frames;
    }
  }
  return paused ? last_pause + kPauseFrames / 2 : frames;
}

uint32_t TypewriterPassFrames(const uint8_t* text) {
  uint32_t frames = 0;
  for (const uint8_t* p = text; *p != kTextEnd; ++p) {
    if (*p == kTextPause) {
      frames += kPauseFrames;
    } else if (*p != kTextHomeCode) {
      ++frames;
    }
  }
  return frames;
}

uint32_t ShowTextPassFrames() {
  return TypewriterPassFrames(ShowText);
}

uint32_t ShowFramesToLastPause() {
  return kRevealFrames + TypewriterFramesToLastPause(ShowText);
}

uint32_t ShowPageStarts(uint32_t* starts, uint32_t max, uint32_t* cycle) {
  // A page counts from its start once it shows a character: the blank page at the end, which
  // clears the text area, is none.
  uint32_t frames = 0, pages = 0, page_start = 0;
  bool shown = false;
  for (const uint8_t* p = ShowText; *p != kTextEnd; ++p) {
    if (*p == kTextPause) {
      frames += kPauseFrames;
      page_start = frames;
      shown = false;
    } else if (*p != kTextHomeCode) {
      if (*p != ' ' && !shown) {
        if (pages < max) starts[pages] = kRevealFrames + page_start;
        ++pages;
        shown = true;
      }
      ++frames;
    }
  }
  *cycle = frames;
  return pages;
}

uint8_t GlyphFor(uint8_t character) {
  for (uint8_t glyph = 0; glyph < kGlyphCount; ++glyph) {
    if (CharMap[glyph] == character) return glyph;
  }
  return kMissingGlyph;
}

uint16_t CellOffset(TypeCursor& cursor) {
  if (cursor.line_base > kTextLastLine) cursor.line_base = kTextHome;
  return static_cast<uint16_t>(cursor.line_base + cursor.x);
}

void StepTypeCursor(TypeCursor& cursor) {
  if (cursor.x == kLastCellX) {
    cursor.line_base = static_cast<uint16_t>(cursor.line_base + kTextLineStep);
    cursor.x = 0;
  } else {
    cursor.x = static_cast<uint16_t>(cursor.x + 8);
  }
}

void RunTypewriter() {
  const uint8_t* read = ShowText;
  TypeCursor cursor;
  for (;;) {
    const uint8_t byte = *read++;
    if (byte == kTextEnd) {
      // The last blank page has cleared the text area already; start over without a frame.
      cursor = TypeCursor{};
      read = ShowText;
      continue;
    }
    if (byte == kTextPause) {
      for (uint16_t pass = 0; pass < kPauseFrames; ++pass) {
        platform::WaitRetrace();
        DrawLevelBars();
        platform::WaitMicroseconds(kPauseWaitUs);
        if (UserEndsShow()) return;
      }
      cursor = TypeCursor{};
      continue;
    }
    if (byte == kTextHomeCode) {
      cursor = TypeCursor{};
      continue;
    }
    // Any other byte is a character, control bytes included: it takes a cell and a frame.
    DrawGlyph(CellOffset(cursor), GlyphFor(byte));
    StepTypeCursor(cursor);
    platform::WaitRetrace();
    DrawLevelBars();
    if (UserEndsShow()) return;
  }
}

}  // namespace intro
