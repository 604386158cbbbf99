/*
 * Converts values to and from the text forms used in SOAP XML. It escapes strings for element text
 * and attribute values, writes numbers, dates and base64, and parses those forms back. Escaping
 * walks the input once, copying unchanged runs in bulk and splicing in entity references or a
 * replacement sequence; ValidSequence decides which bytes form allowed UTF-8 XML characters. The
 * boolean, number and date parsers trim XML white space first, need the whole remaining text to be
 * consumed, and report failure by returning false. Dates are written and read as UTC, with years
 * kept to 0..9999.
 */
#include "Ovrel/Soap/Text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace Ovrel {
namespace Soap {

namespace {

// Appended once for each byte that ValidSequence rejects, so three bad bytes in a row yield three
// copies.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at p (XML 1.0 characters only), or 0.
size_t ValidSequence(const unsigned char* p, const unsigned char* end) {
   unsigned c = p[0];
   // ASCII bytes count only if printable or tab, line feed or carriage return; any other control
   // byte returns 0 and is replaced by the caller.
   if (c < 0x80) return (c >= 0x20 || c == 0x09 || c == 0x0A || c == 0x0D) ? 1 : 0;
   size_t n;
   uint32_t cp;
   // 0xC0 and 0xC1 are left out because they can only start overlong two-byte forms; leads above
   // 0xF4 would encode past the Unicode range.
   if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
   else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
   else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
   else return 0;
   // A sequence cut off by the end of the buffer is invalid, so no byte past end is read.
   if (static_cast<size_t>(end - p) < n) return 0;
   for (size_t i = 1; i < n; ++i) {
      // Each continuation byte must have the form 10xxxxxx; its low six bits are shifted into cp.
      if ((p[i] & 0xC0) != 0x80) return 0;
      cp = (cp << 6) | (p[i] & 0x3F);
   }
   // Rejects overlong and out-of-range forms: E0 9F BF builds cp 0x7FF, which would fit in two
   // bytes, so it returns 0.
   if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
   // Surrogate halves and the two noncharacters are not XML characters, even when they are well
   // encoded.
   if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
   if (cp == 0xFFFE || cp == 0xFFFF) return 0;
   return n;
}

// kAttribute adds escaping of double quotes and turns raw tab and line feed into references; both
// modes share one loop.
template <bool kAttribute>
void AppendEscaped(std::string& out, std::string_view text) {
   auto* p = reinterpret_cast<const unsigned char*>(text.data());
   auto* end = p + text.size();
   // run marks the first byte not yet copied to out. Bytes that need no change only advance p, and
   // they are copied in one append when a replacement or the end is reached.
   const unsigned char* run = p;
   auto flush = [&](const unsigned char* to) {
      if (to > run) out.append(reinterpret_cast<const char*>(run), to - run);
   };
   while (p < end) {
      unsigned c = *p;
      // Fast path for printable ASCII. In text mode a double quote takes this path too, because
      // only attribute values need it escaped.
      if (c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>' && (!kAttribute || c != '"')) {
         ++p;
         continue;
      }
      const char* replacement = nullptr;
      size_t n = 1;
      switch (c) {
         case '&': replacement = "&amp;"; break;
         case '<': replacement = "&lt;"; break;
         case '>': replacement = "&gt;"; break;
         case '"': replacement = "&quot;"; break;
         default:
            // Non-ASCII lead bytes and control bytes land here; a valid sequence of n bytes is
            // kept in the run unchanged.
            n = ValidSequence(p, end);
            if (n == 0) {
               replacement = kReplacement;
               // Skips only the bad byte, so the next byte is checked on its own as a possible
               // start of a valid sequence.
               n = 1;
            } else if (c == 0x0D) {
               // a raw carriage return reads back as a line feed
               replacement = "&#13;";
            } else if (kAttribute && c < 0x20) {
               // attribute values normalise raw white space: keep it as a reference
               replacement = c == 0x09 ? "&#9;" : "&#10;";
            }
      }
      // Example: in text mode "a<b" leaves "a" in the run, flushes it, appends "&lt;", then "b" is
      // flushed after the loop.
      if (replacement) {
         flush(p);
         out.append(replacement);
         p += n;
         run = p;
      } else {
         p += n;
      }
   }
   // Copies the trailing run; without this, an input needing no escapes would append nothing.
   flush(p);
}

// Strips only the four XML white space characters from both ends; an input of only spaces becomes
// empty.
std::string_view Trim(std::string_view s) {
   auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
   while (!s.empty() && space(s.front())) s.remove_prefix(1);
   while (!s.empty() && space(s.back())) s.remove_suffix(1);
   return s;
}

template <class T>
bool ParseInteger(std::string_view text, T& value) {
   text = Trim(text);
   // from_chars accepts a leading minus but not a plus, so the plus is dropped here; " +42 "
   // parses as 42.
   if (!text.empty() && text.front() == '+') text.remove_prefix(1);
   if (text.empty()) return false;
   auto r = std::from_chars(text.data(), text.data() + text.size(), value);
   // Trailing text such as "12abc" fails the end check, and a value outside T's range fails with
   // result_out_of_range.
   return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool Digits(std::string_view s, size_t pos, size_t n, int& value) {
   // Bounds check before indexing; value is only meaningful when true is returned.
   if (pos + n > s.size()) return false;
   value = 0;
   for (size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      value = value * 10 + (s[i] - '0');
   }
   return true;
}

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysInMonth(int y, int m) {
   static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
   // m must be in 1..12; ParseDateTime checks the month before it calls this.
   return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Base64 alphabet; the index of each character is the 6-bit value it encodes.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

void AppendEscapedText(std::string& out, std::string_view text) { AppendEscaped<false>(out, text); }
void AppendEscapedAttribute(std::string& out, std::string_view text) { AppendEscaped<true>(out, text); }

void AppendInt(std::string& out, int64_t value) {
   // 24 bytes hold any int64_t in decimal, sign included, which takes at most 20 characters.
   char buf[24];
   auto r = std::to_chars(buf, buf + sizeof buf, value);
   out.append(buf, r.ptr);
}

void AppendDouble(std::string& out, double value) {
   // NaN, INF and -INF are the XML Schema spellings, which differ from the lower-case text
   // to_chars would write.
   if (std::isnan(value)) { out.append("NaN"); return; }
   if (std::isinf(value)) { out.append(value < 0 ? "-INF" : "INF"); return; }
   char buf[32];
   // With no format given, to_chars writes the shortest text that reads back to the same double.
   auto r = std::to_chars(buf, buf + sizeof buf, value);
   out.append(buf, r.ptr);
}

// Same as AppendDouble but uses float's shortest form, so 0.1f is written as 0.1 rather than with
// double-precision digits.
void AppendFloat(std::string& out, float value) {
   if (std::isnan(value)) { out.append("NaN"); return; }
   if (std::isinf(value)) { out.append(value < 0 ? "-INF" : "INF"); return; }
   char buf[32];
   auto r = std::to_chars(buf, buf + sizeof buf, value);
   out.append(buf, r.ptr);
}

void AppendDateTime(std::string& out, const Kelvo::System::DateTime& v) {
   Kelvo::System::DateTime u = v.ToUtc();
   // Clamps the UTC year into 0..9999 before formatting.
   u.year = u.year < 0 ? 0 : u.year > 9999 ? 9999 : u.year;
   out.append(u.ToUtcString());
}

void AppendBase64(std::string& out, const uint8_t* data, size_t size) {
   size_t i = 0;
   // Each full group of three bytes packs into 24 bits and yields four characters, one for each
   // 6-bit slice from the top.
   for (; i + 3 <= size; i += 3) {
      uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
      char q[4] = {kBase64[v >> 18], kBase64[(v >> 12) & 63], kBase64[(v >> 6) & 63], kBase64[v & 63]};
      out.append(q, 4);
   }
   // One leftover byte gives two characters plus "==", and two leftover bytes give three
   // characters plus "="; four input bytes therefore become eight characters ending in "==".
   if (i < size) {
      uint32_t v = data[i] << 16;
      if (i + 1 < size) v |= data[i + 1] << 8;
      char q[4] = {kBase64[v >> 18], kBase64[(v >> 12) & 63],
                   i + 1 < size ? kBase64[(v >> 6) & 63] : '=', '='};
      out.append(q, 4);
   }
}

bool ParseBool(std::string_view text, bool& value) {
   text = Trim(text);
   // Only these exact lower-case forms are accepted after trimming, so "True" fails.
   if (text == "true" || text == "1") { value = true; return true; }
   if (text == "false" || text == "0") { value = false; return true; }
   return false;
}

bool ParseInt32(std::string_view text, int32_t& value) { return ParseInteger(text, value); }
bool ParseInt64(std::string_view text, int64_t& value) { return ParseInteger(text, value); }

bool ParseDouble(std::string_view text, double& value) {
   text = Trim(text);
   if (text == "NaN") { value = std::nan(""); return true; }
   if (text == "INF" || text == "+INF") { value = HUGE_VAL; return true; }
   if (text == "-INF") { value = -HUGE_VAL; return true; }
   if (!text.empty() && text.front() == '+') text.remove_prefix(1);
   // The first character must be a digit, a minus or a dot. This turns away "inf" and "nan", which
   // from_chars would otherwise accept.
   if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '-' ||
                         text.front() == '.'))
      return false;
   auto r = std::from_chars(text.data(), text.data() + text.size(), value);
   return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool ParseDateTime(std::string_view s, Kelvo::System::DateTime& v) {
   s = Trim(s);
   int y, mo, d, h, mi, se;
   // Fixed prefix YYYY-MM-DDThh:mm:ss: each field must be all digits at its exact position.
   if (s.size() < 19 || !Digits(s, 0, 4, y) || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
       !Digits(s, 8, 2, d) || s[10] != 'T' || !Digits(s, 11, 2, h) || s[13] != ':' || !Digits(s, 14, 2, mi) ||
       s[16] != ':' || !Digits(s, 17, 2, se))
      return false;
   // Range checks, with February 29 accepted only in leap years; second 60 is refused.
   if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || se > 59) return false;
   size_t pos = 19;
   int micro = 0;
   if (pos < s.size() && s[pos] == '.') {
      ++pos;
      size_t start = pos;
      // The first six fraction digits fill micro, and scale reaches 0 after them. So ".5" gives
      // 500000, while ".1234567" gives 123456, with digits seven to nine accepted but ignored.
      int scale = 100000;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
         micro += (s[pos] - '0') * scale;
         scale /= 10;
         ++pos;
      }
      // A dot with no digits, or with more than nine digits, fails.
      if (pos == start || pos - start > 9) return false;
   }
   int offsetMinutes = 0;
   // With no zone designator the offset stays 0.
   if (pos < s.size()) {
      if (s[pos] == 'Z') {
         ++pos;
      } else if (s[pos] == '+' || s[pos] == '-') {
         int oh, om;
         // Needs exactly hh:mm after the sign, with hh up to 14; "-05:30" gives an offset of -330
         // minutes.
         if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !Digits(s, pos + 4, 2, om) ||
             oh > 14 || om > 59)
            return false;
         offsetMinutes = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
         pos += 6;
      }
   }
   // Anything left over, such as trailing text after the zone, fails the parse.
   if (pos != s.size()) return false;
   Kelvo::System::DateTime parsed(y, mo, d, h, mi, se, micro);
   parsed.utcOffset = offsetMinutes;
   // Normalised to UTC; a shift that moves the year outside 0..9999 is rejected next, and v is
   // written only on success.
   parsed = parsed.ToUtc();
   if (parsed.year < 0 || parsed.year > 9999) return false;
   v = parsed;
   return true;
}

bool ParseBase64(std::string_view text, std::vector<uint8_t>& value) {
   // value is cleared first; when false is returned, it may still hold the bytes decoded before
   // the failure.
   value.clear();
   uint32_t acc = 0;
   int bits = 0, pad = 0;
   for (char c : text) {
      int v;
      if (c >= 'A' && c <= 'Z') v = c - 'A';
      else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
      else if (c >= '0' && c <= '9') v = c - '0' + 52;
      else if (c == '+') v = 62;
      else if (c == '/') v = 63;
      else if (c == '=') { ++pad; continue; }
      else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
      else return false;
      // Once a '=' has been seen, no alphabet character may follow.
      if (pad) return false;
      acc = (acc << 6) | v;
      bits += 6;
      // Whenever eight or more bits are pending, the top eight go out as a byte. The leftover bits
      // stay in the low part of acc, and its older high bits are never read again.
      if (bits >= 8) {
         bits -= 8;
         value.push_back(static_cast<uint8_t>(acc >> bits));
      }
   }
   // Padding is optional: "QQ" gives one byte with 4 bits left over and passes, while a lone "Q"
   // leaves 6 bits and fails.
   return pad <= 2 && bits < 6;
}

}  // namespace Soap
}  // namespace Ovrel
