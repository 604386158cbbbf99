// The runtime's own response writer: a visitor that appends XML into one
// buffer and hands it to the writer when the response ends.
#include <string_view>

#include "Ovrel/MethodFault.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Soap/Serialization.h"
#include "Ovrel/Soap/Text.h"
#include "Ovrel/Soap/Wire.h"

namespace Ovrel {
namespace Soap {

// A replaceable hook that defaults to SerializeSoapResponse.
SerializeSoapResponseFn gSerializeSoapResponseFn = &SerializeSoapResponse;

namespace {

// Buffered XML is handed to the writer once it reaches 256 KiB.
constexpr size_t kFlushBytes = 256 * 1024;
const std::string kXsdString = "xsd:string";
const std::string kLocalizedMethodFault = "LocalizedMethodFault";
const std::string kFaultElement = "fault";

// True only for a declared type of kind any, whose values must state their own type on the wire.
bool IsAny(const Type* type) { return type && type->GetKind() == kKindAny; }

// Returns the item type of an array type; any other type, or null, is returned unchanged.
Type* ItemType(Type* type) {
   auto* array = dynamic_cast<ArrayType*>(type);
   return array ? array->GetItemType() : type;
}

// A GUID is usable unless it is empty, or unless it is 15 characters long and starts with an
// underscore.
bool ValidServerGuid(const std::string& guid) {
   return !guid.empty() && !(guid.size() == 15 && guid[0] == '_');
}

// Keeps a stack of open element names and a stack of their namespaces, and the two are not always
// the same length. BeginResponse pushes a namespace with no name, while arrays and fault wrappers
// push an extra name (the item name or the message) with no namespace. Names are views, so the
// strings they point to must outlive their elements.
class ResponseVisitor : public SerializationVisitor {
public:
   ResponseVisitor(Writer* writer, Version* version, const char* serverGuid, const char* rootName,
                   bool faultWrapper)
      : _writer(writer),
        _version(version),
        _serverGuid(serverGuid ? serverGuid : ""),
        _rootName(rootName ? rootName : "obj"),
        _faultWrapper(faultWrapper),
        _internal(IsInternalVersion(version)),
        _altNs(GetAlternateNamespace(version)),
        _ns(version ? version->GetNamespace() : std::string()) {
      // In single mode the version has an alternate namespace distinct from its own. Everything,
      // references included, is then written in that one namespace, and per-property and per-type
      // prefixes are skipped.
      _single = !_altNs.empty() && _altNs != _ns;
      _topNs = _single ? &_altNs : &_ns;
      _refNs = _single ? &_altNs : &TypeNamespace(GetNoType<MoRef>());
      _out.reserve(4096);
   }
   ~ResponseVisitor() override = default;

   // Hands the buffered text to the writer and empties the buffer; with no writer, the text is
   // discarded.
   void Flush() {
      if (!_out.empty() && _writer) _writer->Write(_out.data(), _out.size());
      _out.clear();
   }

   // Pushes the top namespace as the base entry that ElementNamespace reads, and gives the body
   // the version to serialize for.
   Version* BeginResponse() override {
      _namespaces.push_back(_topNs);
      return _version;
   }
   void EndResponse() override {
      if (!_namespaces.empty()) _namespaces.pop_back();
   }

   void BeginDataObject(const SerializationContext* c, Any* object) override {
      BeginDataObjectOfType(c, object->_GetType());
   }
   void EndDataObject(const SerializationContext*) override { EndElement(); }

   void BeginArray(const SerializationContext* c, Any* array) override {
      // An array held by a property of a typed, non-any type writes no wrapper element. Resolve
      // names each of its items after the property, so the items appear directly under that name.
      if (IsTypedArrayProperty(c)) return;
      Type* type = GetVersionedType(array->_GetType(), _version);
      if (c && c->property) {
         Place p{c->property->name, c->property->type, false};
         // A property of any type, or with no type, gets a wrapper element named after it and
         // typed with the array's WSDL name.
         StartWithType(c, p, &type->GetWsdlName(), type);
      } else {
         Place p{_rootName, nullptr, true};
         StartWithType(nullptr, p, &type->GetWsdlName(), type);
      }
      Type* item = ItemType(type);
      // Items with no typed property of their own are named through Innermost by this item-type
      // WSDL name; an array with no item type gives an empty name.
      _names.emplace_back(item ? std::string_view(item->GetWsdlName()) : std::string_view());
   }
   void EndArray(const SerializationContext* c) override {
      if (IsTypedArrayProperty(c)) return;
      _names.pop_back();
      EndElement();
   }

   void BeginLocalizedFault(const SerializationContext* c, MethodFault* fault) override {
      Type* type = GetVersionedType(fault->_GetType(), _version);
      // Outside wrapper mode, a top-level fault is written as one element of its own type, named
      // after the root, with no wrapper and no localizedMessage.
      if (!_faultWrapper && _names.empty()) {
         Place p{_rootName, nullptr, false};
         StartWithType(nullptr, p, &type->GetWsdlName(), type);
         return;
      }
      // Otherwise a wrapper element, named after the property, the enclosing item name or the
      // root, holds an inner fault element typed as the fault. The message is pushed so that
      // EndLocalizedFault can write it.
      Place wrapper;
      if (c && c->property) wrapper = Place{c->property->name, c->property->type, false};
      else if (c) wrapper = Place{Innermost(), nullptr, false};
      else wrapper = Place{_rootName, nullptr, true};
      Type* declared = wrapper.declared ? wrapper.declared : GetNoType<Any>();
      // The wrapper states LocalizedMethodFault as its type only when its declared type is any; a
      // missing declared type is treated as any.
      StartWithType(c, wrapper, IsAny(declared) ? &kLocalizedMethodFault : nullptr, declared);
      SerializationContext inner{nullptr, -1};
      StartWithType(&inner, Place{kFaultElement, nullptr, false}, &type->GetWsdlName(), type);
      _names.emplace_back(fault->msg);
   }
   void EndLocalizedFault(const SerializationContext* c) override {
      // Matches the top-level case in BeginLocalizedFault, where only the root's name was pushed.
      if (!_faultWrapper && _names.size() == 1) {
         EndElement();
         return;
      }
      // Closes the inner fault element first, then writes localizedMessage inside the wrapper,
      // then closes the wrapper. The message view points into the fault's msg.
      std::string_view message = _names.back();
      _names.pop_back();
      EndElement();
      _out.append("<localizedMessage");
      ApplyElementNamespace(c);
      _out.push_back('>');
      AppendEscapedText(_out, message);
      _out.append("</localizedMessage>");
      EndElement();
   }

   void VisitBool(const SerializationContext* c, bool v) override {
      // Each primitive names its own xsd type. An ownKind of 0 never matches a declared kind, so
      // those values always carry xsi:type.
      WritePrimitive(c, kKindBool, "boolean", [&] { _out.append(v ? "true" : "false"); });
   }
   void VisitByte(const SerializationContext* c, int8_t v) override {
      WritePrimitive(c, 0, "byte", [&] { AppendInt(_out, v); });
   }
   void VisitShort(const SerializationContext* c, int16_t v) override {
      WritePrimitive(c, 0, "short", [&] { AppendInt(_out, v); });
   }
   void VisitInt(const SerializationContext* c, int32_t v) override {
      WritePrimitive(c, kKindInt, "int", [&] { AppendInt(_out, v); });
   }
   void VisitLong(const SerializationContext* c, int64_t v) override {
      WritePrimitive(c, kKindLong, "long", [&] { AppendInt(_out, v); });
   }
   void VisitFloat(const SerializationContext* c, float v) override {
      WritePrimitive(c, 0, "float", [&] { AppendFloat(_out, v); });
   }
   void VisitDouble(const SerializationContext* c, double v) override {
      WritePrimitive(c, 0, "double", [&] { AppendDouble(_out, v); });
   }
   void VisitString(const SerializationContext* c, const std::string& v) override {
      WritePrimitive(c, kKindString, "string", [&] { AppendEscapedText(_out, v); });
   }
   void VisitDateTime(const SerializationContext* c, const Kelvo::System::DateTime& v) override {
      WritePrimitive(c, kKindDateTime, "dateTime", [&] { AppendDateTime(_out, v); });
   }
   void VisitUri(const SerializationContext* c, const std::string& v) override {
      WritePrimitive(c, 0, "anyURI", [&] { AppendEscapedText(_out, v); });
   }
   void VisitBinary(const SerializationContext* c, const std::vector<uint8_t>& v) override {
      WritePrimitive(c, 0, "base64Binary", [&] { AppendBase64(_out, v.data(), v.size()); });
   }
   void VisitPropertyPath(const SerializationContext* c, const std::string& v) override {
      WritePrimitive(c, 0, "string", [&] { AppendEscapedText(_out, v); });
   }
   void VisitTypeName(const SerializationContext* c, const std::string& v) override {
      // Type names are written in their wire form, through GetTypeWireName.
      WritePrimitive(c, kKindTypeName, "string", [&] { AppendEscapedText(_out, GetTypeWireName(v)); });
   }
   void VisitMethodName(const SerializationContext* c, const std::string& v) override {
      WritePrimitive(c, kKindMethodName, "string", [&] { AppendEscapedText(_out, MethodWireName(v)); });
   }

   // The type attribute holds the versioned WSDL name of the managed type, or the raw type name
   // when the type map does not know it.
   void VisitMoRef(const SerializationContext* c, MoRef* ref) override {
      std::string_view name;
      bool typeNeeded;
      // A root value, an item with no property, or an item of an any-typed property is named by
      // Resolve and always carries xsi:type. A property or item whose declared type is managed
      // omits xsi:type.
      if (!c || !c->property || (IsAny(c->property->type) && c->index >= 0)) {
         name = Resolve(c).name;
         typeNeeded = true;
      } else {
         name = c->property->name;
         Type* declared = c->index < 0 ? c->property->type : ItemType(c->property->type);
         typeNeeded = !(declared && declared->GetKind() == kKindManaged);
      }
      _out.push_back('<');
      _out.append(name);
      const std::string* ns = ApplyElementNamespace(c);
      _out.append(" type=\"");
      Type* moType = TypeMap::Get().GetTypeNoLock(ref->GetTypeName());
      _out.append(moType ? GetVersionedType(moType, _version)->GetWsdlName() : ref->GetTypeName());
      _out.push_back('"');
      // Internal versions also carry serverGuid: the reference's own GUID when it is usable,
      // otherwise the writer's, and none when neither is usable.
      if (_internal) {
         const std::string& guid = ValidServerGuid(ref->GetServerGuid()) ? ref->GetServerGuid() : _serverGuid;
         if (ValidServerGuid(guid)) {
            _out.append(" serverGuid=\"");
            AppendEscapedAttribute(_out, guid);
            _out.push_back('"');
         }
      }
      if (typeNeeded) {
         // Only a reference with no context carries versionId.
         if (!c) AppendVersionId();
         // When the element's namespace differs from the reference namespace, xsi:type is
         // qualified with a prefix declared on the element itself, and the prefix text equals the
         // namespace name.
         if (*ns == *_refNs) {
            _out.append(" xsi:type=\"ManagedObjectReference\"");
         } else {
            _out.append(" xmlns:").append(*_refNs).append("=\"urn:").append(*_refNs);
            _out.append("\" xsi:type=\"").append(*_refNs).append(":ManagedObjectReference\"");
         }
      }
      _out.push_back('>');
      AppendEscapedText(_out, ref->GetId());
      _out.append("</").append(name).push_back('>');
      MaybeFlush();
   }

   // Typed as xsd:string at the root, when there is no property, or under a property of any type.
   // Otherwise the declared enum type already says what the value is.
   void VisitEnum(const SerializationContext* c, const std::string& text) override {
      Place p;
      if (c) p = Place{c->property ? std::string_view(c->property->name) : Innermost(), nullptr, false};
      else p = Place{_rootName, nullptr, false};
      bool typed = !c || !c->property || IsAny(c->property->type);
      StartWithType(c, p, typed ? &kXsdString : nullptr, nullptr);
      AppendEscapedText(_out, text);
      EndElement();
   }

   // Pre-serialized content is appended as it is, unescaped, between the object's tags.
   void VisitSerializedDataObject(const SerializationContext* c, Type* type, const std::string& content) override {
      BeginDataObjectOfType(c, type);
      _out.append(content);
      EndElement();
   }

private:
   // Holds an element's name, the declared type used to leave out a redundant xsi:type, and
   // whether the element is the document root that carries the namespace declarations.
   struct Place {
      std::string_view name;
      Type* declared = nullptr;
      bool top = false;
   };

   // A null context means the root, and a property value takes the property's name and type. An
   // item of a typed property takes the property's name with the item type, and anything else
   // takes the innermost pushed name with no declared type.
   Place Resolve(const SerializationContext* c) const {
      if (!c) return Place{_rootName, nullptr, true};
      if (c->property) {
         if (c->index < 0) return Place{c->property->name, c->property->type, false};
         if (!IsAny(c->property->type)) return Place{c->property->name, ItemType(c->property->type), false};
      }
      return Place{Innermost(), nullptr, false};
   }

   std::string_view Innermost() const { return _names.empty() ? std::string_view(_rootName) : _names.back(); }

   // True for a property slot (index -1) whose declared type is present and not any.
   bool IsTypedArrayProperty(const SerializationContext* c) const {
      return c && c->property && c->index < 0 && c->property->type && !IsAny(c->property->type);
   }

   const std::string& TypeNamespace(const Type* type) const {
      return GetVersionNamespace(type ? type->GetVersionName().c_str() : nullptr);
   }

   // The top namespace applies before anything is open or before BeginResponse. Otherwise the
   // enclosing element's namespace applies, unless single mode is off and the property's version
   // has its own non-empty namespace, which then takes over.
   const std::string* ElementNamespace(const SerializationContext* c) const {
      if (_names.empty() || _namespaces.empty()) return _topNs;
      const std::string* ns = _namespaces.back();
      if (!_single && c && c->property && c->property->version) {
         const std::string& own = GetVersionNamespace(c->property->version);
         if (!own.empty()) ns = &own;
      }
      return ns;
   }

   // Writes a default xmlns only when the element's namespace differs from the enclosing one, and
   // returns that namespace for pushing or comparison.
   const std::string* ApplyElementNamespace(const SerializationContext* c) {
      const std::string* ns = ElementNamespace(c);
      const std::string* current = _namespaces.empty() ? _topNs : _namespaces.back();
      if (*ns != *current) _out.append(" xmlns=\"urn:").append(*ns).push_back('"');
      return ns;
   }

   void AppendVersionId() {
      if (_version && !_version->GetWireId().empty())
         _out.append(" versionId=\"").append(_version->GetWireId()).push_back('"');
   }

   // Declares the xsd and xsi prefixes and the default namespace on the root, which is why root
   // elements skip ApplyElementNamespace.
   void RootDeclarations() {
      _out.append(" xmlns:xsd=\"").append(kXsdNamespace).append("\" xmlns:xsi=\"").append(kXsiNamespace);
      _out.append("\" xmlns=\"urn:").append(*_topNs).push_back('"');
      AppendVersionId();
   }

   template <class Text>
   void WritePrimitive(const SerializationContext* c, uint32_t ownKind, const char* xsdName, Text text) {
      Place p = Resolve(c);
      _out.push_back('<');
      _out.append(p.name);
      if (p.top) RootDeclarations();
      else ApplyElementNamespace(c);
      // xsi:type is left out only when the declared kind equals the primitive's own kind. For
      // example, 5 in an int property writes <p>5</p>, but 5 in an any property writes <p
      // xsi:type="xsd:int">5</p>.
      if (!p.declared || ownKind == 0 || p.declared->GetKind() != ownKind)
         _out.append(" xsi:type=\"xsd:").append(xsdName).push_back('"');
      _out.push_back('>');
      text();
      _out.append("</").append(p.name).push_back('>');
      MaybeFlush();
   }

   // Opens an element and pushes its name and namespace, so a matching EndElement must follow. The
   // type name gets a prefix only outside single mode, and only for names not starting with xsd:
   // whose type namespace is non-empty and differs from the element's; that prefix is declared on
   // the same element.
   void StartWithType(const SerializationContext* c, const Place& p, const std::string* typeName, const Type* type) {
      _out.push_back('<');
      _out.append(p.name);
      const std::string* ns;
      if (p.top) {
         RootDeclarations();
         ns = _topNs;
      } else {
         ns = ApplyElementNamespace(c);
      }
      _namespaces.push_back(ns);
      if (typeName) {
         _out.append(" xsi:type=\"");
         const std::string* prefix = nullptr;
         if (!_single && type && typeName->compare(0, 4, "xsd:") != 0) {
            const std::string& typeNs = TypeNamespace(type);
            if (!typeNs.empty() && typeNs != *ns) prefix = &typeNs;
         }
         if (prefix) _out.append(*prefix).push_back(':');
         _out.append(*typeName).push_back('"');
         if (prefix) _out.append(" xmlns:").append(*prefix).append("=\"urn:").append(*prefix).push_back('"');
      }
      _out.push_back('>');
      _names.push_back(p.name);
   }

   void BeginDataObjectOfType(const SerializationContext* c, Type* objectType) {
      Type* type = GetVersionedType(objectType, _version);
      Place p = Resolve(c);
      // xsi:type is left out when the versioned type is the declared one.
      StartWithType(c, p, type == p.declared ? nullptr : &type->GetWsdlName(), type);
   }

   // Expects a prior StartWithType that pushed this element's name and namespace.
   void EndElement() {
      _out.append("</").append(_names.back()).push_back('>');
      _names.pop_back();
      _namespaces.pop_back();
      MaybeFlush();
   }

   // Splits a name of the form Type.method at its last dot and returns the method's WSDL name. A
   // name without a dot, or with an unknown type or method, is returned unchanged.
   std::string MethodWireName(const std::string& name) const {
      size_t dot = name.rfind('.');
      if (dot == std::string::npos) return name;
      auto* type = dynamic_cast<ManagedObjectType*>(TypeMap::Get().GetTypeNoLock(name.substr(0, dot)));
      ManagedMethod* method = type ? type->GetMethod(name.substr(dot + 1)) : nullptr;
      return method ? method->GetWsdlName() : name;
   }

   // Checked only after a whole element or closing tag, so a flush never cuts through a tag, and
   // the buffer can run past the threshold by one element.
   void MaybeFlush() {
      if (_out.size() >= kFlushBytes) Flush();
   }

   Writer* _writer;
   Version* _version;
   std::string _serverGuid;
   std::string _rootName;
   bool _faultWrapper;
   bool _internal;
   bool _single = false;
   std::string _altNs, _ns;
   const std::string* _topNs;
   const std::string* _refNs;
   std::vector<std::string_view> _names;
   std::vector<const std::string*> _namespaces;
   std::string _out;
};

}  // namespace

// Throws bad_function_call on an empty body before any writing. It holds the writer for the whole
// walk, and the final Flush writes whatever remains under the threshold.
void SerializeSoapResponse(Writer* writer, Version* version, const char* serverGuid, const char* rootName,
                           bool faultWrapper, const SerializationBody& body) {
   if (!body) throw std::bad_function_call();
   Kelvo::Ref<Writer> held(writer);
   ResponseVisitor visitor(writer, version, serverGuid, rootName, faultWrapper);
   body(visitor);
   visitor.Flush();
}

}  // namespace Soap
}  // namespace Ovrel
