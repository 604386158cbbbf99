// The envelope reader's entry points: the SOAPAction resolved to a served
// version, and requests and answers decoded by the envelope parser.
#include "Ovrel/Soap/EnvelopeReader.h"

#include "EnvelopeParser.h"
#include "Ovrel/VersionMap.h"

namespace Ovrel {
namespace Soap {

using Reading::Refuse;

Version* ResolveSoapAction(std::string_view action, const EnabledNamespaces& enabled) {
   std::string_view text(action);
   // Strips one pair of surrounding quotes and splits at the first slash. For example,
   // "\"urn:abc/2\"" gives namespace "abc" and id "2".
   if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
   size_t slash = text.find('/');
   // slash <= 4 also refuses an empty namespace, as in "urn:/2".
   if (text.substr(0, 4) != "urn:" || slash == std::string_view::npos || slash <= 4)
      Refuse("SOAPAction '" + std::string(text.substr(0, 128)) + "' is not of the form urn:<namespace>/<version>",
             "SOAPAction");
   std::string ns(text.substr(4, slash - 4));
   std::string_view id = text.substr(slash + 1);
   auto it = enabled.find(ns);
   if (it == enabled.end()) Refuse("Namespace '" + ns.substr(0, 64) + "' is not enabled", "SOAPAction");
   // The value the enabled map holds for the namespace is passed on with the id.
   if (Version* v = VersionMap::Get().FindEnabledVersion(ns, id, it->second)) return v;
   Refuse("Version '" + std::string(id.substr(0, 64)) + "' of namespace '" + ns + "' is not served", "SOAPAction");
}

RequestDecoder::RequestDecoder(Version* version, const Limits& limits)
   : _parser(new EnvelopeParser(EnvelopeParser::Mode::Request, version, nullptr, limits)) {}
RequestDecoder::~RequestDecoder() = default;

void RequestDecoder::Feed(const char* data, size_t size) { _parser->Feed(data, size, false); }

// The empty final chunk makes expat finish the document and report any unclosed element before the
// call is taken.
DecodedCall RequestDecoder::Finish() {
   _parser->Feed("", 0, true);
   return _parser->TakeCall();
}

// The version is resolved before any body byte is parsed, so a bad SOAPAction is refused first.
DecodedCall DecodeRequest(std::string_view soapAction, std::string_view body, const EnabledNamespaces& enabled,
                          const Limits& limits) {
   Version* version = ResolveSoapAction(soapAction, enabled);
   EnvelopeParser parser(EnvelopeParser::Mode::Request, version, nullptr, limits);
   parser.Feed(body.data(), body.size(), true);
   return parser.TakeCall();
}

DecodedAnswer DecodeAnswerParts(std::string_view body, const ManagedMethod* method, const Limits& limits) {
   // Response mode has no version of its own and decodes against the given method.
   EnvelopeParser parser(EnvelopeParser::Mode::Response, nullptr, method, limits);
   parser.Feed(body.data(), body.size(), true);
   return parser.TakeAnswer();
}

Kelvo::Ref<Any> DecodeResponse(std::string_view body, const ManagedMethod* method, const Limits& limits) {
   DecodedAnswer answer = DecodeAnswerParts(body, method, limits);
   // A decoded fault is thrown rather than returned.
   if (answer.fault) answer.fault->Throw();
   return answer.result;
}

}  // namespace Soap
}  // namespace Ovrel
