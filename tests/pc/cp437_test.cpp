// Code page 437 to Unicode and UTF-8, checked at known points and against glibc's iconv
// for the part of the page that iconv maps to the same characters.

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <string>

#include "pc/charset/cp437.h"

namespace {

struct Point {
  const char* name;
  int byte;
  char16_t unicode;
};

TEST(Cp437, KnownPointsMapToTheirCharacters) {
  const Point points[] = {
      {"blank cell", 0x00, u' '},
      {"smiling face", 0x01, u'\u263A'},
      {"eighth note", 0x0D, u'\u266A'},
      {"inverse circle", 0x0A, u'\u25D9'},
      {"left arrow", 0x1B, u'\u2190'},
      {"down triangle", 0x1F, u'\u25BC'},
      {"house", 0x7F, u'\u2302'},
      {"C cedilla", 0x80, u'\u00C7'},
      {"light shade", 0xB0, u'\u2591'},
      {"double cross", 0xCE, u'\u256C'},
      {"upper half block", 0xDF, u'\u2580'},
      {"sharp s", 0xE1, u'\u00DF'},
      {"black square", 0xFE, u'\u25A0'},
      {"no-break space", 0xFF, u'\u00A0'},
  };
  for (const auto& p : points) EXPECT_EQ(pc::kCp437ToUnicode[p.byte], p.unicode) << p.name;
}

// One byte through iconv's CP437 converter; 0 when it cannot convert it.
char16_t IconvCp437(iconv_t cd, uint8_t byte) {
  char in[1] = {static_cast<char>(byte)};
  unsigned char out[4] = {};
  char* in_ptr = in;
  char* out_ptr = reinterpret_cast<char*>(out);
  size_t in_left = 1, out_left = sizeof out;
  if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1)) return 0;
  return static_cast<char16_t>(out[0] << 8 | out[1]);
}

TEST(Cp437, PrintableAndHighHalfAgreeWithIconv) {
  // iconv reads 0x00-0x1F and 0x7F as controls; the VGA shows symbols there, so those are
  // left to the known points above.
  iconv_t cd = iconv_open("UTF-16BE", "CP437");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int byte = 0x20; byte < 0x100; ++byte) {
    if (byte == 0x7F) continue;
    EXPECT_EQ(pc::kCp437ToUnicode[byte], IconvCp437(cd, byte)) << "0x" << std::hex << byte;
  }
  iconv_close(cd);
}

TEST(Cp437, ControlBytesAreSymbolsAndDistinct) {
  for (int a = 0x01; a < 0x20; ++a) {
    EXPECT_GE(pc::kCp437ToUnicode[a], 0xA0) << "0x" << std::hex << a;
    for (int b = a + 1; b < 0x20; ++b)
      EXPECT_NE(pc::kCp437ToUnicode[a], pc::kCp437ToUnicode[b]) << std::hex << a << " " << b;
  }
}

struct Conversion {
  const char* name;
  std::string bytes;
  bool keep_controls;
  std::string utf8;
};

TEST(Cp437, ToUtf8) {
  const Conversion cases[] = {
      {"ascii passes unchanged", "C:\\>dir", false, "C:\\>dir"},
      {"one, two and three byte sequences", "A\xE1\xDB", false, "A\xC3\x9F\xE2\x96\x88"},
      {"terminal controls pass when kept", "\a\b\t\n\r", true, "\a\b\t\n\r"},
      {"terminal controls become symbols otherwise", "\r\n", false, "\xE2\x99\xAA\xE2\x97\x99"},
      {"other controls are always symbols", std::string("\x00\x1B\x0C\x7F", 4), true,
       " \xE2\x86\x90\xE2\x99\x80\xE2\x8C\x82"},
      {"program output with a line end", "OK\xFE\r\n", true, "OK\xE2\x96\xA0\r\n"},
      {"no-break space", "\xFF", true, "\xC2\xA0"},
      {"empty", "", true, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pc::Cp437ToUtf8(c.bytes, c.keep_controls), c.utf8) << c.name;
}

}  // namespace
