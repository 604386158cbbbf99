// JSON API request decoding and answer encoding (RapidJSON).
//
// Request body (UTF-8 JSON object; unknown members are ignored):
//   {"id": "<request id>",              string, optional (default "")
//    "interface": "<interface id>",     string, required
//    "operation": "<operation id>",     string, required
//    "input": <value>,                  optional (default null)
//    "ctx": {"locale": "<locale>",      optional
//            "formatLocale": "<locale>",
//            "app": {"<key>": "<string>", ...}}}
//
// Values:
//   null -> void; true/false -> boolean; a number without fraction or
//   exponent that fits 64 bits -> integer; another number -> double;
//   "text" -> string; [ ... ] -> list; {"<field>": <value>, ...} -> structure
//   (fields in document order, no name); {"$secret": "text"} -> secret.
//   Encoding: an optional is its value, or null when unset; a secret is
//   {"$secret": "text"}; a structure is an object of its fields.
//   Doubles are written with round-trip precision; NaN and infinities fail.
//
// Error values:
//   {"name": "<error name>",
//    "messages": [{"id": "<message id>", "default_message": "<text>",
//                  "args": ["<text>", ...]}, ...]}
//
// Answers:
//   enveloped (JsonApiResponseSerializer):
//       {"id": "<request id>", "output": <value>}   a result
//       {"id": "<request id>", "error": <error>}    an error result
//       {"error": <error>}                          SerializeError
//   direct (JsonApiDirectResponseSerializer): <value> for a result,
//       {"$error": <error>} for an error.
//   A result whose error flag is set but that has no error value is encoded
//   as an error with the name "com.halvex.tovan.std.errors.internal_server_error".
//
// The Secure policy escapes '<', '>', '&', U+2028 and U+2029 in every string
// as \uXXXX, so an answer can be embedded in HTML or script without change.
//
// A body that is not such a request fails with the error value
// "com.halvex.tovan.std.errors.invalid_request" and one message
// "tovan.request.invalid" whose argument says what is wrong.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/streambuf.hpp>

#include "Tovan/Core/ApiProvider.h"

namespace Tovan {
namespace Protocol {
namespace Json {

struct Secure {};

class JsonApiRequestDeserializer {
public:
   // True when the request was decoded and handed to the visitor (whose
   // answer was success); false with the error value in errSlot otherwise.
   bool Decode(std::string_view body, Core::ApiRequestVisitor& visitor,
               std::shared_ptr<const Data::ErrorValue>& errSlot) const;
   bool Decode(const boost::asio::streambuf& body, Core::ApiRequestVisitor& visitor,
               std::shared_ptr<const Data::ErrorValue>& errSlot) const;
};

template <class Policy>
class JsonApiResponseSerializer;
template <class Policy>
class JsonApiDirectResponseSerializer;

template <>
class JsonApiResponseSerializer<Secure> : public Core::ApiResponseSerializer {
public:
   void SerializeError(const std::shared_ptr<const Data::ErrorValue>& error, boost::asio::streambuf& out,
                       std::shared_ptr<const Data::ErrorValue>& errSlot) override;
   void SerializeInvoke(const std::string& requestId, const std::shared_ptr<const Core::MethodResult>& result,
                        boost::asio::streambuf& out, std::shared_ptr<const Data::ErrorValue>& errSlot,
                        bool stream) override;
};

template <>
class JsonApiDirectResponseSerializer<Secure> : public Core::ApiResponseSerializer {
public:
   void SerializeError(const std::shared_ptr<const Data::ErrorValue>& error, boost::asio::streambuf& out,
                       std::shared_ptr<const Data::ErrorValue>& errSlot) override;
   void SerializeInvoke(const std::string& requestId, const std::shared_ptr<const Core::MethodResult>& result,
                        boost::asio::streambuf& out, std::shared_ptr<const Data::ErrorValue>& errSlot,
                        bool stream) override;
};

// Value <-> JSON text, in the layout above (used by metadata and tests).
// ParseValue gives none and sets error text on failure.
Data::DataValue::Ptr ParseValue(std::string_view json, std::string& error);
bool WriteValue(const Data::DataValue& value, std::string& out);

}  // namespace Json
}  // namespace Protocol
}  // namespace Tovan
