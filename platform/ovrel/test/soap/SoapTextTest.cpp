// Text forms of the SOAP wire: escaping, numbers, date-times, Base64.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Ovrel/Soap/Text.h"

namespace {

using namespace Ovrel::Soap;

TEST(SoapText, EscapesMarkupAndReplacesCharactersXmlForbids) {
   // Each row gives an input, its expected text form and its expected attribute form. Text escapes
   // <, & and > and writes CR as a character reference. An attribute also escapes the double
   // quote, tab and LF. NUL, other control bytes and malformed UTF-8 are replaced byte by byte:
   // the truncated row gives one replacement and the three-byte surrogate row gives three.
   // Well-formed multi-byte sequences pass through unchanged.
   struct Row {
      std::string in, text, attribute;
   } rows[] = {
      {"a<b&\"c>", "a&lt;b&amp;\"c&gt;", "a&lt;b&amp;&quot;c&gt;"},
      {std::string("x\0y", 3), "x\xEF\xBF\xBDy", "x\xEF\xBF\xBDy"},
      {"\x01\x1F", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"tab\tnl\ncr\r", "tab\tnl\ncr&#13;", "tab&#9;nl&#10;cr&#13;"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xC3", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},                    // truncated sequence
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // U+FFFF
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
   };
   for (const Row& r : rows) {
      std::string text, attribute;
      AppendEscapedText(text, r.in);
      AppendEscapedAttribute(attribute, r.in);
      // The input is streamed with each failure so that the failing row can be told apart.
      EXPECT_EQ(r.text, text) << r.in;
      EXPECT_EQ(r.attribute, attribute) << r.in;
   }
}

// Each value must parse back equal to itself, including a subnormal, the largest double and a
// 17-digit integer.
TEST(SoapText, DoublesAreShortestAndReadBackExactly) {
   const double values[] = {0.0, -0.0, 1.5, 0.1, 1.0 / 3, 1e300, -2.2250738585072014e-308, 4.9e-324,
                            std::numeric_limits<double>::max(), 123456789012345678.0};
   for (double v : values) {
      std::string s;
      AppendDouble(s, v);
      double back = 0;
      ASSERT_TRUE(ParseDouble(s, back)) << s;
      // The sign is checked apart from equality, because 0.0 == -0.0 would hide a lost sign.
      EXPECT_EQ(std::signbit(v), std::signbit(back)) << s;
      EXPECT_EQ(v, back) << s;
   }
   std::string s;
   AppendDouble(s, 1.5);
   // The shortest form is required: 1.5 must be written "1.5" and not a longer expansion, and
   // likewise 0.1f as a float.
   EXPECT_EQ("1.5", s);
   struct Special {
      double v;
      const char* text;
   } specials[] = {{std::nan(""), "NaN"}, {HUGE_VAL, "INF"}, {-HUGE_VAL, "-INF"}};
   for (const Special& sp : specials) {
      std::string t;
      AppendDouble(t, sp.v);
      EXPECT_EQ(sp.text, t);
      double back = 0;
      ASSERT_TRUE(ParseDouble(t, back));
      // NaN is compared with isnan because NaN never equals itself.
      EXPECT_EQ(std::isnan(sp.v), std::isnan(back));
      if (!std::isnan(sp.v)) {
         EXPECT_EQ(sp.v, back);
      }
   }
   std::string f;
   AppendFloat(f, 0.1f);
   EXPECT_EQ("0.1", f);
   // Empty text, trailing junk, doubled signs, hex and lower-case "inf" are refused, so only the
   // exact specials above are accepted.
   for (const char* bad : {"", "1.5x", "abc", "1e", "--1", "0x10", "inf"}) {
      double v;
      EXPECT_FALSE(ParseDouble(bad, v)) << bad;
   }
}

TEST(SoapText, IntegersAndBooleans) {
   int32_t i;
   int64_t l;
   bool b;
   // Surrounding whitespace and a leading plus are accepted, and INT32_MIN still fits.
   EXPECT_TRUE(ParseInt32(" -2147483648\n", i));
   EXPECT_EQ(INT32_MIN, i);
   EXPECT_TRUE(ParseInt32("+7", i));
   EXPECT_EQ(7, i);
   // The refused inputs are INT32_MAX + 1, a fraction, empty text, whitespace only, trailing junk
   // and hex.
   for (const char* bad : {"2147483648", "1.0", "", "12a", " ", "0x1"}) EXPECT_FALSE(ParseInt32(bad, i)) << bad;
   EXPECT_TRUE(ParseInt64("9223372036854775807", l));
   EXPECT_EQ(INT64_MAX, l);
   // INT64_MAX is accepted, and one more than it is refused as an overflow.
   EXPECT_FALSE(ParseInt64("9223372036854775808", l));
   // "1" and "false" are accepted as booleans, and "yes" is refused.
   EXPECT_TRUE(ParseBool("1", b) && b);
   EXPECT_TRUE(ParseBool("false", b) && !b);
   EXPECT_FALSE(ParseBool("yes", b));
}

// Output is always UTC with a Z and six fraction digits.
TEST(SoapText, DateTimesInUtcWithMicroseconds) {
   using Kelvo::System::DateTime;
   std::string s;
   AppendDateTime(s, DateTime{2026, 12, 14, 13, 53, 22, 123456});
   EXPECT_EQ("2026-12-14T13:53:22.123456Z", s);
   struct Row {
      const char* text;
      DateTime want;
   } rows[] = {
      {"2026-12-14T13:53:22.123456Z", {2026, 12, 14, 13, 53, 22, 123456}},
      {"2026-12-14T13:53:22Z", {2026, 12, 14, 13, 53, 22, 0}},
      {"2026-12-14T13:53:22.5", {2026, 12, 14, 13, 53, 22, 500000}},
      {"2026-12-14T13:53:22.123456789Z", {2026, 12, 14, 13, 53, 22, 123456}},
      {"2026-12-31T23:30:00-01:00", {2027, 1, 1, 0, 30, 0, 0}},
      {"2024-03-01T00:10:00+01:00", {2024, 2, 29, 23, 10, 0, 0}},
   };
   for (const Row& r : rows) {
      DateTime d{};
      ASSERT_TRUE(ParseDateTime(r.text, d)) << r.text;
      // All fields are compared as one vector, so a failure shows every field at once.
      EXPECT_EQ(std::vector<int>({r.want.year, r.want.month, r.want.day, r.want.hour, r.want.minute, r.want.second,
                                  r.want.microsecond}),
                std::vector<int>({d.year, d.month, d.day, d.hour, d.minute, d.second, d.microsecond}))
         << r.text;
   }
   // The refused inputs are month 13, February 29 in a year that is not a leap year, a space for
   // T, hour 24, an empty fraction, a one-digit offset hour, junk after Z, and ten fraction
   // digits.
   for (const char* bad : {"2026-13-01T00:00:00Z", "2026-02-29T00:00:00Z", "2026-12-14 13:53:22Z",
                           "2026-12-14T24:00:00Z", "2026-12-14T13:53:22.Z", "2026-12-14T13:53:22+1:00",
                           "2026-12-14T13:53:22Zjunk", "2026-12-14T13:53:22.1234567890Z"}) {
      DateTime d{};
      EXPECT_FALSE(ParseDateTime(bad, d)) << bad;
   }
}

TEST(SoapText, Base64RoundTripsEveryLengthAndRefusesJunk) {
   std::vector<uint8_t> bytes;
   // Lengths 0 to 7 cover every remainder modulo 3, so all the padding cases are hit. The byte is
   // appended after encoding, so the first pass encodes nothing. The value wraps modulo 256: n = 1
   // gives 287, which is stored as 31.
   for (int n = 0; n < 8; ++n) {
      std::string s;
      AppendBase64(s, bytes.data(), bytes.size());
      EXPECT_EQ(0u, s.size() % 4);
      std::vector<uint8_t> back;
      ASSERT_TRUE(ParseBase64(s, back)) << s;
      EXPECT_EQ(bytes, back);
      bytes.push_back(static_cast<uint8_t>(n * 37 + 250));
   }
   std::string s;
   const uint8_t three[] = {0, 1, 2};
   AppendBase64(s, three, 3);
   // Three bytes fill one group exactly, so no padding is written.
   EXPECT_EQ("AAEC", s);
   std::vector<uint8_t> out;
   // A character outside the alphabet, and padding in the middle of the text, are refused.
   EXPECT_FALSE(ParseBase64("AA*C", out));
   EXPECT_FALSE(ParseBase64("A=AA", out));
}

}  // namespace
