// The envelope reader: expat events drive a stack of frames; each value
// frame builds its value and hands it to its parent when it ends.
#include "Ovrel/Soap/EnvelopeReader.h"

#include <expat.h>

#include <deque>
#include <exception>
#include <random>
#include <unordered_map>

#include "Ovrel/ArrayElementRules.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/Faults.h"
#include "Ovrel/InvalidTypeFault.h"
#include "Ovrel/MethodAnswer.h"
#include "Ovrel/Primitive.h"
#include "Ovrel/Soap/EnvelopeWriter.h"
#include "Ovrel/Soap/Serialization.h"
#include "Ovrel/Soap/Text.h"
#include "ExpatParserCache.h"
#include "NamespaceBindings.h"

namespace Ovrel {
namespace Soap {

namespace {

using DateTime = Kelvo::System::DateTime;

// One secret salt for expat's hash tables per process: expat would otherwise
// ask the kernel for a new one for every parser.
unsigned long ProcessHashSalt() {
   static const unsigned long salt = [] {
      std::random_device random;
      unsigned long value = 0;
      while (value == 0) value = (static_cast<unsigned long>(random()) << 32) ^ random();
      return value;
   }();
   return salt;
}

[[noreturn]] void Refuse(const std::string& message, const std::string& where = std::string()) {
   Kelvo::Ref<Fault::InvalidArgument> fault(new Fault::InvalidArgument());
   fault->msg = message;
   if (!where.empty()) fault->invalidProperty.SetValue(where);
   throw Fault::InvalidArgument::Exception(fault.get());
}

[[noreturn]] void RefuseType(const std::string& message, const std::string& where) {
   Kelvo::Ref<Fault::InvalidType> fault(new Fault::InvalidType(where));
   fault->msg = message;
   fault->invalidProperty.SetValue(where);
   throw Fault::InvalidType::Exception(fault.get());
}

bool IsAny(const Type* t) { return !t || t->GetKind() == kKindAny; }
bool IsStringKind(uint32_t k) { return k == kKindString || k == kKindTypeName || k == kKindMethodName; }
bool IsObjectKind(uint32_t k) { return k == kKindData || k == kKindFault; }

bool IsWhiteSpace(std::string_view text) {
   for (char c : text)
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
   return true;
}

// "p:local" -> ("p", "local"); "local" -> ("", "local").
std::pair<std::string_view, std::string_view> SplitName(const char* name) {
   std::string_view s(name);
   size_t colon = s.find(':');
   if (colon == std::string_view::npos) return {std::string_view(), s};
   return {s.substr(0, colon), s.substr(colon + 1)};
}

// "urn:X" -> "X"; other URIs as they are.
std::string NamespaceName(std::string_view uri) {
   if (uri.size() > 4 && uri.substr(0, 4) == "urn:") return std::string(uri.substr(4));
   return std::string(uri);
}

Type* XsdType(std::string_view name) {
   if (name == "string" || name == "anyURI") return GetNoType<std::string>();
   if (name == "int" || name == "short" || name == "byte") return GetNoType<int32_t>();
   if (name == "long") return GetNoType<int64_t>();
   if (name == "boolean") return GetNoType<bool>();
   if (name == "dateTime") return GetNoType<DateTime>();
   if (name == "anyType") return GetNoType<Any>();
   return nullptr;
}

Kelvo::Ref<Any> CreateArray(Type* arrayType, const std::string& where) {
   Type* item = static_cast<ArrayType*>(arrayType)->GetItemType();
   switch (item ? item->GetKind() : 0) {
      case kKindInt: return Kelvo::Ref<Any>(new Array<int>());
      case kKindLong: return Kelvo::Ref<Any>(new Array<int64_t>());
      case kKindString: case kKindTypeName: case kKindMethodName: return Kelvo::Ref<Any>(new Array<std::string>());
      case kKindEnum: return Kelvo::Ref<Any>(static_cast<EnumType*>(item)->GetFuncs().createArray());
      case kKindData: case kKindFault: {
         Any* a = static_cast<DataObjectType*>(item)->CreateArray();
         if (a) return Kelvo::Ref<Any>(a);
         break;
      }
      case kKindManaged: return Kelvo::Ref<Any>(new DataArray<MoRef>());
      case kKindAny: return Kelvo::Ref<Any>(new DataArray<Any>());
      default: break;
   }
   RefuseType("Arrays of " + (item ? item->GetName() : std::string("?")) + " are not supported", where);
}

std::string TypeDesignName(const std::string& ns, const std::string& wire) {
   Type* t = FindWireType(ns, wire);
   return t ? t->GetName() : wire;
}

template <class T, class Parse>
T ParseOrRefuse(const std::string& text, Parse parse, const char* what, const std::string& where) {
   T value{};
   if (!parse(text, value)) RefuseType("Not a valid " + std::string(what) + ": '" + text.substr(0, 64) + "'", where);
   return value;
}

int32_t EnumValue(Type* type, const std::string& text, const std::string& where) {
   auto* e = static_cast<EnumType*>(type);
   std::string_view tag(text);
   while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\n' || tag.front() == '\t' || tag.front() == '\r'))
      tag.remove_prefix(1);
   while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\n' || tag.back() == '\t' || tag.back() == '\r'))
      tag.remove_suffix(1);
   for (int i = 0; i < e->GetValueCount(); ++i)
      if (e->GetTag(i) == tag) return i;
   RefuseType("Unknown value '" + text.substr(0, 64) + "' of " + e->GetName(), where);
}

// Roles of open elements.
enum class Role { Envelope, Header, Body, Method, Response, Fault, FaultText, Detail, Value, Skip };
// Where a value frame's value goes.
enum class Slot { Header, This, Param, ParamItem, Result, Detail, WrapperFault, Property, PropertyItem, ArrayItem };

// An array being filled, with its class resolved once.
struct ArraySink {
   Array<int>* ints = nullptr;
   Array<int64_t>* longs = nullptr;
   Array<std::string>* strings = nullptr;
   DataArrayBase* objects = nullptr;

   static ArraySink Of(Any* array) {
      ArraySink s;
      if ((s.strings = dynamic_cast<Array<std::string>*>(array))) return s;
      if ((s.longs = dynamic_cast<Array<int64_t>*>(array))) return s;
      if ((s.ints = dynamic_cast<Array<int>*>(array))) return s;
      s.objects = dynamic_cast<DataArrayBase*>(array);
      return s;
   }
};

struct PendingArray {
   const DataTypeInfo* info;
   int index;
   Kelvo::Ref<Any> array;
   ArraySink sink;
};

struct Frame {
   void Reset(Role r, std::string_view n) {
      role = r;
      slot = Slot::Result;
      slotIndex = -1;
      name.assign(n);
      type = nullptr;
      kind = 0;
      nil = wrapper = hasChild = false;
      value = nullptr;
      sink = ArraySink();
      arrays.clear();
      propInfo = nullptr;
      propIndex = -1;
      propScalar = false;
      moType.clear();
      serverGuid.clear();
      lastChild.clear();
      lastLevel = nullptr;
      lastIndex = -1;
      lastDeclared = nullptr;
      received.clear();
   }

   Role role;
   Slot slot = Slot::Result;
   int slotIndex = -1;
   std::string name;
   Type* type = nullptr;  // effective type of a value
   uint32_t kind = 0;
   bool nil = false;
   bool wrapper = false;
   bool hasChild = false;
   Kelvo::Ref<Any> value;  // object, array or wrapped fault
   ArraySink sink;         // value, when it is an array
   std::vector<PendingArray> arrays;
   // the last child property looked up
   std::string lastChild;
   const DataObjectType* lastLevel = nullptr;
   int lastIndex = -1;
   Type* lastDeclared = nullptr;
   // properties of this object already read (to tell a base property from a
   // derived one of the same name)
   std::vector<std::pair<const DataTypeInfo*, int>> received;
   // a property slot
   const DataTypeInfo* propInfo = nullptr;
   int propIndex = -1;
   bool propScalar = false;  // the property stores the value itself, not a reference
   // a reference
   std::string moType, serverGuid;
};

// A value whose content is elements only: an object, an array, a fault wrapper.
bool HoldsElements(const Frame& f) { return f.wrapper || (!f.nil && (IsObjectKind(f.kind) || f.kind == kKindArray)); }

std::string HeldType(const Frame& f) {
   return f.wrapper || !f.type ? std::string("LocalizedMethodFault") : f.type->GetName();
}

}  // namespace

class EnvelopeParser {
public:
   enum class Mode { Request, Response };

   EnvelopeParser(Mode mode, Version* version, const ManagedMethod* method, const Limits& limits)
      : _mode(mode), _version(version), _responseMethod(method), _limits(limits) {
      // prefixes are resolved here (expat's namespace mode costs much per attribute)
      _xml = ExpatParserCache::Take();
      XML_SetUserData(_xml, this);
      XML_SetParamEntityParsing(_xml, XML_PARAM_ENTITY_PARSING_NEVER);
      XML_SetElementHandler(_xml, &OnStart, &OnEnd);
      XML_SetCharacterDataHandler(_xml, &OnText);
      XML_SetStartDoctypeDeclHandler(_xml, &OnDoctype);
      XML_SetEntityDeclHandler(_xml, &OnEntity);
      XML_SetHashSalt(_xml, ProcessHashSalt());
      _call.version = version;
      _call.context = new RequestContext();
   }
   ~EnvelopeParser() {
      ExpatParserCache::Give(_xml, _fed);
      NamespaceBindings::Give(std::move(_scope));
   }

   void Feed(const char* data, size_t size, bool final) {
      if (_error) RethrowAsFault();
      if (_finished) Refuse("The request was already complete");
      _fed += size;
      if (_fed > _limits.maxBodyBytes)
         Refuse("The body exceeds " + std::to_string(_limits.maxBodyBytes) + " bytes");
      constexpr size_t kChunk = size_t(1) << 30;  // expat takes an int length
      do {
         size_t n = std::min(size, kChunk);
         if (XML_Parse(_xml, data, static_cast<int>(n), final && n == size) != XML_STATUS_OK) {
            if (_error) RethrowAsFault();
            Refuse(std::string("Malformed XML: ") + XML_ErrorString(XML_GetErrorCode(_xml)) + " at line " +
                   std::to_string(XML_GetCurrentLineNumber(_xml)));
         }
         data += n;
         size -= n;
      } while (size > 0);
      if (final) _finished = true;
   }

   DecodedCall TakeCall() {
      if (!_call.method) Refuse("The body holds no call");
      return std::move(_call);
   }

   DecodedAnswer TakeAnswer() {
      DecodedAnswer answer;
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

private:
   // Refusals are faults already; anything else the runtime raised while
   // building values becomes one.
   [[noreturn]] void RethrowAsFault() {
      try {
         std::rethrow_exception(_error);
      } catch (MethodFault::Exception&) {
         throw;
      } catch (std::exception& e) {
         Refuse(std::string("The request cannot be decoded: ") + e.what());
      }
   }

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
   static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char** attrs) {
      Guard(self, [&](EnvelopeParser& p) {
         p.Bind(attrs);
         p.Start(name, attrs);
      });
   }
   static void XMLCALL OnEnd(void* self, const XML_Char*) {
      Guard(self, [&](EnvelopeParser& p) {
         p.End();
         p.Unbind();
      });
   }
   static void XMLCALL OnText(void* self, const XML_Char* s, int len) {
      auto* p = static_cast<EnvelopeParser*>(self);
      if (!p->_top) return;
      const Frame& f = p->_frames[p->_top - 1];
      if (f.role == Role::Skip) return;
      if (f.role == Role::Value && HoldsElements(f)) {
         // between the elements of an object or array only white space
         if (!IsWhiteSpace(std::string_view(s, static_cast<size_t>(len))))
            Guard(self, [&](EnvelopeParser&) { RefuseType("Text inside a value of " + HeldType(f), f.name); });
         return;
      }
      p->_text.append(s, len);
   }
   // The namespace declarations of an element start; Unbind ends them.
   void Bind(const XML_Char** attrs) {
      if (_scope->Open(attrs)) ++_bindings;
   }
   void Unbind() {
      if (_scope->Close()) ++_bindings;
   }

   // The URI bound to a prefix; refuses one not declared.
   const std::string& PrefixUri(std::string_view prefix) {
      if (_lastPrefixBindings == _bindings && prefix == _lastPrefix) return _lastPrefixUri;
      const std::string* uri = _scope->Find(prefix);
      if (!uri) {
         static const std::string kNone;
         if (prefix.empty()) return kNone;
         Refuse("Undeclared prefix '" + std::string(prefix) + "'");
      }
      _lastPrefix.assign(prefix);
      _lastPrefixUri = *uri;
      _lastPrefixBindings = _bindings;
      return _lastPrefixUri;
   }

   static void XMLCALL OnDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
      Guard(self, [](EnvelopeParser&) { Refuse("A DOCTYPE is not allowed"); });
   }
   static void XMLCALL OnEntity(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                const XML_Char*, const XML_Char*, const XML_Char*) {
      Guard(self, [](EnvelopeParser&) { Refuse("Entity declarations are not allowed"); });
   }

   std::string DefaultNamespace() {
      const std::string* uri = _scope->Find("");
      return uri ? NamespaceName(*uri) : std::string();
   }

   // A QName attribute value: (namespace URI, local part).
   std::pair<std::string, std::string_view> ResolveQName(std::string_view qname, const std::string& where) {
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

   // ---- element start ----
   void Start(const XML_Char* name, const XML_Char** attrs) {
      if (++_depth > _limits.maxDepth) Refuse("Elements nest deeper than " + std::to_string(_limits.maxDepth));
      _text.clear();
      auto [prefix, local] = SplitName(name);
      if (!prefix.empty()) PrefixUri(prefix);
      _elementPrefix = prefix;
      if (_top == 0) {
         if (local != "Envelope" || PrefixUri(prefix) != kEnvelopeNamespace) Refuse("Not a SOAP 1.1 envelope");
         return (void)Push(Role::Envelope, local);
      }
      Frame& parent = Top();
      parent.hasChild = true;
      switch (parent.role) {
         case Role::Envelope:
            if (local == "Header" && !_sawBody) return (void)Push(Role::Header, local);
            if (local == "Body" && !_sawBody) {
               _sawBody = true;
               return (void)Push(Role::Body, local);
            }
            Refuse("Unexpected element '" + std::string(local) + "' in the envelope");
         case Role::Header:
            return PushValue(Slot::Header, -1, local, GetNoType<Any>(), attrs, false);
         case Role::Body:
            if (_mode == Mode::Request) {
               if (_sawCall) Refuse("The body holds more than one call");
               _sawCall = true;
               Push(Role::Method, local);
               return;
            }
            if (_sawResponse || _sawFault) Refuse("The body holds more than one answer");
            if (local == "Fault" && PrefixUri(prefix) == kEnvelopeNamespace) {
               _sawFault = true;
               return (void)Push(Role::Fault, local);
            }
            _sawResponse = true;
            return (void)Push(Role::Response, local);
         case Role::Method: return StartArgument(local, attrs);
         case Role::Response: {
            if (local != "returnval" || _result || _resultSeen) Refuse("Unexpected element '" + std::string(local) + "'");
            _resultSeen = true;
            const PropertyTypeInfo* r = _responseMethod ? GetMethodAnswer(_responseMethod) : nullptr;
            return PushValue(Slot::Result, -1, local, r ? GetDeclaredType(*r) : GetNoType<Any>(), attrs, true);
         }
         case Role::Fault:
            if (local == "detail" && !_detailSeen) {
               _detailSeen = true;
               return (void)Push(Role::Detail, local);
            }
            if (local == "faultstring") return (void)Push(Role::FaultText, local);
            return (void)Push(Role::Skip, local);
         case Role::Detail:
            if (_fault || _faultStarted) return (void)Push(Role::Skip, local);
            _faultStarted = true;
            return PushValue(Slot::Detail, -1, local, GetDoType<MethodFault>(), attrs, true);
         case Role::FaultText:
         case Role::Skip: return (void)Push(Role::Skip, local);
         case Role::Value: return StartInValue(parent, local, attrs);
      }
   }

   Frame& Top() { return _frames[_top - 1]; }

   Frame& Push(Role role, std::string_view name) {
      if (_top == _frames.size()) _frames.emplace_back();  // bounded by the depth check
      Frame& f = _frames[_top++];
      f.Reset(role, name);
      return f;
   }

   void StartArgument(std::string_view local, const XML_Char** attrs) {
      if (!_call.self) {
         if (local != "_this") Refuse("The call has no _this", "_this");
         return PushValue(Slot::This, -1, local, GetNoType<MoRef>(), attrs, false);
      }
      const PropertyTypeInfo* params = GetMethodParameters(_call.method);
      for (int i = 0; params[i].type; ++i) {
         if (local != params[i].name) continue;
         Type* declared = GetDeclaredType(params[i]);
         if (!declared) Refuse("Parameter type is not registered", params[i].name);
         if (params[i].flags & kPropArray) {
            if (!_call.args[i]) _call.args[i] = CreateArray(declared, params[i].name);
            return PushValue(Slot::ParamItem, i, local, static_cast<ArrayType*>(declared)->GetItemType(), attrs,
                             false);
         }
         if (_call.args[i]) Refuse("Parameter given twice", params[i].name);
         return PushValue(Slot::Param, i, local, declared, attrs, false);
      }
      Refuse("Unknown parameter '" + std::string(local) + "' of " + _call.method->GetWsdlName(), std::string(local));
   }

   // The property an element names. When a derived type repeats the name of a
   // base property, the element's namespace tells them apart (each property
   // element is in its own version's namespace); failing that, base content
   // comes first on the wire, so the base-most property not yet read is taken.
   bool FindUnreadProperty(Frame& parent, const DataObjectType* type, std::string_view local,
                           const DataObjectType** level, int* index) {
      std::pair<const DataObjectType*, int> candidates[8];
      int count = 0;
      for (const DataObjectType* t = type; t && count < 8; t = t->GetDataBase())
         for (int i = 0; i < t->GetOwnPropertyCount() && count < 8; ++i)
            if (local == t->GetOwnProperty(i).name) candidates[count++] = {t, i};
      if (count == 0) return false;
      int pick = 0;
      if (count > 1) {
         auto unread = [&](int c) {
            for (const auto& r : parent.received)
               if (r.first == candidates[c].first->GetInfo() && r.second == candidates[c].second) return false;
            return true;
         };
         const std::string ns = NamespaceName(PrefixUri(_elementPrefix));
         int byNamespace = -1, byOrder = -1;
         for (int c = 0; c < count; ++c) {
            if (!unread(c)) continue;
            byOrder = c;
            if (GetVersionNamespace(candidates[c].first->GetOwnProperty(candidates[c].second).version) == ns)
               byNamespace = c;
         }
         pick = byNamespace >= 0 ? byNamespace : byOrder >= 0 ? byOrder : 0;
         parent.received.emplace_back(candidates[pick].first->GetInfo(), candidates[pick].second);
      }
      *level = candidates[pick].first;
      *index = candidates[pick].second;
      return true;
   }

   void StartInValue(Frame& parent, std::string_view local, const XML_Char** attrs) {
      if (parent.nil) Refuse("A nil element has content", parent.name);
      if (parent.wrapper) {
         if (local == "fault" && !parent.value) {
            Type* declared = IsAny(parent.type) || !IsObjectKind(parent.type->GetKind()) ? GetDoType<MethodFault>()
                                                                                          : parent.type;
            return PushValue(Slot::WrapperFault, -1, local, declared, attrs, true);
         }
         if (local == "localizedMessage") return (void)Push(Role::Skip, local);
         Refuse("Unexpected element '" + std::string(local) + "' in a fault", parent.name);
      }
      if (IsObjectKind(parent.kind)) {
         auto* type = static_cast<DataObjectType*>(parent.type);
         const DataObjectType* level = parent.lastLevel;
         int index = parent.lastIndex;
         if (!level || local != parent.lastChild || !(level->GetOwnProperty(index).flags & kPropArray)) {
            if (!FindUnreadProperty(parent, type, local, &level, &index))
               Refuse("Unknown property '" + std::string(local) + "' of " + type->GetWsdlName(), std::string(local));
            parent.lastChild.assign(local);
            parent.lastLevel = level;
            parent.lastIndex = index;
            parent.lastDeclared = GetDeclaredType(level->GetOwnProperty(index));
         }
         const PropertyTypeInfo& p = level->GetOwnProperty(index);
         Type* declared = parent.lastDeclared;
         if (!declared) Refuse("Property type is not registered", p.name);
         if (p.flags & kPropArray) {
            size_t slot = 0;
            while (slot < parent.arrays.size() &&
                   !(parent.arrays[slot].info == level->GetInfo() && parent.arrays[slot].index == index))
               ++slot;
            if (slot == parent.arrays.size()) {
               Kelvo::Ref<Any> array = CreateArray(declared, p.name);
               parent.arrays.push_back(PendingArray{level->GetInfo(), index, array, ArraySink::Of(array.get())});
            }
            return PushValue(Slot::PropertyItem, static_cast<int>(slot), local,
                             static_cast<ArrayType*>(declared)->GetItemType(), attrs, false);
         }
         PushValue(Slot::Property, -1, local, declared, attrs, false);
         Frame& child = Top();
         child.propInfo = level->GetInfo();
         child.propIndex = index;
         child.propScalar = !IsAny(declared) && !IsObjectKind(declared->GetKind()) && declared->GetKind() != kKindManaged;
         return;
      }
      if (parent.kind == kKindArray)
         return PushValue(Slot::ArrayItem, -1, local, static_cast<ArrayType*>(parent.type)->GetItemType(), attrs,
                          false);
      Refuse("Unexpected element '" + std::string(local) + "' in a value", parent.name);
   }

   // The type an xsi:type may name in place of the declared one.
   Type* Admit(Type* declared, Type* named, const std::string& where) {
      if (!named || named == declared) return declared;
      if (IsAny(declared)) return named;
      uint32_t dk = declared->GetKind(), nk = named->GetKind();
      if (dk == kKindEnum && nk == kKindString) return declared;
      if (IsStringKind(dk) && IsStringKind(nk)) return declared;
      if (dk == kKindLong && nk == kKindInt) return declared;
      if (dk == kKindManaged && nk == kKindManaged) return declared;
      if (IsObjectKind(dk) && IsObjectKind(nk) && named->IsA(declared)) return named;
      if (dk == kKindArray && nk == kKindArray) {
         Type* di = static_cast<ArrayType*>(declared)->GetItemType();
         Type* ni = static_cast<ArrayType*>(named)->GetItemType();
         if (ni && di && (ni == di || ni->IsA(di) || IsAny(di))) return declared;
      }
      RefuseType("A " + named->GetName() + " where " + declared->GetName() + " is declared", where);
   }

   void PushValue(Slot slot, int index, std::string_view local, Type* declared, const XML_Char** attrs, bool top) {
      Frame& f = Push(Role::Value, local);
      f.slot = slot;
      f.slotIndex = index;
      bool localized = false;
      Type* named = nullptr;
      for (int i = 0; attrs[i]; i += 2) {
         auto [attrPrefix, attr] = SplitName(attrs[i]);
         const char* value = attrs[i + 1];
         bool xsi = false;
         if (!attrPrefix.empty()) {
            if (attrPrefix == "xmlns") continue;
            xsi = PrefixUri(attrPrefix) == kXsiNamespace;
         } else if (attr == "xmlns") {
            continue;
         }
         if (xsi && attr == "type") {
            // arrays repeat one type: the last one resolved is kept while the bindings stay
            if (_lastTypeBindings == _bindings && _lastTypeText == value) {
               named = _lastType;
               localized = _lastTypeLocalized;
               continue;
            }
            auto [uri, typeLocal] = ResolveQName(value, f.name);
            if (uri == kXsdNamespace) {
               named = XsdType(typeLocal);
               if (!named) RefuseType("Type xsd:" + std::string(typeLocal) + " is not supported", f.name);
            } else if (typeLocal == "LocalizedMethodFault") {
               localized = true;
            } else {
               std::string ns = NamespaceName(uri);
               named = FindWireType(ns.empty() ? DefaultNamespace() : ns, typeLocal);
               if (!named) RefuseType("Unknown type '" + std::string(typeLocal) + "'", f.name);
            }
            _lastTypeText = value;
            _lastType = named;
            _lastTypeLocalized = localized;
            _lastTypeBindings = _bindings;
         } else if (xsi && attr == "nil") {
            f.nil = std::string_view(value) == "true" || std::string_view(value) == "1";
         } else if (attrPrefix.empty() && attr == "type") {
            f.moType = value;
         } else if (attrPrefix.empty() && attr == "serverGuid") {
            f.serverGuid = value;
         }
      }
      if (!declared) declared = GetNoType<Any>();
      f.type = Admit(declared, named, f.name);
      f.kind = f.type->GetKind();
      if (f.kind == kKindFault && !top && !localized && !named) localized = true;
      if (localized) {
         if (!IsAny(declared) && declared->GetKind() != kKindFault) RefuseType("A fault where " + declared->GetName() + " is declared", f.name);
         f.wrapper = true;
         f.type = declared;
      } else if (f.nil) {
      } else if (IsObjectKind(f.kind)) {
         Any* object = static_cast<DataObjectType*>(f.type)->CreateInstance();
         if (!object) RefuseType("Type " + f.type->GetName() + " cannot be created", f.name);
         f.value = object;
      } else if (f.kind == kKindArray) {
         f.value = CreateArray(f.type, f.name);
         f.sink = ArraySink::Of(f.value.get());
      } else if (f.kind == kKindAny) {
         f.type = GetNoType<std::string>();
         f.kind = kKindString;
      }
   }

   // ---- element end ----
   void End() {
      --_depth;
      Frame& f = _frames[--_top];
      switch (f.role) {
         case Role::Method:
            if (!_call.self) Refuse("The call has no _this", "_this");
            break;
         case Role::FaultText: _faultString = _text; break;
         case Role::Value: EndValue(f); break;
         default: break;
      }
      _text.clear();
   }

   void EndValue(Frame& f) {
      if (f.nil) {
         // a nil value property keeps its default
         if (f.slot == Slot::Property && f.propScalar) return;
         return Deliver(f, Kelvo::Ref<Any>());
      }
      if (f.wrapper || IsObjectKind(f.kind) || f.kind == kKindArray) {
         for (PendingArray& a : f.arrays) {
            Kelvo::Ref<Any> array = a.array;
            a.info->setProperty(f.value.get(), a.index, &array);
         }
         if (f.wrapper && !f.value) Refuse("A fault wrapper without fault", f.name);
         return Deliver(f, f.value);
      }
      if (f.hasChild) Refuse("Unexpected element content", f.name);
      if (f.kind == kKindManaged) {
         if (f.moType.empty()) Refuse("A reference without type", f.name);
         return Deliver(f, Kelvo::Ref<Any>(new MoRef(TypeDesignName(DefaultNamespace(), f.moType), _text, f.serverGuid)));
      }
      // scalars go straight into arrays and properties
      if (f.slot == Slot::PropertyItem || f.slot == Slot::ParamItem || f.slot == Slot::ArrayItem) {
         ArraySink sink = SinkOf(f);
         if (AppendScalar(sink, f)) return;
         return AppendAny(sink, BoxScalar(f), f.name);
      }
      if (f.slot == Slot::Property && f.propScalar && f.propInfo->setProperty) return SetScalar(f);
      Deliver(f, BoxScalar(f));
   }

   // The array an item frame fills (its parent's).
   ArraySink SinkOf(const Frame& f) {
      switch (f.slot) {
         case Slot::PropertyItem: return Top().arrays[f.slotIndex].sink;
         case Slot::ParamItem: return ArraySink::Of(_call.args[f.slotIndex].get());
         default: return Top().sink;
      }
   }

   bool AppendScalar(const ArraySink& sink, const Frame& f) {
      switch (f.kind) {
         case kKindInt:
            if (!sink.ints) return false;
            sink.ints->Append(ParseOrRefuse<int32_t>(_text, ParseInt32, "int", f.name));
            return true;
         case kKindEnum:
            if (!sink.ints) return false;
            sink.ints->Append(EnumValue(f.type, _text, f.name));
            return true;
         case kKindLong:
            if (!sink.longs) return false;
            sink.longs->Append(ParseOrRefuse<int64_t>(_text, ParseInt64, "long", f.name));
            return true;
         case kKindString: case kKindTypeName: case kKindMethodName:
            if (!sink.strings) return false;
            sink.strings->Append(f.kind == kKindTypeName ? TypeDesignName(DefaultNamespace(), _text) : _text);
            return true;
         default: return false;
      }
   }

   void AppendAny(const ArraySink& sink, const Kelvo::Ref<Any>& value, const std::string& where) {
      DataArrayBase* a = sink.objects;
      if (!a) RefuseType("A value of another type in an array", where);
      if (!value) RefuseNullArrayElement(where);
      if (auto* item = dynamic_cast<ArrayType*>(a->_GetType()); item && !IsAny(item->GetItemType())) {
         Type* t = value->_GetType();
         if (!t || !(t == item->GetItemType() || t->IsA(item->GetItemType())))
            RefuseType("A value of another type in an array", where);
      }
      a->AppendAny(value.get());
   }

   Kelvo::Ref<Any> BoxScalar(const Frame& f) {
      switch (f.kind) {
         case kKindBool: return Kelvo::Ref<Any>(Primitive<bool>::Get(ParseOrRefuse<bool>(_text, ParseBool, "boolean", f.name)));
         case kKindInt: return Kelvo::Ref<Any>(new Primitive<int32_t>(ParseOrRefuse<int32_t>(_text, ParseInt32, "int", f.name)));
         case kKindLong: return Kelvo::Ref<Any>(new Primitive<int64_t>(ParseOrRefuse<int64_t>(_text, ParseInt64, "long", f.name)));
         case kKindString: case kKindMethodName: return Kelvo::Ref<Any>(new Primitive<std::string>(_text));
         case kKindTypeName: return Kelvo::Ref<Any>(new Primitive<std::string>(TypeDesignName(DefaultNamespace(), _text)));
         case kKindDateTime:
            return Kelvo::Ref<Any>(new Primitive<DateTime>(ParseOrRefuse<DateTime>(_text, ParseDateTime, "dateTime", f.name)));
         case kKindEnum:
            return Kelvo::Ref<Any>(static_cast<EnumType*>(f.type)->GetFuncs().box(EnumValue(f.type, _text, f.name)));
         default: RefuseType("Values of " + f.type->GetName() + " cannot be read", f.name);
      }
   }

   void SetScalar(const Frame& f) {
      Any* object = Top().value.get();
      switch (f.kind) {
         case kKindBool: {
            int8_t b = ParseOrRefuse<bool>(_text, ParseBool, "boolean", f.name) ? 1 : 0;
            return f.propInfo->setProperty(object, f.propIndex, &b);
         }
         case kKindInt: {
            int32_t v = ParseOrRefuse<int32_t>(_text, ParseInt32, "int", f.name);
            return f.propInfo->setProperty(object, f.propIndex, &v);
         }
         case kKindEnum: {
            int32_t v = EnumValue(f.type, _text, f.name);
            return f.propInfo->setProperty(object, f.propIndex, &v);
         }
         case kKindLong: {
            int64_t v = ParseOrRefuse<int64_t>(_text, ParseInt64, "long", f.name);
            return f.propInfo->setProperty(object, f.propIndex, &v);
         }
         case kKindString: case kKindMethodName: return f.propInfo->setProperty(object, f.propIndex, &_text);
         case kKindTypeName: {
            std::string name = TypeDesignName(DefaultNamespace(), _text);
            return f.propInfo->setProperty(object, f.propIndex, &name);
         }
         case kKindDateTime: {
            DateTime v = ParseOrRefuse<DateTime>(_text, ParseDateTime, "dateTime", f.name);
            return f.propInfo->setProperty(object, f.propIndex, &v);
         }
         default: {
            Kelvo::Ref<Any> v = BoxScalar(f);
            return f.propInfo->setProperty(object, f.propIndex, &v);
         }
      }
   }

   void Deliver(const Frame& f, const Kelvo::Ref<Any>& value) {
      switch (f.slot) {
         case Slot::Header:
            if (_mode == Mode::Request && f.name != "realUser" && value) _call.context->Set(f.name, value.get());
            return;
         case Slot::This: return ResolveCall(value);
         case Slot::Param: _call.args[f.slotIndex] = value; return;
         case Slot::Result: _result = value; return;
         case Slot::Detail:
            _fault = dynamic_cast<MethodFault*>(value.get());
            if (!_fault) RefuseType("The fault detail is no fault", f.name);
            return;
         case Slot::WrapperFault: Top().value = value; return;
         case Slot::Property: {
            Kelvo::Ref<Any> v = value;
            if (f.propInfo->setProperty) f.propInfo->setProperty(Top().value.get(), f.propIndex, &v);
            return;
         }
         case Slot::PropertyItem: case Slot::ParamItem: case Slot::ArrayItem:
            return AppendAny(SinkOf(f), value, f.name);
      }
   }

   void ResolveCall(const Kelvo::Ref<Any>& value) {
      auto* self = dynamic_cast<MoRef*>(value.get());
      if (!self || self->GetId().empty()) Refuse("The call has no _this", "_this");
      auto* type = dynamic_cast<ManagedObjectType*>(TypeMap::Get().GetTypeNoLock(self->GetTypeName()));
      if (!type) Refuse("Unknown managed type '" + self->GetTypeName() + "'", "_this");
      const std::string& wire = Top().name;
      ManagedMethod* method = type->GetWsdlMethod(wire);
      if (!method) {
         for (int i = 0; i < type->GetMethodCount() + type->GetPropertyCount() && !method; ++i) {
            ManagedMethod* m = type->GetMethodAt(i);
            if (m && m->IsProperty() && m->GetWsdlName() == wire) method = m;
         }
      }
      const char* since = method && method->GetMethodInfo() ? method->GetMethodInfo()->version
                          : method ? method->GetPropertyInfo()->version : nullptr;
      if (!method || !VersionSees(_version, since))
         Refuse("Unknown method '" + wire + "' of " + type->GetWsdlName(), wire);
      _call.self = self;
      _call.method = method;
      size_t count = 0;
      for (const PropertyTypeInfo* p = GetMethodParameters(method); p->type; ++p) ++count;
      _call.args.assign(count, Kelvo::Ref<Any>());
   }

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
   std::deque<Frame> _frames;  // grown as deep as needed, reused; frames never move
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

Version* ResolveSoapAction(std::string_view action, const EnabledNamespaces& enabled) {
   std::string_view text(action);
   if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
   size_t slash = text.find('/');
   if (text.substr(0, 4) != "urn:" || slash == std::string_view::npos || slash <= 4)
      Refuse("SOAPAction '" + std::string(text.substr(0, 128)) + "' is not of the form urn:<namespace>/<version>",
             "SOAPAction");
   std::string ns(text.substr(4, slash - 4));
   std::string_view id = text.substr(slash + 1);
   auto it = enabled.find(ns);
   if (it == enabled.end()) Refuse("Namespace '" + ns.substr(0, 64) + "' is not enabled", "SOAPAction");
   if (Version* v = VersionMap::Get().FindEnabledVersion(ns, id, it->second)) return v;
   Refuse("Version '" + std::string(id.substr(0, 64)) + "' of namespace '" + ns + "' is not served", "SOAPAction");
}

RequestDecoder::RequestDecoder(Version* version, const Limits& limits)
   : _parser(new EnvelopeParser(EnvelopeParser::Mode::Request, version, nullptr, limits)) {}
RequestDecoder::~RequestDecoder() = default;

void RequestDecoder::Feed(const char* data, size_t size) { _parser->Feed(data, size, false); }

DecodedCall RequestDecoder::Finish() {
   _parser->Feed("", 0, true);
   return _parser->TakeCall();
}

DecodedCall DecodeRequest(std::string_view soapAction, std::string_view body, const EnabledNamespaces& enabled,
                          const Limits& limits) {
   Version* version = ResolveSoapAction(soapAction, enabled);
   EnvelopeParser parser(EnvelopeParser::Mode::Request, version, nullptr, limits);
   parser.Feed(body.data(), body.size(), true);
   return parser.TakeCall();
}

DecodedAnswer DecodeAnswerParts(std::string_view body, const ManagedMethod* method, const Limits& limits) {
   EnvelopeParser parser(EnvelopeParser::Mode::Response, nullptr, method, limits);
   parser.Feed(body.data(), body.size(), true);
   return parser.TakeAnswer();
}

Kelvo::Ref<Any> DecodeResponse(std::string_view body, const ManagedMethod* method, const Limits& limits) {
   DecodedAnswer answer = DecodeAnswerParts(body, method, limits);
   if (answer.fault) answer.fault->Throw();
   return answer.result;
}

}  // namespace Soap
}  // namespace Ovrel
