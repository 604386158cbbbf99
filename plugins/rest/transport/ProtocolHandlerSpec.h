// Settings of the JSON API protocol handler, the content types it knows and
// the per-request record of how a request is decoded and answered.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "Tovan/Core/ApiProvider.h"
#include "Tovan/Json/JsonApi.h"
#include "Tovan/L10n/Localizer.h"
#include "Tovan/Log.h"
#include "Tovan/Provider/ExecutionCtx.h"
#include "transport/ResponseHeaders.h"

namespace Tovan {
namespace Transport {
namespace Http {

// Content-type bits; a value holds a bit when it contains the bit's text.
enum ContentType : uint32_t {
   kJson = 1,               // "application/json"
   kCleanJson = 2,          // "application/vnd.halvex.tovan.cleanjson"
   kFramed = 4,             // "application/vnd.halvex.tovan.framed"
   kCFramedCleanJson = 8,   // "application/vnd.halvex.tovan.cframed.cleanjson"
   kStreamJson = 16,        // "application/vnd.halvex.tovan.stream.json"
   kCleanStreamJson = 32,   // "application/vnd.halvex.tovan.clean.stream.json"
};

uint32_t ParseContentTypes(std::string_view value);
// The text of one bit; nullptr for any other number.
const char* ContentTypeName(uint32_t bit);
// The serializer for one bit (shared: serializers keep no state); none for
// any other number.
std::shared_ptr<Core::ApiResponseSerializer> MakeResponseSerializer(uint32_t bit);

using Executor = std::function<void(std::function<void()>)>;

struct ProtocolHandlerSpec {
   struct ParamsToHead {
      uint32_t contentType;
      bool keepAlive;
   };
   using ErrToHeaders =
      std::function<HeaderRangePtr(const std::shared_ptr<const Data::ErrorValue>&, const ParamsToHead&)>;

   // ":status" "200", ":reason" "OK", "Content-Type", "Connection"
   // ("Keep-Alive" or "close") and, given an error value, "tovan-error".
   static HeaderRangePtr DefaultErrToHeaders(const std::shared_ptr<const Data::ErrorValue>& error,
                                             const ParamsToHead& params);

   std::shared_ptr<Core::AsyncApiProvider> provider;
   Executor executor;
   std::shared_ptr<L10n::Localizer> localizer;
   std::vector<Provider::RequestSpecExtractorFn> extractors;
   uint64_t bodySizeLimit = 2500000;
   std::shared_ptr<Log::Logger> logger;
   ErrToHeaders errToHeaders = &DefaultErrToHeaders;

   ProtocolHandlerSpec();

   // True while errToHeaders is DefaultErrToHeaders.
   bool UsesDefaultHeaders() const;
};

// DefaultErrToHeaders' set in place, without an allocation; its views point
// into error, which must outlive the range.
class DefaultHeaderRange : public HeaderRange {
public:
   DefaultHeaderRange(const std::shared_ptr<const Data::ErrorValue>& error,
                      const ProtocolHandlerSpec::ParamsToHead& params);
   const Header& current() const override { return _headers[_cursor]; }
   void advance() override {
      if (_cursor < _count) ++_cursor;
   }
   bool atEnd() const override { return _cursor >= _count; }
   void reset() override { _cursor = 0; }

private:
   std::array<HeaderView, 5> _headers;
   std::size_t _count;
   std::size_t _cursor = 0;
};

struct RequestSpecExtractor {
   std::shared_ptr<Protocol::Json::JsonApiRequestDeserializer> deserializer;
   std::shared_ptr<Core::ApiResponseSerializer> serializer;
   bool stream = false;
   bool keepAlive = true;
   uint32_t responseType = kJson;

   static std::shared_ptr<RequestSpecExtractor> Extract(HeaderRange& headers);
};

}  // namespace Http
}  // namespace Transport
}  // namespace Tovan
