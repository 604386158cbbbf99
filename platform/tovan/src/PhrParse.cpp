#include "Tovan/MiteHttp/PhrParse.h"

#include <algorithm>
#include <cstring>

namespace Tovan {
namespace Transport {
namespace MiteHttp {

namespace {

// Byte classes: bit 1 token character, bit 2 request-target byte, bit 4
// header-value byte.
struct ByteClasses {
   unsigned char table[256];
   constexpr ByteClasses() : table() {
      for (int c = 0; c < 256; ++c) {
         bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         bool punct = c == '!' || c == '#' || c == '$' || c == '%' || c == '&' || c == '\'' || c == '*' || c == '+' ||
                      c == '-' || c == '.' || c == '^' || c == '_' || c == '`' || c == '|' || c == '~';
         table[c] = static_cast<unsigned char>(((alnum || punct) ? 1 : 0) | ((c > 0x20 && c != 0x7f) ? 2 : 0) |
                                               ((c == '\t' || (c >= 0x20 && c != 0x7f)) ? 4 : 0));
      }
   }
};
constexpr ByteClasses kClasses;

bool IsTchar(unsigned char c) { return kClasses.table[c] & 1; }
bool IsTargetByte(unsigned char c) { return kClasses.table[c] & 2; }
bool IsValueByte(unsigned char c) { return kClasses.table[c] & 4; }

// Offset just past the empty line that ends the head, or 0 when absent.
size_t FindHeadEnd(const char* buf, size_t len, size_t from) {
   for (size_t i = from; i < len; ++i) {
      const void* nl = std::memchr(buf + i, '\n', len - i);
      if (!nl) return 0;
      i = static_cast<size_t>(static_cast<const char*>(nl) - buf);
      if (i + 1 < len && buf[i + 1] == '\n') return i + 2;
      if (i + 2 < len && buf[i + 1] == '\r' && buf[i + 2] == '\n') return i + 3;
   }
   return 0;
}

// Parses buf[pos, end) sequentially: the head length, -1 when a byte breaks
// the grammar, -2 when the bytes run out first.
int ParseFrom(const char* buf, size_t pos, size_t end, PhrRequest& req) {
   auto more = [&](size_t at) { return at < end; };
   size_t start = pos;
   while (more(pos) && IsTchar(static_cast<unsigned char>(buf[pos]))) ++pos;
   if (!more(pos)) return -2;
   if (pos == start || buf[pos] != ' ') return -1;
   req.method = std::string_view(buf + start, pos - start);
   start = ++pos;
   while (more(pos) && IsTargetByte(static_cast<unsigned char>(buf[pos]))) ++pos;
   if (!more(pos)) return -2;
   if (pos == start || buf[pos] != ' ') return -1;
   req.path = std::string_view(buf + start, pos - start);
   ++pos;
   static const char kVersion[] = "HTTP/1.";
   for (size_t k = 0; k < sizeof kVersion - 1; ++k, ++pos) {
      if (!more(pos)) return -2;
      if (buf[pos] != kVersion[k]) return -1;
   }
   if (!more(pos)) return -2;
   if (buf[pos] < '0' || buf[pos] > '9') return -1;
   req.minorVersion = buf[pos++] - '0';
   // Line ends: CRLF or LF; a CR not followed by LF breaks the grammar.
   auto eol = [&](size_t& at) -> int {
      if (!more(at)) return -2;
      if (buf[at] == '\r') {
         if (!more(at + 1)) return -2;
         if (buf[at + 1] != '\n') return -1;
         at += 2;
         return 1;
      }
      if (buf[at] == '\n') {
         ++at;
         return 1;
      }
      return 0;
   };
   int r = eol(pos);
   if (r != 1) return r == 0 ? -1 : r;

   size_t count = 0;
   for (;;) {
      r = eol(pos);
      if (r < 0) return r;
      if (r == 1) break;
      if (count == PhrHeaders::kCapacity) return -1;
      start = pos;
      while (more(pos) && IsTchar(static_cast<unsigned char>(buf[pos]))) ++pos;
      if (!more(pos)) return -2;
      if (pos == start || buf[pos] != ':') return -1;
      std::string_view name(buf + start, pos - start);
      ++pos;
      while (more(pos) && (buf[pos] == ' ' || buf[pos] == '\t')) ++pos;
      start = pos;
      while (more(pos) && buf[pos] != '\r' && buf[pos] != '\n') {
         if (!IsValueByte(static_cast<unsigned char>(buf[pos]))) return -1;
         ++pos;
      }
      size_t valueEnd = pos;
      while (valueEnd > start && (buf[valueEnd - 1] == ' ' || buf[valueEnd - 1] == '\t')) --valueEnd;
      r = eol(pos);
      if (r != 1) return r == 0 ? -1 : r;
      req.headers.slots[count++] = PhrHeader{name, std::string_view(buf + start, valueEnd - start)};
   }
   req.headers.count = count;
   return static_cast<int>(pos);
}

}  // namespace

int PhrParse(const char* buf, size_t len, PhrRequest& req, size_t prevLen) {
   req.method = {};
   req.path = {};
   req.minorVersion = -1;
   req.headers.count = 0;

   size_t pos = 0;
   while (pos < len && (buf[pos] == '\r' || buf[pos] == '\n')) {
      if (buf[pos] == '\r' && (pos + 1 >= len || buf[pos + 1] != '\n')) return pos + 1 >= len ? -2 : -1;
      pos += buf[pos] == '\r' ? 2 : 1;
   }
   // A call after an incomplete one first looks for the end of the head from
   // where the previous search stopped, so a long head is not parsed anew for
   // every piece that arrives.
   if (prevLen > 0 && FindHeadEnd(buf, len, std::max(pos, prevLen >= 3 ? prevLen - 3 : 0)) == 0) return -2;
   int r = ParseFrom(buf, pos, len, req);
   if (r < 0) req.headers.count = 0;
   return r;
}

namespace {
bool NameLess(std::string_view a, std::string_view b) {
   if (!a.empty() && !b.empty() && a[0] != b[0]) return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
   return a < b;
}
}  // namespace

void TolowerAndSortHeaders(PhrHeaders& headers) {
   for (size_t i = 0; i < headers.count; ++i) {
      auto& name = headers.slots[i].name;
      // The name lies in the caller's writable head buffer.
      char* p = const_cast<char*>(name.data());
      for (size_t k = 0; k < name.size(); ++k) {
         if (p[k] >= 'A' && p[k] <= 'Z') p[k] = static_cast<char>(p[k] - 'A' + 'a');
      }
   }
   // Insertion sort: stable, in place, and quick for at most 64 short names.
   for (size_t i = 1; i < headers.count; ++i) {
      PhrHeader h = headers.slots[i];
      size_t k = i;
      for (; k > 0 && NameLess(h.name, headers.slots[k - 1].name); --k) headers.slots[k] = headers.slots[k - 1];
      headers.slots[k] = h;
   }
}

}  // namespace MiteHttp
}  // namespace Transport
}  // namespace Tovan
