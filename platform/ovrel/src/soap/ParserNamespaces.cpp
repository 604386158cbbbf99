// The envelope parser's prefix bindings: declarations in scope, prefixes and
// QNames resolved, with the last lookup kept while the bindings stay.
#include "EnvelopeParser.h"

namespace Ovrel {
namespace Soap {

using namespace Reading;

// _bindings moves only for elements that declared prefixes, on their start and again on their end.
// The caches in PrefixUri and PushValue therefore stay valid across elements that declare none.
void EnvelopeParser::Bind(const XML_Char** attrs) {
   if (_scope->Open(attrs)) ++_bindings;
}

void EnvelopeParser::Unbind() {
   if (_scope->Close()) ++_bindings;
}

const std::string& EnvelopeParser::PrefixUri(std::string_view prefix) {
   // The returned reference is overwritten by the next lookup of another prefix, so callers
   // compare or copy it first.
   if (_lastPrefixBindings == _bindings && prefix == _lastPrefix) return _lastPrefixUri;
   const std::string* uri = _scope->Find(prefix);
   if (!uri) {
      static const std::string kNone;
      // An unbound default prefix yields an empty string, while an unbound named prefix is
      // refused.
      if (prefix.empty()) return kNone;
      Refuse("Undeclared prefix '" + std::string(prefix) + "'");
   }
   _lastPrefix.assign(prefix);
   _lastPrefixUri = *uri;
   _lastPrefixBindings = _bindings;
   return _lastPrefixUri;
}

std::string EnvelopeParser::DefaultNamespace() {
   const std::string* uri = _scope->Find("");
   return uri ? NamespaceName(*uri) : std::string();
}

std::pair<std::string, std::string_view> EnvelopeParser::ResolveQName(std::string_view qname,
                                                                      const std::string& where) {
   // Example: "xsd:int" splits at its first colon into "xsd" and "int"; text without a colon uses
   // the default prefix.
   size_t colon = qname.find(':');
   std::string prefix = colon == std::string_view::npos ? std::string() : std::string(qname.substr(0, colon));
   std::string_view local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
   const std::string* uri = _scope->Find(prefix);
   if (!uri) {
      if (!prefix.empty()) Refuse("Undeclared prefix '" + prefix + "'", where);
      return {std::string(), local};
   }
   return {*uri, local};
}

}  // namespace Soap
}  // namespace Ovrel
