// Brace templates, messages, error values from codes, and the error categories.
#include <gtest/gtest.h>

#include "common/DefaultLocalizer.h"
#include "common/ErrorCategories.h"
#include "common/Messages.h"

#include <boost/asio/error.hpp>
#include <functional>

namespace {

using namespace Tovan;

// With arguments "a" and "b": "{}" takes them in order, digits pick one by 1-based index, "{{"
// writes a brace, and widths pad as shown ("-4" pads on the right, "3" pads on the left). An index
// past the arguments sets an error and ends the output, so "x{3}y" gives "x".
TEST(FormatMessageTest, Templates) {
   struct Case {
      const char* tmpl;
      const char* out;
      bool error;
   } cases[] = {
      {"{}{}", "ab", false},
      {"{2}{1}", "ba", false},
      {"{name} and {other}", "a and b", false},
      {"{{x}}", "{x}", false},
      {"x{3}y", "x", true},
      {"{0}{0}{0}", "ab", true},
      {"[{1:-4}]", "[a   ]", false},
      {"[{2:3}]", "[  b]", false},
      {"[{1:.0}]", "[]", false},
      {"[{1:s}]", "[a]", false},
      {"[{1:n}]", "[a]", false},
      {"[{1:%n%n}]", "[a]", false},
      {"[{1:99999}]", "[a]", false},
      {"{1", "a", false},
      {"a}b{}", "aa", false},
      {"{00000000000000000000000000002}", "a", false},
      {"{99999999999999999999999}", "", true},
   };
   // Each case checks both the produced text and whether ec was set.
   for (const auto& c : cases) {
      std::error_code ec;
      EXPECT_EQ(FormatMessage(c.tmpl, {"a", "b"}, ec), c.out) << c.tmpl;
      EXPECT_EQ(static_cast<bool>(ec), c.error) << c.tmpl;
      if (c.error) {
         // Code 3 of the format category, whose third text is the one expected here.
         EXPECT_EQ(ec.value(), 3);
         EXPECT_EQ(ec.message(), "More specifiers than expected.");
      }
   }
}

TEST(FormatMessageTest, MessagesAndErrorValues) {
   // The id selects a default template, and the argument fills it, giving "Unknown interface x.y".
   BaseMessage m = MakeMessage("tovan.provider.interface.unknown", "x.y");
   EXPECT_EQ(m.defaultMessage, "Unknown interface x.y");
   EXPECT_EQ(m.args, std::vector<std::string>{"x.y"});
   // A zero error_code yields no error value.
   EXPECT_FALSE(ErrorValueFromErrorCode(boost::system::error_code(), "tovan.recv.failed"));
   auto e = ErrorValueFromErrorCode(Transport::MiteHttp::Error::make_error_code(Transport::MiteHttp::Error::incomplete_body),
                                    "tovan.recv.failed");
   ASSERT_TRUE(e);
   EXPECT_EQ(e->name(), "system_error");
   ASSERT_EQ(e->messages().size(), 1u);
   EXPECT_EQ(e->messages()[0].id, "tovan.recv.failed");
   // The argument is built as category name, ':', code value and message; incomplete_body is the
   // sixth MiteHttp code, hence ":6 incomplete body".
   EXPECT_EQ(e->messages()[0].args[0], "Tovan Transport MiteHttp:6 incomplete body");
}

TEST(DefaultLocalizerTest, FormattersAndTemplateCallback) {
   auto l = L10n::LocalizerHelpers::GetDefaultLocalizer();
   // Only en_US is supported.
   EXPECT_EQ(l->supportedLocales(), std::vector<std::string>{"en_US"});
   // Each call returns a distinct localizer object.
   EXPECT_NE(l, L10n::LocalizerHelpers::GetDefaultLocalizer());
   std::error_code ec;
   // The formatters ignore the "de" locale. 1.5 comes back with six decimals whatever the second
   // argument, and the date-time string comes back unchanged.
   EXPECT_EQ(l->formatter().floating(1.5, 2, "de", ec), "1.500000");
   EXPECT_EQ(l->formatter().integer(-42, "de", ec), "-42");
   EXPECT_EQ(l->formatter().dateTime({"2026-01-02T03:04:05Z"}, "short", "UTC", "de", ec), "2026-01-02T03:04:05Z");
   EXPECT_FALSE(ec);
   // With no format string the callback returns the message id and sets code 4, the localization
   // category's fourth text.
   EXPECT_EQ(l->templateCb()("some.id", "Template {1}", ec), "some.id");
   EXPECT_EQ(ec.value(), 4);
   EXPECT_EQ(ec.message(), "Default message formatter - no formatString");
}

// For each error category, the row gives its name, the texts for codes 1 to N in order, and the
// text every other code gets.
TEST(ErrorCategoriesTest, NamesTextsAndDefaults) {
   struct Row {
      std::string name, defaultText;
      std::vector<std::string> texts;
      std::function<std::string(int)> message;
      std::string categoryName;
   };
   using namespace Transport;
   const Row rows[] = {
      {"Tovan Transport Http", "transport error", {"frame parse error", "message too long", "end of body"},
       [](int n) { return Http::Error::transport_category().message(n); }, Http::Error::transport_category().name()},
      {"Tovan Transport MiteHttp", "transport error",
       {"headers parse error", "chunk parse error", "http protocol error", "server failed to listen", "invalid request",
        "incomplete body", "http headers too long"},
       [](int n) { return MiteHttp::Error::transport_category().message(n); }, MiteHttp::Error::transport_category().name()},
      {"TOVAN Format Error", "format error",
       {"Named argument not found.", "Empty Named specifier found.", "More specifiers than expected."},
       [](int n) { return FormatCategory().message(n); }, FormatCategory().name()},
      {"TOVAN Tools Error", "tools error", {"Named argument not found.", "Empty Named specifier found."},
       [](int n) { return ToolsCategory().message(n); }, ToolsCategory().name()},
      {"TOVAN Asio Error", "asio error", {"Buffer max len error"},
       [](int n) { return Asio::AsioCategory().message(n); }, Asio::AsioCategory().name()},
      {"TOVAN Protocol Error", "protocol error", {"Mismatching operation identifier in HTTP header and payload"},
       [](int n) { return Provider::ProtocolCategory().message(n); }, Provider::ProtocolCategory().name()},
      {"TOVAN Localization Error", "localization error",
       {"Requested locale not supported", "Requested format locale not supported",
        "Incorrect value of accept-language or tovan-ctx-format-locale header",
        "Default message formatter - no formatString", "Unknown message ID", "Failed to load localization bundle",
        "Failed to localize ErrorValue"},
       [](int n) { return L10n::L10nCategory().message(n); }, L10n::L10nCategory().name()},
   };
   for (const auto& r : rows) {
      EXPECT_EQ(r.categoryName, r.name);
      // Codes start at 1, so texts[i] is the message for code i + 1.
      for (size_t i = 0; i < r.texts.size(); ++i) EXPECT_EQ(r.message(static_cast<int>(i + 1)), r.texts[i]) << r.name;
      // Zero, a negative code, one past the last and a far value all get the default text.
      for (int n : {0, -1, static_cast<int>(r.texts.size()) + 1, 1000}) EXPECT_EQ(r.message(n), r.defaultText) << r.name;
   }
   // The transport categories mix with socket errors.
   boost::system::error_code ec = Transport::Http::Error::make_error_code(Transport::Http::Error::end_of_body);
   // End of body in the transport category does not compare equal to Asio's eof, though both are
   // boost error_codes; it still equals itself.
   EXPECT_NE(ec, boost::asio::error::eof);
   EXPECT_EQ(ec, Transport::Http::Error::make_error_code(Transport::Http::Error::end_of_body));
}

}  // namespace
