/*
 * Defines the plug-in's error categories. Each one comes from a constant table of a name, a
 * default text and numbered texts, behind a single template that can derive from either the
 * Boost.System or the standard error_category. Each category accessor builds its object once, as a
 * function-local static, and returns the same reference on every call. The make_error_code
 * functions pair an enum value with that object.
 */
#include "common/ErrorCategories.h"

#include <string>

namespace Tovan {

namespace {

// Number n maps to texts[n - 1]; count has to equal the length of the texts array, or Message
// reads past it.
struct CategoryText {
   const char* name;
   const char* defaultText;
   const char* const* texts;  // texts[n - 1] is the text of n
   int count;

   // 0, negative numbers and numbers above count all give defaultText. For the Http table, 3 gives
   // "end of body" and 4 gives "transport error".
   std::string Message(int n) const { return n >= 1 && n <= count ? texts[n - 1] : defaultText; }
};

// Base is boost::system::error_category or std::error_category; the same table lookup serves both.
template <class Base>
class TableCategory : public Base {
public:
   explicit TableCategory(const CategoryText& t) : _t(t) {}
   const char* name() const noexcept override { return _t.name; }
   std::string message(int n) const override { return _t.Message(n); }

private:
   // Held by reference, so the table has to outlive the category; each table used here is a
   // namespace-scope constant.
   const CategoryText& _t;
};

// The order of the texts follows the enum numbering from 1, and reordering one breaks the mapping.
const char* const kHttp[] = {"frame parse error", "message too long", "end of body"};
const char* const kMiteHttp[] = {"headers parse error",     "chunk parse error", "http protocol error",
                                 "server failed to listen", "invalid request",   "incomplete body",
                                 "http headers too long"};
const char* const kFormat[] = {"Named argument not found.", "Empty Named specifier found.",
                               "More specifiers than expected."};
const char* const kTools[] = {"Named argument not found.", "Empty Named specifier found."};
const char* const kAsio[] = {"Buffer max len error"};
const char* const kProtocol[] = {"Mismatching operation identifier in HTTP header and payload"};
const char* const kL10n[] = {"Requested locale not supported",
                             "Requested format locale not supported",
                             "Incorrect value of accept-language or tovan-ctx-format-locale header",
                             "Default message formatter - no formatString",
                             "Unknown message ID",
                             "Failed to load localization bundle",
                             "Failed to localize ErrorValue"};

// The counts 3, 7, 3, 2, 1, 1 and 7 match the lengths of their arrays.
const CategoryText kHttpText{"Tovan Transport Http", "transport error", kHttp, 3};
const CategoryText kMiteHttpText{"Tovan Transport MiteHttp", "transport error", kMiteHttp, 7};
const CategoryText kFormatText{"TOVAN Format Error", "format error", kFormat, 3};
const CategoryText kToolsText{"TOVAN Tools Error", "tools error", kTools, 2};
const CategoryText kAsioText{"TOVAN Asio Error", "asio error", kAsio, 1};
const CategoryText kProtocolText{"TOVAN Protocol Error", "protocol error", kProtocol, 1};
const CategoryText kL10nText{"TOVAN Localization Error", "localization error", kL10n, 7};

}  // namespace

namespace Transport {
namespace Http {
namespace Error {
const boost::system::error_category& transport_category() {
   // Built on the first call; later calls return the same object, which error codes compare by
   // address.
   static const TableCategory<boost::system::error_category> c(kHttpText);
   return c;
}
// The MiteHttp category below has the same accessor and function names, which is why each pair
// lives in its own namespace.
boost::system::error_code make_error_code(Code c) { return {static_cast<int>(c), transport_category()}; }
}  // namespace Error
}  // namespace Http

namespace MiteHttp {
namespace Error {
const boost::system::error_category& transport_category() {
   static const TableCategory<boost::system::error_category> c(kMiteHttpText);
   return c;
}
boost::system::error_code make_error_code(Code c) { return {static_cast<int>(c), transport_category()}; }
}  // namespace Error
}  // namespace MiteHttp
}  // namespace Transport

const std::error_category& FormatCategory() {
   static const TableCategory<std::error_category> c(kFormatText);
   return c;
}
std::error_code make_error_code(FormatError e) { return {static_cast<int>(e), FormatCategory()}; }

const std::error_category& ToolsCategory() {
   static const TableCategory<std::error_category> c(kToolsText);
   return c;
}
std::error_code make_error_code(ToolsError e) { return {static_cast<int>(e), ToolsCategory()}; }

namespace Asio {
const std::error_category& AsioCategory() {
   static const TableCategory<std::error_category> c(kAsioText);
   return c;
}
std::error_code make_error_code(AsioError e) { return {static_cast<int>(e), AsioCategory()}; }
}  // namespace Asio

namespace Provider {
const std::error_category& ProtocolCategory() {
   static const TableCategory<std::error_category> c(kProtocolText);
   return c;
}
std::error_code make_error_code(ProtocolError e) { return {static_cast<int>(e), ProtocolCategory()}; }
}  // namespace Provider

namespace L10n {
const std::error_category& L10nCategory() {
   static const TableCategory<std::error_category> c(kL10nText);
   return c;
}
std::error_code make_error_code(L10nError e) { return {static_cast<int>(e), L10nCategory()}; }
}  // namespace L10n

}  // namespace Tovan
