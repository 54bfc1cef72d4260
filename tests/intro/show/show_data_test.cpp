// The show's built constant data: the ShowAssets block, CharMap and ShowText.
#include "intro/show/show_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "intro/show/typewriter.h"

namespace {

using namespace intro;

TEST(ShowAssets, PaletteHoldsFiveColoursThenBlack) {
  const uint8_t expected[15] = {0, 0, 0, 7, 7, 7, 0, 0, 54, 20, 20, 63, 61, 62, 63};
  for (int i = 0; i < 768; ++i) {
    EXPECT_EQ(ShowAssets[i], i < 15 ? expected[i] : 0) << "palette byte " << i;
  }
}

TEST(ShowAssets, LogoUsesColours0To4AndLeavesTheBarFieldsBlack) {
  const uint8_t* logo = ShowAssets + kShowLogoOffset;
  int used[5] = {};
  for (int row = 0; row < 156; ++row) {
    for (int x = 0; x < 320; ++x) {
      const uint8_t c = logo[row * 320 + x];
      ASSERT_LE(c, 4) << x << "," << row;
      ++used[c];
      if (row < 8 && row % 2 == 0 && (x < 64 || x >= 256)) {
        ASSERT_EQ(c, 0) << x << "," << row;
      }
    }
  }
  // A logo, not an empty field: every colour of the shading appears.
  for (int c = 1; c <= 4; ++c) EXPECT_GT(used[c], 200) << "colour " << c;
}

// The lettering stands clear of both screen edges: in columns 0..7 and 312..319 only the
// backdrop's lines, which run across the whole width, so that each row's sixteen edge pixels
// are one colour; and somewhere just inside the margins the letters do begin.
TEST(ShowAssets, LogoKeepsAnEightPixelMarginOnBothSides) {
  const uint8_t* logo = ShowAssets + kShowLogoOffset;
  int inside_left = 0, inside_right = 0;
  for (int row = 0; row < 156; ++row) {
    const uint8_t* line = logo + row * 320;
    for (int x = 0; x < 320; ++x) {
      if (x < 8 || x >= 312) {
        ASSERT_EQ(line[x], line[0]) << "row " << row << " column " << x;
      } else if (line[x] != line[0]) {
        inside_left += x < 24;
        inside_right += x >= 296;
      }
    }
  }
  EXPECT_GT(inside_left, 0) << "the logo is centred: its left edge lies near the margin";
  EXPECT_GT(inside_right, 0) << "the logo is centred: its right edge lies near the margin";
}

TEST(ShowAssets, GapAndWipeRowAreZeros) {
  for (int i = 50688; i < kShowFontOffset; ++i) ASSERT_EQ(ShowAssets[i], 0) << i;
  for (int i = kWipeRowOffset; i < kWipeRowOffset + 320; ++i) ASSERT_EQ(ShowAssets[i], 0) << i;
}

TEST(ShowFont, InkOnBlackWithAGapColumnAndDescendersOnly) {
  const std::string descenders = ",gjpqy";
  for (int g = 0; g < 96; ++g) {
    const uint8_t* glyph = ShowAssets + kShowFontOffset + 64 * g;
    int ink = 0;
    for (int row = 0; row < 8; ++row) {
      for (int x = 0; x < 8; ++x) {
        const uint8_t c = glyph[row * 8 + x];
        ASSERT_TRUE(c == 0 || c == 4) << "glyph " << g;
        if (c == 0) continue;
        ++ink;
        EXPECT_NE(x, 7) << "glyph " << g << " row " << row;
        if (row == 7) {
          EXPECT_NE(descenders.find(static_cast<char>(CharMap[g])), std::string::npos) << g;
        }
      }
    }
    // Every character that the font maps, except the space, has a picture.
    const bool mapped = CharMap[g] > 0x20 && GlyphFor(CharMap[g]) == g;
    EXPECT_EQ(ink > 0, mapped) << "glyph " << g;
  }
}

TEST(CharMap, IsTheCodeOrderWithTheMissingCharactersBlanked) {
  for (int i = 0; i < 96; ++i) {
    uint8_t expected = static_cast<uint8_t>(0x20 + i);
    for (int blank : {10, 16, 27, 28, 30, 32, 62, 63, 64, 92, 93, 94, 95}) {
      if (i == blank) expected = 0x20;
    }
    if (i == 91) expected = 0x00;
    EXPECT_EQ(CharMap[i], expected) << "position " << i;
  }
}

// Splits ShowText at its codes: each page is followed by 0x0E, a blank page of the same
// length and 0x0D; the stream ends with 0.
TEST(ShowText, FourPagesEachFollowedByAPauseAndABlankPage) {
  const size_t lines_per_page[] = {5, 5, 3, 4};
  const uint8_t* p = ShowText;
  std::vector<std::string> pages;
  for (size_t lines : lines_per_page) {
    std::string page;
    while (*p != 0x0E) {
      ASSERT_NE(*p, 0) << "text ends inside page " << pages.size() + 1;
      ASSERT_NE(GlyphFor(*p), 95) << "unmappable byte in page " << pages.size() + 1;
      page += static_cast<char>(*p++);
    }
    ++p;
    ASSERT_EQ(page.size(), 39 * lines) << "page " << pages.size() + 1;
    for (size_t i = 0; i < page.size(); ++i)
      ASSERT_EQ(p[i], ' ') << "blank page " << pages.size() + 1;
    p += page.size();
    ASSERT_EQ(*p++, 0x0D);
    pages.push_back(page);
  }
  EXPECT_EQ(*p, 0);
  EXPECT_EQ(p - ShowText, 1334);

  EXPECT_NE(pages[0].find("qVx"), std::string::npos);
  EXPECT_EQ(pages[0].substr(78, 39), std::string(39, ' ')) << "page 1, line 3 is empty";
  EXPECT_EQ(pages[2].rfind("CREDITS:", 0), 0u);
  EXPECT_NE(pages[2].find("VaLDoR"), std::string::npos);
  EXPECT_EQ(pages[3].rfind("GREETS:", 0), 0u);
}

}  // namespace
