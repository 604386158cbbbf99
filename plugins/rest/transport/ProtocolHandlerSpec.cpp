/*
 * Maps six media-type texts to single bits, picks a shared serializer for each bit, builds the
 * default answer headers and reads a request's content-type, accept and connection headers into a
 * RequestSpecExtractor. Extract gets bit sets from ParseContentTypes, narrows the accept set to
 * one responseType and asks MakeResponseSerializer for its serializer. DefaultErrToHeaders copies
 * DefaultHeaderRange's views into a range that owns them.
 */
#include "transport/ProtocolHandlerSpec.h"

#include <strings.h>

#include <string>
#include <string_view>

#include "common/DefaultLocalizer.h"

namespace Tovan {
namespace Transport {
namespace Http {

namespace {

// Literals: each view's data is NUL-terminated.
constexpr std::string_view kTypeTexts[] = {
   "application/json",
   "application/vnd.halvex.tovan.cleanjson",
   "application/vnd.halvex.tovan.framed",
   "application/vnd.halvex.tovan.cframed.cleanjson",
   "application/vnd.halvex.tovan.stream.json",
   "application/vnd.halvex.tovan.clean.stream.json",
};

// Tries each start offset with a case-insensitive compare of the needle's length; an empty needle
// matches at offset 0, so it gives true.
bool ContainsNoCase(std::string_view hay, std::string_view needle) {
   if (needle.size() > hay.size()) return false;
   for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
      if (strncasecmp(hay.data() + i, needle.data(), needle.size()) == 0) return true;
   }
   return false;
}

}  // namespace

uint32_t ParseContentTypes(std::string_view value) {
   uint32_t bits = 0;
   // Each text found anywhere in value sets its bit: "application/json; charset=utf-8" gives 1,
   // and a list that also names the cleanjson type gives 3.
   for (uint32_t i = 0; i < 6; ++i) {
      if (value.find(kTypeTexts[i]) != std::string_view::npos) bits |= 1u << i;
   }
   return bits;
}

const char* ContentTypeName(uint32_t bit) {
   for (uint32_t i = 0; i < 6; ++i) {
      // Only an exact single bit matches, so 3 or 64 give nullptr.
      if (bit == (1u << i)) return kTypeTexts[i].data();
   }
   return nullptr;
}

std::shared_ptr<Core::ApiResponseSerializer> MakeResponseSerializer(uint32_t bit) {
   using Protocol::Json::Secure;
   // The serializers keep no state: one of each kind serves every request.
   static const std::shared_ptr<Core::ApiResponseSerializer> wrapped =
      std::make_shared<Protocol::Json::JsonApiResponseSerializer<Secure>>();
   static const std::shared_ptr<Core::ApiResponseSerializer> direct =
      std::make_shared<Protocol::Json::JsonApiDirectResponseSerializer<Secure>>();
   // Any other value, such as 0 or a combined set like 3, gets nullptr.
   switch (bit) {
      case kJson: case kFramed: case kStreamJson:
         return wrapped;
      case kCleanJson: case kCFramedCleanJson: case kCleanStreamJson:
         return direct;
      default:
         return nullptr;
   }
}

ProtocolHandlerSpec::ProtocolHandlerSpec() : localizer(L10n::LocalizerHelpers::GetDefaultLocalizer()) {}

bool ProtocolHandlerSpec::UsesDefaultHeaders() const {
   using Fn = HeaderRangePtr (*)(const std::shared_ptr<const Data::ErrorValue>&, const ParamsToHead&);
   // target<Fn>() is non-null only when the stored callable is exactly this function-pointer type,
   // so a lambda that forwards to DefaultErrToHeaders counts as custom.
   const Fn* fn = errToHeaders.target<Fn>();
   return fn && *fn == &DefaultErrToHeaders;
}

// All five slots are always built; without an error the fifth is an empty pair that a _count of 4
// hides. The status stays 200 even when an error is given.
DefaultHeaderRange::DefaultHeaderRange(const std::shared_ptr<const Data::ErrorValue>& error,
                                       const ProtocolHandlerSpec::ParamsToHead& params)
   : _headers{{{":status", "200"},
               {":reason", "OK"},
               {"Content-Type", ContentTypeName(params.contentType) ? ContentTypeName(params.contentType) : ""},
               {"Connection", params.keepAlive ? "Keep-Alive" : "close"},
               error ? HeaderView("tovan-error", error->name()) : HeaderView("", "")}},
     _count(error ? 5 : 4) {}

HeaderRangePtr ProtocolHandlerSpec::DefaultErrToHeaders(const std::shared_ptr<const Data::ErrorValue>& error,
                                                        const ParamsToHead& params) {
   DefaultHeaderRange set(error, params);
   std::vector<HeaderView> h;
   h.reserve(5);
   // The error becomes the range's keep-alive because the tovan-error value points into its name.
   for (; !set.atEnd(); set.advance()) h.emplace_back(set.current().name(), set.current().value());
   return std::make_shared<HttpResponseHeaderRangeBase>(std::move(h), error);
}

std::shared_ptr<RequestSpecExtractor> RequestSpecExtractor::Extract(HeaderRange& headers) {
   auto record = std::make_shared<RequestSpecExtractor>();
   bool seenType = false, seenAccept = false, seenConnection = false;
   for (headers.reset(); !headers.atEnd(); headers.advance()) {
      const auto& h = headers.current();
      if (h.name() == "content-type") {
         seenType = true;
         // The decoder keeps no state either.
         static const auto decoder = std::make_shared<Protocol::Json::JsonApiRequestDeserializer>();
         // Only a value whose bits are exactly kJson gets the decoder; "application/json" listed
         // with the cleanjson type gives 3 and no decoder.
         record->deserializer = ParseContentTypes(h.value()) == kJson ? decoder : nullptr;
      } else if (h.name() == "accept") {
         seenAccept = true;
         uint32_t bits = ParseContentTypes(h.value());
         // The clean stream type wins, then stream, then cleanjson; the two framed kinds are
         // ignored and fall back to kJson. E.g. an accept naming cleanjson and stream.json gives
         // 18, so kStreamJson and the wrapping serializer.
         record->responseType = (bits & kCleanStreamJson) ? kCleanStreamJson
                                : (bits & kStreamJson)    ? kStreamJson
                                : (bits & kCleanJson)     ? kCleanJson
                                                          : kJson;
         record->serializer = MakeResponseSerializer(record->responseType);
         if (h.value().find(".stream.json") != std::string_view::npos) record->stream = true;
      } else if (h.name() == "connection") {
         seenConnection = true;
         // Any connection value that contains close, in any case, clears keepAlive; nothing sets
         // it back.
         if (ContainsNoCase(h.value(), "close")) record->keepAlive = false;
      } else {
         // Other headers skip the check below, which stops the scan once all three names have been
         // seen.
         continue;
      }
      if (seenType && seenAccept && seenConnection) break;
   }
   // Without an accept header the serializer is still set, from the default kJson.
   if (!record->serializer) record->serializer = MakeResponseSerializer(record->responseType);
   return record;
}

}  // namespace Http
}  // namespace Transport
}  // namespace Tovan
