#include "Tovan/MiteHttp/PhrParse.h"

#include <algorithm>

namespace Tovan {
namespace Transport {
namespace MiteHttp {

namespace {

bool IsTchar(unsigned char c) {
   if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
   switch (c) {
      case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
      case '-': case '.': case '^': case '_': case '`': case '|': case '~':
         return true;
      default:
         return false;
   }
}

bool IsValueByte(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

// Offset just past the empty line that ends the head, or 0 when absent.
size_t FindHeadEnd(const char* buf, size_t len, size_t from) {
   for (size_t i = from; i < len; ++i) {
      if (buf[i] != '\n') continue;
      if (i + 1 < len && buf[i + 1] == '\n') return i + 2;
      if (i + 2 < len && buf[i + 1] == '\r' && buf[i + 2] == '\n') return i + 3;
   }
   return 0;
}

// Consumes a line end (CRLF or LF) at pos.
bool EatEol(const char* buf, size_t end, size_t& pos) {
   if (pos < end && buf[pos] == '\r') ++pos;
   if (pos < end && buf[pos] == '\n') {
      ++pos;
      return true;
   }
   return false;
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
   size_t from = std::max(pos, prevLen >= 3 ? prevLen - 3 : 0);
   const size_t end = FindHeadEnd(buf, len, from);
   if (end == 0) return -2;

   size_t start = pos;
   while (pos < end && IsTchar(static_cast<unsigned char>(buf[pos]))) ++pos;
   if (pos == start || pos >= end || buf[pos] != ' ') return -1;
   req.method = std::string_view(buf + start, pos - start);
   start = ++pos;
   while (pos < end && static_cast<unsigned char>(buf[pos]) > 0x20 && buf[pos] != 0x7f) ++pos;
   if (pos == start || pos >= end || buf[pos] != ' ') return -1;
   req.path = std::string_view(buf + start, pos - start);
   ++pos;
   static const char kVersion[] = "HTTP/1.";
   if (end - pos < sizeof(kVersion) || std::string_view(buf + pos, sizeof(kVersion) - 1) != kVersion) return -1;
   pos += sizeof(kVersion) - 1;
   if (buf[pos] < '0' || buf[pos] > '9') return -1;
   req.minorVersion = buf[pos++] - '0';
   if (!EatEol(buf, end, pos)) return -1;

   size_t count = 0;
   for (;;) {
      if (pos >= end) return -1;
      if (EatEol(buf, end, pos)) break;
      if (count == PhrHeaders::kCapacity) return -1;
      start = pos;
      while (pos < end && IsTchar(static_cast<unsigned char>(buf[pos]))) ++pos;
      if (pos == start || pos >= end || buf[pos] != ':') return -1;
      std::string_view name(buf + start, pos - start);
      ++pos;
      while (pos < end && (buf[pos] == ' ' || buf[pos] == '\t')) ++pos;
      start = pos;
      while (pos < end && buf[pos] != '\r' && buf[pos] != '\n') {
         if (!IsValueByte(static_cast<unsigned char>(buf[pos]))) return -1;
         ++pos;
      }
      size_t valueEnd = pos;
      while (valueEnd > start && (buf[valueEnd - 1] == ' ' || buf[valueEnd - 1] == '\t')) --valueEnd;
      if (!EatEol(buf, end, pos)) return -1;
      req.headers.slots[count++] = PhrHeader{name, std::string_view(buf + start, valueEnd - start)};
   }
   if (pos != end) return -1;
   req.headers.count = count;
   return static_cast<int>(end);
}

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
      for (; k > 0 && h.name < headers.slots[k - 1].name; --k) headers.slots[k] = headers.slots[k - 1];
      headers.slots[k] = h;
   }
}

}  // namespace MiteHttp
}  // namespace Transport
}  // namespace Tovan
