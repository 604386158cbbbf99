// The envelope parser: expat events drive a stack of frames; each value frame
// builds its value and hands it to its parent when it ends. Its parts: the
// expat driving, limits and answers (EnvelopeParser.cpp), prefix bindings
// (ParserNamespaces.cpp), element starts (ParserElements.cpp) and value
// delivery at element ends (ParserValues.cpp).
#pragma once

#include <expat.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "NamespaceBindings.h"
#include "Ovrel/Faults.h"
#include "Ovrel/Soap/EnvelopeReader.h"
#include "ReaderFrameStack.h"

namespace Ovrel {
namespace Soap {

class EnvelopeParser {
public:
   enum class Mode { Request, Response };

   EnvelopeParser(Mode mode, Version* version, const ManagedMethod* method, const Limits& limits);
   ~EnvelopeParser();

   void Feed(const char* data, size_t size, bool final);
   DecodedCall TakeCall();
   DecodedAnswer TakeAnswer();

private:
   using ArraySink = Reading::ArraySink;
   using Frame = Reading::Frame;
   using Role = Reading::Role;
   using Slot = Reading::Slot;

   // Refusals are faults already; anything else the runtime raised while
   // building values becomes one.
   [[noreturn]] void RethrowAsFault();

   template <class F>
   static void Guard(void* self, F f) {
      auto* p = static_cast<EnvelopeParser*>(self);
      if (p->_error) return;
      try {
         f(*p);
      } catch (...) {
         p->_error = std::current_exception();
         XML_StopParser(p->_xml, XML_FALSE);
      }
   }
   static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char** attrs);
   static void XMLCALL OnEnd(void* self, const XML_Char*);
   static void XMLCALL OnText(void* self, const XML_Char* s, int len);
   static void XMLCALL OnDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int);
   static void XMLCALL OnEntity(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                const XML_Char*, const XML_Char*, const XML_Char*);

   // ---- namespace bindings ----
   // The namespace declarations of an element start; Unbind ends them.
   void Bind(const XML_Char** attrs);
   void Unbind();
   // The URI bound to a prefix; refuses one not declared.
   const std::string& PrefixUri(std::string_view prefix);
   std::string DefaultNamespace();
   // A QName attribute value: (namespace URI, local part).
   std::pair<std::string, std::string_view> ResolveQName(std::string_view qname, const std::string& where);

   // ---- element start ----
   void Start(const XML_Char* name, const XML_Char** attrs);
   Frame& Top() { return _frames[_top - 1]; }
   Frame& Push(Role role, std::string_view name) {
      if (_top == _frames.size()) _frames.emplace_back();  // bounded by the depth check
      Frame& f = _frames[_top++];
      f.Reset(role, name);
      return f;
   }
   void StartArgument(std::string_view local, const XML_Char** attrs);
   // The property an element names. When a derived type repeats the name of a
   // base property, the element's namespace tells them apart (each property
   // element is in its own version's namespace); failing that, base content
   // comes first on the wire, so the base-most property not yet read is taken.
   bool FindUnreadProperty(Frame& parent, const DataObjectType* type, std::string_view local,
                           const DataObjectType** level, int* index);
   void StartInValue(Frame& parent, std::string_view local, const XML_Char** attrs);
   // The type an xsi:type may name in place of the declared one.
   Type* Admit(Type* declared, Type* named, const std::string& where);
   void PushValue(Slot slot, int index, std::string_view local, Type* declared, const XML_Char** attrs, bool top);

   // ---- element end ----
   void End();
   void EndValue(Frame& f);
   // The array an item frame fills (its parent's).
   ArraySink SinkOf(const Frame& f);
   bool AppendScalar(const ArraySink& sink, const Frame& f);
   void AppendAny(const ArraySink& sink, const Kelvo::Ref<Any>& value, const std::string& where);
   Kelvo::Ref<Any> BoxScalar(const Frame& f);
   void SetScalar(const Frame& f);
   void Deliver(const Frame& f, const Kelvo::Ref<Any>& value);
   void ResolveCall(const Kelvo::Ref<Any>& value);

   Mode _mode;
   Version* _version;
   const ManagedMethod* _responseMethod;
   Limits _limits;
   XML_Parser _xml;
   std::exception_ptr _error;
   size_t _fed = 0;
   int _depth = 0;
   std::string_view _elementPrefix;  // of the element being started
   bool _finished = false;
   bool _sawBody = false, _sawCall = false, _sawResponse = false, _sawFault = false;
   bool _resultSeen = false, _detailSeen = false, _faultStarted = false;
   std::string _text;
   // grown as deep as needed, reused; frames never move
   std::unique_ptr<Reading::FrameStack> _frameStack = Reading::TakeFrameStack();
   Reading::FrameStack& _frames = *_frameStack;
   size_t _top = 0;
   std::unique_ptr<NamespaceBindings> _scope = NamespaceBindings::Take();
   uint64_t _bindings = 0;                   // changes whenever a prefix binding starts or ends
   uint64_t _lastPrefixBindings = ~uint64_t(0);
   std::string _lastPrefix, _lastPrefixUri;
   uint64_t _lastTypeBindings = ~uint64_t(0);
   std::string _lastTypeText;
   Type* _lastType = nullptr;
   bool _lastTypeLocalized = false;
   DecodedCall _call;
   Kelvo::Ref<Any> _result;
   Kelvo::Ref<MethodFault> _fault;
   std::string _faultString;
};

}  // namespace Soap
}  // namespace Ovrel
