/*
 * Expands brace templates into a stream from type-erased arguments; each argument pairs a value
 * pointer with the function that writes it. Only string arguments are built here, with a
 * printf-like width and precision spec parsed by hand. String-based overloads wrap their strings
 * as such arguments. The message and error-value helpers build on those overloads. Errors from
 * expansion come back through a std::error_code.
 */
#include "common/Messages.h"

#include <cstdint>
#include <sstream>

#include "Tovan/ErrorString.h"
#include "common/ErrorCategories.h"

namespace Tovan {

namespace {

// Reads up to maxDigits leading digits, consumes them and reports whether any were read. With no
// digits out is 0.
bool ReadNumber(std::string_view& s, size_t maxDigits, size_t& out) {
   size_t n = 0, i = 0;
   for (; i < s.size() && i < maxDigits && s[i] >= '0' && s[i] <= '9'; ++i) n = n * 10 + (s[i] - '0');
   s.remove_prefix(i);
   out = n;
   return i > 0;
}

// Parses [-][width][.precision]; false for anything else.
bool ParseStringSpec(std::string_view spec, bool& left, size_t& width, size_t& precision, bool& hasPrecision) {
   // For spec "-10.3" the parse gives left, width 10, precision 3 and an empty remainder.
   left = !spec.empty() && spec[0] == '-';
   if (left) spec.remove_prefix(1);
   ReadNumber(spec, 4, width);
   // A fifth digit after the four read makes the spec invalid instead of being left for later.
   if (!spec.empty() && spec[0] >= '0' && spec[0] <= '9') return false;
   hasPrecision = !spec.empty() && spec[0] == '.';
   if (hasPrecision) {
      spec.remove_prefix(1);
      ReadNumber(spec, 4, precision);
      if (!spec.empty() && spec[0] >= '0' && spec[0] <= '9') return false;
   }
   // Anything left, such as a letter, makes the spec invalid.
   return spec.empty();
}

void WriteString(std::ostream& os, const void* value, std::string_view spec) {
   // The value has to point to a std::string, as MakeFormatArg sets it.
   const std::string& s = *static_cast<const std::string*>(value);
   bool left = false, hasPrecision = false;
   size_t width = 0, precision = 0;
   // An empty spec, "s" or a spec that does not parse writes the whole string without padding.
   if (spec.empty() || spec == "s" || !ParseStringSpec(spec, left, width, precision, hasPrecision)) {
      os << s;
      return;
   }
   std::string_view text(s);
   // Precision cuts bytes: "abcdef" with ".3" becomes "abc", and "." alone cuts to the empty
   // string.
   if (hasPrecision && text.size() > precision) text = text.substr(0, precision);
   // Text already as wide as width gets no padding: "ab" with "5" becomes "   ab" and with "-5"
   // becomes "ab   ".
   std::string pad(width > text.size() ? width - text.size() : 0, ' ');
   if (left) os << text << pad;
   else os << pad << text;
}

// Reads up to 20 leading digits and stops at the first non-digit, so "1x" gives 1 and "x" gives 0.
// A value past SIZE_MAX saturates there instead of wrapping.
size_t ParseIndex(std::string_view index) {
   size_t n = 0;
   for (size_t i = 0; i < index.size() && i < 20 && index[i] >= '0' && index[i] <= '9'; ++i) {
      size_t d = static_cast<size_t>(index[i] - '0');
      n = n > (SIZE_MAX - d) / 10 ? SIZE_MAX : n * 10 + d;
   }
   return n;
}

}  // namespace

// Only the address is kept, so the string has to outlive every expansion that uses this argument.
FormatArg MakeFormatArg(const std::string& s) { return FormatArg{&s, &WriteString}; }

void FormatMessage(std::ostream& os, std::string_view tmpl, const FormatArg* args, size_t count,
                   std::error_code& ec) {
   ec.clear();
   // Counts every placeholder written, numbered or not. In "{2} {}", {2} takes argument 2, used
   // becomes 1, and {} then takes argument 2 again.
   size_t used = 0;
   size_t pos = 0;
   while (pos < tmpl.size()) {
      size_t brace = tmpl.find_first_of("{}", pos);
      if (brace == std::string_view::npos) {
         os << tmpl.substr(pos);
         return;
      }
      os << tmpl.substr(pos, brace - pos);
      // A doubled brace writes one brace and skips both.
      if (brace + 1 < tmpl.size() && tmpl[brace + 1] == tmpl[brace]) {
         os << tmpl[brace];
         pos = brace + 2;
         continue;
      }
      bool loneClose = tmpl[brace] == '}';
      std::string_view inner;
      if (loneClose) {
         // A lone "}" keeps inner empty, so it takes the next argument and then ends the
         // expansion.
         pos = tmpl.size();
      } else {
         size_t close = tmpl.find('}', brace + 1);
         size_t innerEnd = close == std::string_view::npos ? tmpl.size() : close;
         inner = tmpl.substr(brace + 1, innerEnd - brace - 1);
         // Without a closing brace, everything to the end of the template is the placeholder text.
         pos = close == std::string_view::npos ? tmpl.size() : close + 1;
      }
      size_t colon = inner.find(':');
      std::string_view index = inner.substr(0, colon);
      // Without a colon the whole placeholder is the index and the spec is empty.
      std::string_view spec = colon == std::string_view::npos ? std::string_view() : inner.substr(colon + 1);
      size_t n = ParseIndex(index);
      // Index 0 or no index takes the next argument in order; N takes argument N counting from 1.
      size_t selected = n > 0 ? n - 1 : used;
      if (selected >= count) {
         // Text written before the failing placeholder stays in the stream.
         ec = make_error_code(FormatError::more_specifiers_than_expected);
         return;
      }
      args[selected].write(os, args[selected].value, spec);
      ++used;
   }
}

std::string FormatMessage(std::string_view tmpl, const std::vector<std::string>& args, std::error_code& ec) {
   // The wrappers point at the caller's strings, which stay alive for the whole call.
   std::vector<FormatArg> fa;
   fa.reserve(args.size());
   for (const auto& a : args) fa.push_back(MakeFormatArg(a));
   std::ostringstream os;
   FormatMessage(os, tmpl, fa.data(), fa.size(), ec);
   return os.str();
}

std::string FormatMessage(std::string_view tmpl, const std::string& arg) {
   // The error is dropped; on failure the text expanded so far is returned.
   std::error_code ec;
   return FormatMessage(tmpl, std::vector<std::string>{arg}, ec);
}

BaseMessage MakeMessage(const std::string& id, const std::string& tmpl, const std::string& arg) {
   // "{1}" with no spec writes arg unchanged, so the argument list holds arg itself.
   return BaseMessage(id, FormatMessage(tmpl, arg), {FormatMessage("{1}", arg)});
}

BaseMessage MakeMessage(const std::string& id, const std::string& arg) {
   return MakeMessage(id, Message<CoreTag>::DefaultMessageForId(id), arg);
}

std::shared_ptr<const Data::ErrorValue> ErrorValueFromErrorCode(const boost::system::error_code& ec,
                                                                const std::string& msgId) {
   // Any code of value 0 gives none, whatever its category.
   if (ec.value() == 0) return nullptr;
   // The message's argument is the code's text from StringOfError.
   return Data::ErrorValue::Create(Data::StdErrors::kSystemError, {MakeMessage(msgId, StringOfError(ec))});
}

}  // namespace Tovan
