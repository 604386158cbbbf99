// Error categories of the REST/JSON plug-in. The two transport categories are
// Boost.System categories (they mix with socket errors); the others are
// standard ones. Numbers without a text of their own give the category's
// default text.
#pragma once

#include <system_error>

#include <boost/system/error_code.hpp>

namespace Tovan {
namespace Transport {
namespace Http {
namespace Error {
enum Code { frame_parse_error = 1, message_too_long = 2, end_of_body = 3 };
const boost::system::error_category& transport_category();
boost::system::error_code make_error_code(Code c);
}  // namespace Error
}  // namespace Http

namespace MiteHttp {
namespace Error {
enum Code {
   headers_parse_error = 1,
   chunk_parse_error = 2,
   http_protocol_error = 3,
   server_failed_to_listen = 4,
   invalid_request = 5,
   incomplete_body = 6,
   http_headers_too_long = 7,
};
const boost::system::error_category& transport_category();
boost::system::error_code make_error_code(Code c);
}  // namespace Error
}  // namespace MiteHttp
}  // namespace Transport

enum class FormatError { named_argument_not_found = 1, empty_named_specifier = 2, more_specifiers_than_expected = 3 };
const std::error_category& FormatCategory();
std::error_code make_error_code(FormatError e);

enum class ToolsError { named_argument_not_found = 1, empty_named_specifier = 2 };
const std::error_category& ToolsCategory();
std::error_code make_error_code(ToolsError e);

namespace Asio {
enum class AsioError { buffer_max_len = 1 };
const std::error_category& AsioCategory();
std::error_code make_error_code(AsioError e);
}  // namespace Asio

namespace Provider {
enum class ProtocolError { mismatching_operation_identifier = 1 };
const std::error_category& ProtocolCategory();
std::error_code make_error_code(ProtocolError e);
}  // namespace Provider

namespace L10n {
enum class L10nError {
   locale_not_supported = 1,
   format_locale_not_supported = 2,
   incorrect_locale_header = 3,
   no_format_string = 4,
   unknown_message_id = 5,
   bundle_load_failed = 6,
   localize_error_value_failed = 7,
};
const std::error_category& L10nCategory();
std::error_code make_error_code(L10nError e);
}  // namespace L10n

}  // namespace Tovan
