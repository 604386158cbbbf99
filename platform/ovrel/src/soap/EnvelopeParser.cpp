// The envelope parser's driving of expat: the body's limits, the events it
// hands on, DOCTYPE and entities refused, and the call or answer it read.
#include "EnvelopeParser.h"

#include <random>

#include "ExpatParserCache.h"
#include "Ovrel/MethodAnswer.h"

namespace Ovrel {
namespace Soap {

using namespace Reading;

namespace {

// One secret salt for expat's hash tables per process: expat would otherwise
// ask the kernel for a new one for every parser.
unsigned long ProcessHashSalt() {
   // A function-local static is initialized once, even when parsers are built on several threads
   // at the same time.
   static const unsigned long salt = [] {
      std::random_device random;
      unsigned long value = 0;
      while (value == 0) value = (static_cast<unsigned long>(random()) << 32) ^ random();
      return value;
   }();
   return salt;
}

}  // namespace

// Prefixes are resolved by the parser itself, so expat is created without namespace processing.
EnvelopeParser::EnvelopeParser(Mode mode, Version* version, const ManagedMethod* method, const Limits& limits)
   : _mode(mode), _version(version), _responseMethod(method), _limits(limits) {
   // prefixes are resolved here (expat's namespace mode costs much per attribute)
   _xml = ExpatParserCache::Take();
   XML_SetUserData(_xml, this);
   // Parameter entities and external DTD subsets are never read.
   XML_SetParamEntityParsing(_xml, XML_PARAM_ENTITY_PARSING_NEVER);
   XML_SetElementHandler(_xml, &OnStart, &OnEnd);
   XML_SetCharacterDataHandler(_xml, &OnText);
   XML_SetStartDoctypeDeclHandler(_xml, &OnDoctype);
   XML_SetEntityDeclHandler(_xml, &OnEntity);
   // The salt must be set before the first XML_Parse call; expat ignores it once parsing has
   // started.
   XML_SetHashSalt(_xml, ProcessHashSalt());
   _call.version = version;
   _call.context = new RequestContext();
}

// The byte count lets the cache drop a parser that read a large document.
EnvelopeParser::~EnvelopeParser() {
   ExpatParserCache::Give(_xml, _fed);
   NamespaceBindings::Give(std::move(_scope));
   Reading::GiveFrameStack(std::move(_frameStack));
}

// An exception stored by a handler in an earlier Feed is rethrown first, and a parser stays failed
// after that. Feeding after the final chunk is refused.
void EnvelopeParser::Feed(const char* data, size_t size, bool final) {
   if (_error) RethrowAsFault();
   if (_finished) Refuse("The request was already complete");
   // The limit counts all bytes fed so far and is checked before parsing, so a chunk that crosses
   // it is refused without being parsed.
   _fed += size;
   if (_fed > _limits.maxBodyBytes)
      Refuse("The body exceeds " + std::to_string(_limits.maxBodyBytes) + " bytes");
   constexpr size_t kChunk = size_t(1) << 30;  // expat takes an int length
   do {
      size_t n = std::min(size, kChunk);
      // Only the last slice carries final. For example, 3 GiB with final set is parsed as three 1
      // GiB slices, and only the third is final. A call with size 0 still makes one XML_Parse
      // call, which is how Finish ends the document.
      if (XML_Parse(_xml, data, static_cast<int>(n), final && n == size) != XML_STATUS_OK) {
         // A handler that failed stopped expat, so the stored exception is reported instead of
         // expat's generic error.
         if (_error) RethrowAsFault();
         Refuse(std::string("Malformed XML: ") + XML_ErrorString(XML_GetErrorCode(_xml)) + " at line " +
                std::to_string(XML_GetCurrentLineNumber(_xml)));
      }
      data += n;
      size -= n;
   } while (size > 0);
   if (final) _finished = true;
}

DecodedCall EnvelopeParser::TakeCall() {
   // Succeeds only if the body named a method; the call is moved out.
   if (!_call.method) Refuse("The body holds no call");
   return std::move(_call);
}

DecodedAnswer EnvelopeParser::TakeAnswer() {
   DecodedAnswer answer;
   // A fault takes precedence over any response. A fault whose detail gave no fault object becomes
   // a RuntimeFault carrying the faultstring.
   if (_sawFault) {
      answer.fault = _fault;
      if (!answer.fault) {
         answer.fault = new RuntimeFault();
         answer.fault->msg = _faultString;
      }
      return answer;
   }
   if (!_sawResponse) Refuse("The body holds no response");
   answer.result = _result;
   return answer;
}

// Method faults propagate unchanged and other std::exceptions become InvalidArgument. Anything
// else leaves through rethrow_exception uncaught.
[[noreturn]] void EnvelopeParser::RethrowAsFault() {
   try {
      std::rethrow_exception(_error);
   } catch (MethodFault::Exception&) {
      throw;
   } catch (std::exception& e) {
      Refuse(std::string("The request cannot be decoded: ") + e.what());
   }
}

void XMLCALL EnvelopeParser::OnStart(void* self, const XML_Char* name, const XML_Char** attrs) {
   // Bind runs before Start so that prefixes declared on this element apply to its own name and
   // attributes. OnEnd runs End before Unbind for the same reason.
   Guard(self, [&](EnvelopeParser& p) {
      p.Bind(attrs);
      p.Start(name, attrs);
   });
}

void XMLCALL EnvelopeParser::OnEnd(void* self, const XML_Char*) {
   Guard(self, [&](EnvelopeParser& p) {
      p.End();
      p.Unbind();
   });
}

void XMLCALL EnvelopeParser::OnText(void* self, const XML_Char* s, int len) {
   auto* p = static_cast<EnvelopeParser*>(self);
   // Text outside any frame, such as around the envelope, is dropped.
   if (!p->_top) return;
   const Frame& f = p->_frames[p->_top - 1];
   if (f.role == Role::Skip) return;
   if (f.role == Role::Value && HoldsElements(f)) {
      // between the elements of an object or array only white space
      if (!IsWhiteSpace(std::string_view(s, static_cast<size_t>(len))))
         Guard(self, [&](EnvelopeParser&) { RefuseType("Text inside a value of " + HeldType(f), f.name); });
      return;
   }
   // Expat may split one text node into several callbacks, so the pieces are appended.
   p->_text.append(s, len);
}

void XMLCALL EnvelopeParser::OnDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
   // Refusing in Guard stores the fault and stops expat; Feed then rethrows it.
   Guard(self, [](EnvelopeParser&) { Refuse("A DOCTYPE is not allowed"); });
}

void XMLCALL EnvelopeParser::OnEntity(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                      const XML_Char*, const XML_Char*, const XML_Char*) {
   Guard(self, [](EnvelopeParser&) { Refuse("Entity declarations are not allowed"); });
}

}  // namespace Soap
}  // namespace Ovrel
