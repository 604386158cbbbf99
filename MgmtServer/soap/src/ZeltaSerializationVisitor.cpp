/*
 * Writes a SOAP response as XML while the runtime walks the result: Begin calls open elements, End
 * calls close them, and Visit calls write whole leaf elements. A stack of open element names and a
 * stack of their namespaces let a child write xmlns only when its namespace differs from its
 * parent's. Types are mapped to the first type up their base chain that the response version sees,
 * and namespaces are looked up per version name, both cached per visitor. An element gets xsi:type
 * only when the written type differs from what its place declares.
 */
#include "ZeltaSerializationVisitor.h"

#include <exception>

#include "Ovrel/MethodFault.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Soap/Text.h"
#include "Ovrel/Soap/Wire.h"

using Ovrel::Any;
using Ovrel::ArrayType;
using Ovrel::MethodFault;
using Ovrel::MoRef;
using Ovrel::Type;
using Ovrel::Version;
using Ovrel::Soap::PrimitiveKind;
using Ovrel::Soap::SerializationContext;

namespace {

constexpr std::string_view kXsdPrefix = "xsd:";
constexpr std::string_view kXsdString = "xsd:string";
constexpr std::string_view kLocalizedMethodFault = "LocalizedMethodFault";
constexpr std::string_view kFaultElement = "fault";
constexpr std::string_view kNoType;
// a base chain longer than this is taken as broken
constexpr int kMaxBaseSteps = 256;

const std::string kEmpty;
const std::string kSchemaDeclarations = std::string(" xmlns:xsd=\"") + Ovrel::Soap::kXsdNamespace +
                                        "\" xmlns:xsi=\"" + Ovrel::Soap::kXsiNamespace + "\"";

// The untyped any-type (kind 0 of the wire rules).
bool IsAnyType(const Type* type) { return type && type->GetKind() == Ovrel::kKindAny; }

Type* ElementTypeOf(Type* type) {
   if (type && type->GetKind() == Ovrel::kKindArray) return static_cast<ArrayType*>(type)->GetItemType();
   return type;
}

bool SameNamespace(const std::string* a, const std::string* b) { return a == b || *a == *b; }

// Non-empty, and not a 15-character placeholder that starts with "_".
bool IsValidServerGuid(std::string_view guid) { return !guid.empty() && !(guid.size() == 15 && guid[0] == '_'); }

Type* FindType(const std::string& name) {
   try {
      return Ovrel::TypeMap::Get().GetTypeNoLock(name);
   } catch (const std::exception&) {
      return nullptr;
   }
}

// "type.method" -> the method's wire name; null when either is unknown.
const std::string* FindMethodWireName(const std::string& name) {
   // The last dot splits, so "a.b.c" looks up method "c" on type "a.b"; any unknown part gives
   // null.
   size_t dot = name.rfind('.');
   if (dot == std::string::npos) return nullptr;
   try {
      auto* type = dynamic_cast<Ovrel::ManagedObjectType*>(FindType(name.substr(0, dot)));
      Ovrel::ManagedMethod* method = type ? type->GetMethod(name.substr(dot + 1)) : nullptr;
      return method ? &method->GetWsdlName() : nullptr;
   } catch (const std::exception&) {
      return nullptr;
   }
}

}  // namespace

// A null server GUID becomes empty and a null root name becomes "obj"; the namespace choices below
// hold for the visitor's life.
ZeltaSerializationVisitor::ZeltaSerializationVisitor(Ovrel::Soap::Writer* writer, Version* version,
                                                     const char* serverGuid, const char* rootName,
                                                     bool faultWrapper)
   : _out(writer),
     _version(version),
     _serverGuid(serverGuid ? serverGuid : ""),
     _rootName(rootName ? rootName : "obj"),
     _faultWrapper(faultWrapper),
     _internal(Ovrel::Soap::IsInternalVersion(version)) {
   const std::string& ns = version ? version->GetNamespace() : kEmpty;
   const std::string& alternate = Ovrel::Soap::GetAlternateNamespace(version);
   // Single-namespace mode applies when the version has an alternate namespace unlike its own.
   // Every element and the reference type then use it, and no per-type or per-property namespaces
   // are written.
   _single = !alternate.empty() && alternate != ns;
   _topNs = _single ? &alternate : &ns;
   Type* referenceType = Ovrel::GetNoType<MoRef>();
   // The namespace of ManagedObjectReference: the alternate one, else the reference type's version
   // namespace, else empty, which VisitMoRef writes unprefixed.
   _refNs = _single ? &alternate : referenceType ? &TypeNamespace(referenceType->GetVersionName().c_str()) : &kEmpty;
   // Indexed by kind, so WritePrimitive can tell with one lookup whether the declared type already
   // is the value's primitive type.
   for (size_t i = 0; i < kPrimitiveKinds; ++i)
      _primitiveTypes[i] = Ovrel::Soap::GetPrimitiveType(static_cast<PrimitiveKind>(i));
}

ZeltaSerializationVisitor::~ZeltaSerializationVisitor() = default;

// ---- places, namespaces and types ----

ZeltaSerializationVisitor::Place ZeltaSerializationVisitor::Resolve(const SerializationContext* c) const {
   // With no context this is the top element under the root name. A property's own value, or an
   // item of a typed array, takes the property's name and its declared or item type. Anything else
   // takes the innermost name on the stack and no declared type; for an any-typed array that name
   // is the item type BeginArray pushed.
   if (!c) return Place{_rootName, nullptr, true};
   if (c->property) {
      if (c->index < 0) return Place{c->property->name, c->property->type, false};
      if (!IsAnyType(c->property->type)) return Place{c->property->name, ElementTypeOf(c->property->type), false};
   }
   return Place{Innermost(), nullptr, false};
}

std::string_view ZeltaSerializationVisitor::Innermost() const { return _names.empty() ? _rootName : _names.back(); }

const std::string& ZeltaSerializationVisitor::TypeNamespace(const char* versionName) {
   if (!versionName) return kEmpty;
   // Computed once per version name; a null name gives the empty namespace.
   return *_typeNamespaces.Get(versionName, [this](const char* name) { return &ComputeTypeNamespace(name); });
}

// The version's namespace; for an internal response and a version that is
// not internal, its related version's.
const std::string& ZeltaSerializationVisitor::ComputeTypeNamespace(const char* versionName) const {
   if (_internal) {
      const Version* introduced = Ovrel::VersionMap::Get().Find(versionName);
      if (introduced && !Ovrel::Soap::IsInternalVersion(introduced)) {
         if (const Version* related = Ovrel::Soap::GetRelatedVersion(introduced)) return related->GetNamespace();
      }
   }
   return Ovrel::Soap::GetVersionNamespace(versionName);
}

Type* ZeltaSerializationVisitor::VersionedType(Type* type) {
   if (!type) return nullptr;
   return _versionedTypes.Get(type, [this](Type* t) { return ComputeVersionedType(t); });
}

// The first type up the base chain that the response version sees; the
// root when it sees none. Arrays: the array of their item's versioned type.
Type* ZeltaSerializationVisitor::ComputeVersionedType(Type* type) {
   if (type->GetKind() == Ovrel::kKindArray) {
      // The item is mapped through the cache too, so an array of C becomes an array of C's
      // versioned type.
      Type* item = VersionedType(static_cast<ArrayType*>(type)->GetItemType());
      return item ? item->GetArrayType() : type;
   }
   // last trails t by one step, so when the chain runs out it holds the root. For C based on B
   // based on A, a version seeing none of them gets A, and one seeing B gets B.
   Type* last = type;
   Type* t = type;
   for (int steps = 0; t && steps < kMaxBaseSteps; ++steps) {
      if (Ovrel::Soap::VersionSees(_version, t->GetVersionName().c_str())) return t;
      last = t;
      t = t->GetBase();
   }
   return last;
}

const std::string* ZeltaSerializationVisitor::ApplyElementNamespace(const SerializationContext* c) {
   const std::string* current = _namespaces.empty() ? _topNs : _namespaces.back();
   const std::string* ns = _topNs;
   // The top element keeps the top namespace. A nested one inherits its parent's unless, outside
   // single-namespace mode, its property names a version with a non-empty namespace of its own.
   if (!_names.empty()) {
      ns = current;
      if (!_single && c && c->property && c->property->version) {
         const std::string& own = TypeNamespace(c->property->version);
         if (!own.empty()) ns = &own;
      }
   }
   // xmlns is written only on a change; the chosen namespace is returned for the caller to push or
   // compare.
   if (!SameNamespace(ns, current)) {
      _out.Put(" xmlns=\"urn:");
      _out.Put(*ns);
      _out.Put('"');
   }
   return ns;
}

void ZeltaSerializationVisitor::WriteVersionId() {
   if (!_version || _version->GetWireId().empty()) return;
   _out.Put(" versionId=\"");
   _out.PutEscapedAttribute(_version->GetWireId());
   _out.Put('"');
}

void ZeltaSerializationVisitor::WriteRootDeclarations() {
   _out.Put(kSchemaDeclarations);
   _out.Put(" xmlns=\"urn:");
   _out.Put(Ovrel::GetEffectiveNamespace(_version));
   _out.Put('"');
   WriteVersionId();
}

// The start tag of an element that may carry a type: a type from another
// namespace is prefixed with that namespace's name, declared after the type.
void ZeltaSerializationVisitor::StartWithType(const SerializationContext* c, const Place& place,
                                              std::string_view typeName, Type* type) {
   _out.Put('<');
   _out.Put(place.name);
   const std::string* ns;
   if (place.top) {
      WriteRootDeclarations();
      ns = _topNs;
   } else {
      ns = ApplyElementNamespace(c);
   }
   _namespaces.push_back(ns);
   if (!typeName.empty()) {
      _out.Put(" xsi:type=\"");
      const std::string* prefix = nullptr;
      // A non-xsd type from another namespace gets a prefix: an element in namespace a with type T
      // of namespace b gives xsi:type="b:T" xmlns:b="urn:b". In single-namespace mode, or when the
      // namespace matches or is empty, the type is written bare.
      if (!_single && type && typeName.substr(0, kXsdPrefix.size()) != kXsdPrefix) {
         const std::string& typeNs = TypeNamespace(type->GetVersionName().c_str());
         if (!typeNs.empty() && !SameNamespace(&typeNs, ns)) prefix = &typeNs;
      }
      if (prefix) {
         _out.Put(*prefix);
         _out.Put(':');
      }
      _out.Put(typeName);
      _out.Put('"');
      if (prefix) {
         _out.Put(" xmlns:");
         _out.Put(*prefix);
         _out.Put("=\"urn:");
         _out.Put(*prefix);
         _out.Put('"');
      }
   }
   _out.Put('>');
   _names.push_back(place.name);
}

void ZeltaSerializationVisitor::StartDataObject(const SerializationContext* c, Type* objectType) {
   Type* type = VersionedType(objectType);
   Place place = Resolve(c);
   // A property declared as exactly the versioned type gets no xsi:type, and neither does a null
   // type.
   StartWithType(c, place, type && type != place.declared ? std::string_view(type->GetWsdlName()) : kNoType, type);
}

void ZeltaSerializationVisitor::EndElement() {
   _out.Put("</");
   _out.Put(_names.back());
   _out.Put('>');
   _names.pop_back();
   _namespaces.pop_back();
   _out.EndPiece();
}

// ---- the visits ----

Version* ZeltaSerializationVisitor::BeginResponse() {
   _namespaces.push_back(_topNs);
   return _version;
}

void ZeltaSerializationVisitor::EndResponse() {
   if (!_namespaces.empty()) _namespaces.pop_back();
}

void ZeltaSerializationVisitor::BeginDataObject(const SerializationContext* c, Any* object) {
   StartDataObject(c, object->_GetType());
}

void ZeltaSerializationVisitor::EndDataObject(const SerializationContext*) { EndElement(); }

namespace {
// An array that is a property's own value where the property declares a
// typed array: its items are written one by one, named after the property.
bool IsTypedArrayProperty(const SerializationContext* c) {
   return c && c->property && c->index < 0 && !IsAnyType(c->property->type);
}
}  // namespace

void ZeltaSerializationVisitor::BeginArray(const SerializationContext* c, Any* array) {
   // A typed array property gets no element of its own: each item resolves to the property's name
   // and is written as a sibling.
   if (IsTypedArrayProperty(c)) return;
   Type* type = VersionedType(array->_GetType());
   std::string_view typeName = type ? std::string_view(type->GetWsdlName()) : kNoType;
   // The array element always carries the array's type name, whatever the property declares;
   // without a property it is the top element.
   if (c && c->property) StartWithType(c, Place{c->property->name, c->property->type, false}, typeName, type);
   else StartWithType(nullptr, Place{_rootName, nullptr, true}, typeName, type);
   Type* item = type && type->GetKind() == Ovrel::kKindArray ? static_cast<ArrayType*>(type)->GetItemType() : nullptr;
   // The item type's name goes above the array's own name, so items in an untyped place are named
   // after it; EndArray pops it before EndElement closes the array.
   _names.push_back(item ? std::string_view(item->GetWsdlName()) : kNoType);
}

void ZeltaSerializationVisitor::EndArray(const SerializationContext* c) {
   if (IsTypedArrayProperty(c)) return;
   _names.pop_back();
   EndElement();
}

void ZeltaSerializationVisitor::BeginLocalizedFault(const SerializationContext* c, MethodFault* fault) {
   Type* type = VersionedType(fault->_GetType());
   std::string_view typeName = type ? std::string_view(type->GetWsdlName()) : kNoType;
   // With no fault wrapper and nothing open, the fault is a single element under the root name,
   // without root declarations, closed when one name remains.
   if (!_faultWrapper && _names.empty()) {
      StartWithType(c, Place{_rootName, nullptr, false}, typeName, type);
      return;
   }
   // Otherwise the wrapper holds a fault child typed as the fault, followed by localizedMessage.
   // The wrapper is typed LocalizedMethodFault only where its declared type, or Any's when none is
   // declared, is the any-type.
   Place wrapper;
   if (c && c->property) wrapper = Place{c->property->name, Resolve(c).declared, false};
   else if (c) wrapper = Place{Innermost(), nullptr, false};
   else wrapper = Place{_rootName, nullptr, true};
   Type* declared = wrapper.declared ? wrapper.declared : Ovrel::GetNoType<Any>();
   StartWithType(c, wrapper, IsAnyType(declared) ? kLocalizedMethodFault : kNoType, declared);
   // A context without a property makes the fault child inherit the wrapper's namespace.
   SerializationContext inner{nullptr, -1};
   StartWithType(&inner, Place{kFaultElement, nullptr, false}, typeName, type);
   // the message rides on the name stack until the fault ends
   _names.push_back(fault->msg);
}

void ZeltaSerializationVisitor::EndLocalizedFault(const SerializationContext* c) {
   if (!_faultWrapper && _names.size() == 1) {
      EndElement();
      return;
   }
   // The message is popped first so that EndElement closes the fault child; localizedMessage then
   // follows inside the wrapper, which the last EndElement closes.
   std::string_view message = _names.back();
   _names.pop_back();
   EndElement();
   _out.Put("<localizedMessage");
   ApplyElementNamespace(c);
   _out.Put('>');
   _out.PutEscapedText(message);
   _out.Put("</localizedMessage>");
   EndElement();
}

template <class WriteText>
void ZeltaSerializationVisitor::WritePrimitive(const SerializationContext* c, PrimitiveKind kind,
                                               WriteText writeText) {
   Place place = Resolve(c);
   _out.Put('<');
   _out.Put(place.name);
   if (place.top) WriteRootDeclarations();
   else ApplyElementNamespace(c);
   Type* own = _primitiveTypes[static_cast<size_t>(kind)];
   // A place declaring exactly this kind's primitive type gets no xsi:type; an untyped place, or
   // one declaring another type, gets xsd: plus the kind's wire name.
   if (!place.declared || place.declared != own) {
      _out.Put(" xsi:type=\"xsd:");
      _out.Put(Ovrel::Soap::GetPrimitiveWireName(kind));
      _out.Put('"');
   }
   _out.Put('>');
   writeText();
   _out.Put("</");
   _out.Put(place.name);
   _out.Put('>');
   _out.EndPiece();
}

void ZeltaSerializationVisitor::VisitBool(const SerializationContext* c, bool value) {
   WritePrimitive(c, PrimitiveKind::kBool, [&] { _out.Put(value ? "true" : "false"); });
}

void ZeltaSerializationVisitor::VisitByte(const SerializationContext* c, int8_t value) {
   WritePrimitive(c, PrimitiveKind::kByte, [&] { Ovrel::Soap::AppendInt(_out.Staged(), value); });
}

void ZeltaSerializationVisitor::VisitShort(const SerializationContext* c, int16_t value) {
   WritePrimitive(c, PrimitiveKind::kShort, [&] { Ovrel::Soap::AppendInt(_out.Staged(), value); });
}

void ZeltaSerializationVisitor::VisitInt(const SerializationContext* c, int32_t value) {
   WritePrimitive(c, PrimitiveKind::kInt, [&] { Ovrel::Soap::AppendInt(_out.Staged(), value); });
}

void ZeltaSerializationVisitor::VisitLong(const SerializationContext* c, int64_t value) {
   WritePrimitive(c, PrimitiveKind::kLong, [&] { Ovrel::Soap::AppendInt(_out.Staged(), value); });
}

void ZeltaSerializationVisitor::VisitFloat(const SerializationContext* c, float value) {
   WritePrimitive(c, PrimitiveKind::kFloat, [&] { Ovrel::Soap::AppendFloat(_out.Staged(), value); });
}

void ZeltaSerializationVisitor::VisitDouble(const SerializationContext* c, double value) {
   WritePrimitive(c, PrimitiveKind::kDouble, [&] { Ovrel::Soap::AppendDouble(_out.Staged(), value); });
}

void ZeltaSerializationVisitor::VisitString(const SerializationContext* c, const std::string& value) {
   WritePrimitive(c, PrimitiveKind::kString, [&] { _out.PutEscapedText(value); });
}

void ZeltaSerializationVisitor::VisitDateTime(const SerializationContext* c, const Kelvo::System::DateTime& value) {
   WritePrimitive(c, PrimitiveKind::kDateTime, [&] { Ovrel::Soap::AppendDateTime(_out.Staged(), value); });
}

void ZeltaSerializationVisitor::VisitUri(const SerializationContext* c, const std::string& value) {
   WritePrimitive(c, PrimitiveKind::kUri, [&] { _out.PutEscapedText(value); });
}

void ZeltaSerializationVisitor::VisitBinary(const SerializationContext* c, const std::vector<uint8_t>& value) {
   WritePrimitive(c, PrimitiveKind::kBinary,
                  [&] { Ovrel::Soap::AppendBase64(_out.Staged(), value.data(), value.size()); });
}

void ZeltaSerializationVisitor::VisitPropertyPath(const SerializationContext* c, const std::string& value) {
   WritePrimitive(c, PrimitiveKind::kPropertyPath, [&] { _out.PutEscapedText(value); });
}

void ZeltaSerializationVisitor::VisitTypeName(const SerializationContext* c, const std::string& value) {
   WritePrimitive(c, PrimitiveKind::kTypeName, [&] {
      Type* type = FindType(value);
      _out.PutEscapedText(type ? type->GetWsdlName() : value);
   });
}

void ZeltaSerializationVisitor::VisitMethodName(const SerializationContext* c, const std::string& value) {
   WritePrimitive(c, PrimitiveKind::kMethodName, [&] {
      const std::string* wire = FindMethodWireName(value);
      // A "type.method" text becomes the method's WSDL name when both parts are known; otherwise
      // it is written unchanged.
      _out.PutEscapedText(wire ? *wire : value);
   });
}

void ZeltaSerializationVisitor::WriteMoRefType(MoRef* value) {
   const std::string& name = value->GetTypeName();
   // The last type name and its wire name are remembered, so a run of references of one type looks
   // the type up once. An unknown type is written by its own name.
   if (!_haveLastMoType || name != _lastMoTypeName) {
      Type* type = VersionedType(FindType(name));
      _lastMoTypeName = name;
      _lastMoTypeWire = type ? &type->GetWsdlName() : nullptr;
      _haveLastMoType = true;
   }
   _out.PutEscapedAttribute(_lastMoTypeWire ? *_lastMoTypeWire : name);
}

void ZeltaSerializationVisitor::VisitMoRef(const SerializationContext* c, MoRef* value) {
   std::string_view name;
   bool typeNeeded = true;
   // Outside a property, or as an item of an any-typed array, the name comes from Resolve and
   // xsi:type is written. A property's value drops xsi:type when the property declares a managed
   // object type.
   if (!c || !c->property || (IsAnyType(c->property->type) && c->index >= 0)) {
      name = Resolve(c).name;
   } else {
      Place place = Resolve(c);
      name = c->property->name;
      typeNeeded = !(place.declared && place.declared->GetKind() == Ovrel::kKindManaged);
   }
   _out.Put('<');
   _out.Put(name);
   const std::string* ns = ApplyElementNamespace(c);
   _out.Put(" type=\"");
   WriteMoRefType(value);
   _out.Put('"');
   // serverGuid appears only in internal responses: the reference's own GUID when valid, else the
   // visitor's, else nothing.
   if (_internal) {
      std::string_view guid = value->GetServerGuid();
      if (!IsValidServerGuid(guid)) guid = _serverGuid;
      if (IsValidServerGuid(guid)) {
         _out.Put(" serverGuid=\"");
         _out.PutEscapedAttribute(guid);
         _out.Put('"');
      }
   }
   if (typeNeeded) {
      // Only a reference written with no context carries versionId.
      if (!c) WriteVersionId();
      // The type is bare when the reference namespace is empty or matches the element's; otherwise
      // it gets a prefix named after that namespace, declared on this element.
      if (_refNs->empty() || SameNamespace(ns, _refNs)) {
         _out.Put(" xsi:type=\"ManagedObjectReference\"");
      } else {
         _out.Put(" xmlns:");
         _out.Put(*_refNs);
         _out.Put("=\"urn:");
         _out.Put(*_refNs);
         _out.Put("\" xsi:type=\"");
         _out.Put(*_refNs);
         _out.Put(":ManagedObjectReference\"");
      }
   }
   _out.Put('>');
   _out.PutEscapedText(value->GetId());
   _out.Put("</");
   _out.Put(name);
   _out.Put('>');
   _out.EndPiece();
}

void ZeltaSerializationVisitor::VisitEnum(const SerializationContext* c, const std::string& text) {
   Place place{_rootName, nullptr, false};
   if (c) place.name = c->property ? std::string_view(c->property->name) : Innermost();
   // xsd:string is written only where the place is untyped. No type is passed, so no prefix is
   // added.
   bool typed = !c || !c->property || IsAnyType(c->property->type);
   StartWithType(c, place, typed ? kXsdString : kNoType, nullptr);
   _out.PutEscapedText(text);
   EndElement();
}

void ZeltaSerializationVisitor::VisitSerializedDataObject(const SerializationContext* c, Type* type,
                                                          const std::string& content) {
   StartDataObject(c, type);
   // The content is already XML and goes out unescaped between the tags.
   _out.Put(content);
   EndElement();
}
