#include "CatalogParser.h"

#include <cstdint>

namespace Ovrel {
namespace Detail {

namespace {

// Newline is not a blank here because the text is already split on it.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

size_t SkipBlanks(const std::string& s, size_t i) {
   while (i < s.size() && IsBlank(s[i])) ++i;
   return i;
}

// Trailing blanks that no backslash protects.
size_t TrimmedEnd(const std::string& s, size_t begin, size_t end) {
   while (end > begin && IsBlank(s[end - 1])) {
      size_t slashes = 0;
      for (size_t k = end - 1; k > begin && s[k - 1] == '\\'; --k) ++slashes;
      if (slashes % 2 == 1) break;
      --end;
   }
   return end;
}

bool EndsInContinuation(const std::string& line) {
   size_t end = line.size();
   while (end > 0 && line[end - 1] == '\r') --end;
   size_t slashes = 0;
   while (end > slashes && line[end - 1 - slashes] == '\\') ++slashes;
   return slashes % 2 == 1;
}

void AppendUtf8(uint32_t c, std::string& out) {
   if (c < 0x80) {
      out += static_cast<char>(c);
   } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
   } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
   }
}

int HexDigit(char c) {
   if (c >= '0' && c <= '9') return c - '0';
   if (c >= 'a' && c <= 'f') return c - 'a' + 10;
   if (c >= 'A' && c <= 'F') return c - 'A' + 10;
   return -1;
}

// The text with its escapes resolved; false on a malformed "\u".
bool Unescape(const std::string& s, size_t begin, size_t end, std::string& out) {
   for (size_t i = begin; i < end; ++i) {
      // A backslash that is the last character of the range is kept literally.
      if (s[i] != '\\' || i + 1 >= end) {
         out += s[i];
         continue;
      }
      const char c = s[++i];
      if (c == 'n') out += '\n';
      else if (c == 't') out += '\t';
      else if (c == 'u') {
         uint32_t code = 0;
         for (int k = 0; k < 4; ++k) {
            // Needs exactly four hex digits inside the range; a short or non-hex sequence fails
            // the whole value.
            int d = i + 1 < end ? HexDigit(s[i + 1]) : -1;
            if (d < 0) return false;
            code = code * 16 + static_cast<uint32_t>(d);
            ++i;
         }
         AppendUtf8(code, out);
      } else {
         // Other escaped characters stand for themselves, so "\\" gives one backslash and "\="
         // gives "=".
         out += c;
      }
   }
   return true;
}

}  // namespace

void ParseCatalog(const std::string& text, const std::string& name, Catalog& catalog,
                  std::vector<std::string>& problems) {
   size_t pos = 0;
   int lineNumber = 0;
   while (pos < text.size()) {
      // one logical line: physical lines joined where one ends in "\"
      const int firstLine = ++lineNumber;
      std::string line;
      for (bool first = true;; first = false) {
         size_t eol = text.find('\n', pos);
         std::string physical = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
         pos = eol == std::string::npos ? text.size() : eol + 1;
         // Continuation lines lose their leading blanks before being appended.
         if (!first) physical.erase(0, SkipBlanks(physical, 0));
         // A continuation on the last physical line is kept as it is, backslash included.
         if (!EndsInContinuation(physical) || pos >= text.size()) {
            line += physical;
            break;
         }
         while (!physical.empty() && physical.back() == '\r') physical.pop_back();
         // Drops the one continuation backslash, after any carriage returns were removed.
         physical.pop_back();
         line += physical;
         ++lineNumber;
      }
      const size_t start = SkipBlanks(line, 0);
      if (start == line.size() || line[start] == '#') continue;
      const std::string where = name + ":" + std::to_string(firstLine) + ": ";
      // The key ends at the first '=', so a key cannot contain '=' even when escaped, while a
      // value may.
      const size_t equals = line.find('=', start);
      if (equals == std::string::npos) {
         problems.push_back(where + "no '=' in the entry");
         continue;
      }
      // The key is only trimmed, not unescaped.
      std::string key = line.substr(start, TrimmedEnd(line, start, equals) - start);
      if (key.empty()) {
         problems.push_back(where + "empty key");
         continue;
      }
      const size_t valueStart = SkipBlanks(line, equals + 1);
      std::string value;
      if (!Unescape(line, valueStart, TrimmedEnd(line, valueStart, line.size()), value)) {
         problems.push_back(where + "bad \\u escape in '" + key + "'");
         continue;
      }
      catalog[std::move(key)] = std::move(value);
   }
}

}  // namespace Detail
}  // namespace Ovrel
