// The envelope parser at an element's start: what the element is where it
// stands (envelope, header, body, call, answer, fault, argument, property,
// array item), its declared and named type, and the value it starts.
#include "EnvelopeParser.h"

#include "Ovrel/MethodAnswer.h"
#include "Ovrel/Soap/EnvelopeWriter.h"
#include "Ovrel/Soap/Serialization.h"

namespace Ovrel {
namespace Soap {

using namespace Reading;

void EnvelopeParser::Start(const XML_Char* name, const XML_Char** attrs) {
   // _depth counts every open element, skipped ones included, so maxDepth bounds nesting anywhere
   // in the envelope; End decrements it.
   if (++_depth > _limits.maxDepth) Refuse("Elements nest deeper than " + std::to_string(_limits.maxDepth));
   _text.clear();
   auto [prefix, local] = SplitName(name);
   // An undeclared element prefix is refused here even where its URI is not needed. _elementPrefix
   // is read later by FindUnreadProperty to choose between properties that share a name.
   if (!prefix.empty()) PrefixUri(prefix);
   _elementPrefix = prefix;
   if (_top == 0) {
      if (local != "Envelope" || PrefixUri(prefix) != kEnvelopeNamespace) Refuse("Not a SOAP 1.1 envelope");
      return (void)Push(Role::Envelope, local);
   }
   Frame& parent = Top();
   // Marks the parent so that EndValue refuses element content inside a scalar.
   parent.hasChild = true;
   switch (parent.role) {
      case Role::Envelope:
         // A Header is taken only before the Body, and the Body only once; any other child of the
         // Envelope is refused.
         if (local == "Header" && !_sawBody) return (void)Push(Role::Header, local);
         if (local == "Body" && !_sawBody) {
            _sawBody = true;
            return (void)Push(Role::Body, local);
         }
         Refuse("Unexpected element '" + std::string(local) + "' in the envelope");
      case Role::Header:
         // Each header element is read as an untyped value, which Deliver stores in the call
         // context by its name.
         return PushValue(Slot::Header, -1, local, GetNoType<Any>(), attrs, false);
      case Role::Body:
         // In a request the single body child is the call; its local name is the wire method name
         // that ResolveCall reads once _this ends.
         if (_mode == Mode::Request) {
            if (_sawCall) Refuse("The body holds more than one call");
            _sawCall = true;
            Push(Role::Method, local);
            return;
         }
         // In an answer the body holds one element: a Fault in the envelope namespace, or a
         // response element of any name.
         if (_sawResponse || _sawFault) Refuse("The body holds more than one answer");
         if (local == "Fault" && PrefixUri(prefix) == kEnvelopeNamespace) {
            _sawFault = true;
            return (void)Push(Role::Fault, local);
         }
         _sawResponse = true;
         return (void)Push(Role::Response, local);
      case Role::Method: return StartArgument(local, attrs);
      case Role::Response: {
         // At most one returnval is read. It is typed by the answer declared for _responseMethod,
         // or read as Any when no method or answer is known.
         if (local != "returnval" || _result || _resultSeen) Refuse("Unexpected element '" + std::string(local) + "'");
         _resultSeen = true;
         const PropertyTypeInfo* r = _responseMethod ? GetMethodAnswer(_responseMethod) : nullptr;
         return PushValue(Slot::Result, -1, local, r ? GetDeclaredType(*r) : GetNoType<Any>(), attrs, true);
      }
      case Role::Fault:
         // Only the first detail is read; faultstring text is kept by End, and other fault
         // children are skipped with their content.
         if (local == "detail" && !_detailSeen) {
            _detailSeen = true;
            return (void)Push(Role::Detail, local);
         }
         if (local == "faultstring") return (void)Push(Role::FaultText, local);
         return (void)Push(Role::Skip, local);
      case Role::Detail:
         // Only the first child of detail is read as a MethodFault; later ones are skipped.
         if (_fault || _faultStarted) return (void)Push(Role::Skip, local);
         _faultStarted = true;
         return PushValue(Slot::Detail, -1, local, GetDoType<MethodFault>(), attrs, true);
      case Role::FaultText:
      case Role::Skip: return (void)Push(Role::Skip, local);
      case Role::Value: return StartInValue(parent, local, attrs);
   }
}

void EnvelopeParser::StartArgument(std::string_view local, const XML_Char** attrs) {
   // _this must be the first argument: its end resolves the method through ResolveCall, and only
   // then are the parameter list and _call.args known.
   if (!_call.self) {
      if (local != "_this") Refuse("The call has no _this", "_this");
      return PushValue(Slot::This, -1, local, GetNoType<MoRef>(), attrs, false);
   }
   const PropertyTypeInfo* params = GetMethodParameters(_call.method);
   // The parameter list ends at the entry with a null type; arguments are matched by name, in any
   // order.
   for (int i = 0; params[i].type; ++i) {
      if (local != params[i].name) continue;
      Type* declared = GetDeclaredType(params[i]);
      if (!declared) Refuse("Parameter type is not registered", params[i].name);
      // An array parameter is a run of same-named elements, each adding one item to an array
      // created at the first; a plain parameter may come only once.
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

// Finds the property an element name means, searching the type and then its bases, with at most 8
// matches kept. One match is taken directly. With several, an unread one in the element's
// namespace wins, then the last unread one, then the first, and the pick is recorded in
// parent.received. Example: with candidates Derived.x then Base.x and no namespace match, the
// first <x> fills Base.x and the second fills Derived.x.
bool EnvelopeParser::FindUnreadProperty(Frame& parent, const DataObjectType* type, std::string_view local,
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
      // When every candidate was already read, candidate 0 is taken, so a repeated name is
      // accepted rather than refused.
      pick = byNamespace >= 0 ? byNamespace : byOrder >= 0 ? byOrder : 0;
      parent.received.emplace_back(candidates[pick].first->GetInfo(), candidates[pick].second);
   }
   *level = candidates[pick].first;
   *index = candidates[pick].second;
   return true;
}

void EnvelopeParser::StartInValue(Frame& parent, std::string_view local, const XML_Char** attrs) {
   // An xsi:nil element must stay empty.
   if (parent.nil) Refuse("A nil element has content", parent.name);
   // A LocalizedMethodFault wrapper takes one fault child. That child is typed by the declared
   // type when it is an object kind, and as MethodFault otherwise; localizedMessage is skipped.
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
      // The last lookup is reused while the same name repeats for an array property, so each
      // repeated item lands in the same array without spending a candidate. A new name, or a
      // non-array property, looks up again.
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
      // Items of an array property gather in a PendingArray on the parent frame. It is found by
      // type info and index, created at the first item, and set on the object by EndValue when the
      // parent ends.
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
      // propScalar marks values whose text EndValue writes straight into the object, and which
      // keep their default when nil.
      child.propScalar = !IsAny(declared) && !IsObjectKind(declared->GetKind()) && declared->GetKind() != kKindManaged;
      return;
   }
   // An array value takes children of any name as its items; any other value kind refuses
   // children.
   if (parent.kind == kKindArray)
      return PushValue(Slot::ArrayItem, -1, local, static_cast<ArrayType*>(parent.type)->GetItemType(), attrs,
                       false);
   Refuse("Unexpected element '" + std::string(local) + "' in a value", parent.name);
}

// Settles the type to read as. The declared type is kept when the named one is a compatible
// spelling of it: a string for an enum, an int for a long, any string kind for a string kind, any
// managed type for a managed one. Arrays qualify when the named item type matches, derives, or the
// declared item type is Any. The named type wins when the declared one is Any or the named object
// type derives from it. Anything else is refused.
Type* EnvelopeParser::Admit(Type* declared, Type* named, const std::string& where) {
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

// Pushes a value frame and reads its attributes: xsi:type, xsi:nil, and the unprefixed type and
// serverGuid used by managed references. It then settles the type through Admit and creates what
// children will fill: a data object, or an array with its sink. Nil values and scalars get
// nothing, and End reads the scalars from their text.
void EnvelopeParser::PushValue(Slot slot, int index, std::string_view local, Type* declared, const XML_Char** attrs,
                               bool top) {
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
         // Namespace declarations are skipped; an attribute with any other undeclared prefix is
         // refused by PrefixUri.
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
         // An xsd type maps to a primitive, and LocalizedMethodFault in any other namespace marks
         // a wrapper. Other names are looked up under the URI's namespace, or under the default
         // namespace when the URI names none.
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
         // _bindings moves whenever an element opens or closes declarations, so this cache is
         // dropped as soon as a prefix could mean something else.
         _lastTypeText = value;
         _lastType = named;
         _lastTypeLocalized = localized;
         _lastTypeBindings = _bindings;
      } else if (xsi && attr == "nil") {
         // Only "true" and "1" make a value nil.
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
   // A fault-kind value below the top level with no xsi:type is read as a wrapper too.
   if (f.kind == kKindFault && !top && !localized && !named) localized = true;
   if (localized) {
      // A wrapper keeps its declared type, Any or a fault, so that StartInValue can type its fault
      // child.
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

}  // namespace Soap
}  // namespace Ovrel
