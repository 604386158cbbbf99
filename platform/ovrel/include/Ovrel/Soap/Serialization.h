// Writing values as SOAP XML: the response writer hook, the visitor that
// turns visits into XML, and the driver that walks a value through a visitor.
//
// The driver decides the order of the visits: a data object's properties
// from its root type's down to its own, in table order, leaving out unset
// ones and those the response version does not see; arrays element by
// element; faults through BeginLocalizedFault. The visitor decides the XML
// (Soap/Wire.h lists the forms).
//
// gSerializeSoapResponseFn writes one top-level value. It starts as
// SerializeSoapResponse, the runtime's own writer; a program may replace it
// before serving. Both must write the shapes of Soap/Wire.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Kelvo/Object.h"
#include "Kelvo/System/Time.h"
#include "Ovrel/Any.h"
#include "Ovrel/Type.h"
#include "Ovrel/VersionMap.h"

namespace Ovrel {

class MethodFault;
class MoRef;

namespace Soap {

// Where serialized bytes go.
class Writer : public virtual Kelvo::Object {
public:
   virtual void Write(const char* data, size_t size) = 0;
};

// Appends to a string.
class StringWriter : public Writer, public Kelvo::ObjectImpl {
public:
   void Write(const char* data, size_t size) override { _text.append(data, size); }
   std::string& GetText() { return _text; }

private:
   std::string _text;
};

// A property (or parameter) as the visitor sees it. For an array property
// the declared type is the array type.
struct SerializationProperty {
   const char* name;
   Type* type;
   const char* version;  // design name of the version that introduced it; null: always seen
};

// A visit's place: the property being written and an index, negative for
// the property's own value, the position for an element of its array. A
// null context is the top-level value.
struct SerializationContext {
   const SerializationProperty* property;
   int index;
};

class SerializationVisitor {
public:
   virtual ~SerializationVisitor();

   virtual Version* BeginResponse() = 0;
   virtual void EndResponse() = 0;
   virtual void BeginDataObject(const SerializationContext* context, Any* object) = 0;
   virtual void EndDataObject(const SerializationContext* context) = 0;
   virtual void BeginArray(const SerializationContext* context, Any* array) = 0;
   virtual void EndArray(const SerializationContext* context) = 0;
   virtual void BeginLocalizedFault(const SerializationContext* context, MethodFault* fault) = 0;
   virtual void EndLocalizedFault(const SerializationContext* context) = 0;
   virtual void VisitBool(const SerializationContext* context, bool value) = 0;
   virtual void VisitByte(const SerializationContext* context, int8_t value) = 0;
   virtual void VisitShort(const SerializationContext* context, int16_t value) = 0;
   virtual void VisitInt(const SerializationContext* context, int32_t value) = 0;
   virtual void VisitLong(const SerializationContext* context, int64_t value) = 0;
   virtual void VisitFloat(const SerializationContext* context, float value) = 0;
   virtual void VisitDouble(const SerializationContext* context, double value) = 0;
   virtual void VisitString(const SerializationContext* context, const std::string& value) = 0;
   virtual void VisitDateTime(const SerializationContext* context, const Kelvo::System::DateTime& value) = 0;
   virtual void VisitUri(const SerializationContext* context, const std::string& value) = 0;
   virtual void VisitBinary(const SerializationContext* context, const std::vector<uint8_t>& value) = 0;
   virtual void VisitMoRef(const SerializationContext* context, MoRef* value) = 0;
   virtual void VisitEnum(const SerializationContext* context, const std::string& text) = 0;
   virtual void VisitSerializedDataObject(const SerializationContext* context, Type* type,
                                          const std::string& content) = 0;
   virtual void VisitPropertyPath(const SerializationContext* context, const std::string& value) = 0;
   virtual void VisitTypeName(const SerializationContext* context, const std::string& value) = 0;
   virtual void VisitMethodName(const SerializationContext* context, const std::string& value) = 0;
   virtual void End() {}
};

using SerializationBody = std::function<void(SerializationVisitor&)>;

// (writer, response version, default server id or null, root element name
// or null for "obj", fault-wrapper flag, body)
using SerializeSoapResponseFn = void (*)(Writer* writer, Version* version, const char* serverGuid,
                                         const char* rootName, bool faultWrapper, const SerializationBody& body);

extern SerializeSoapResponseFn gSerializeSoapResponseFn;

// The runtime's own writer. An empty body raises std::bad_function_call
// before anything is written.
void SerializeSoapResponse(Writer* writer, Version* version, const char* serverGuid, const char* rootName,
                           bool faultWrapper, const SerializationBody& body);

// The driver: visits value (null visits nothing) in the visitor's response
// version. A null context makes it the top-level value.
void SerializeValue(SerializationVisitor& visitor, Version* version, Any* value,
                    const SerializationContext* context);

// A body that writes one top-level value.
SerializationBody MakeValueBody(Any* value);

// The properties of a data type that a version sees, root type's first.
struct VisibleProperty {
   SerializationProperty property;
   const DataTypeInfo* info;  // the level that declares it
   int index;                 // own index on that level
   uint32_t flags;
   uint32_t kind;             // kind of the item type
};
const std::vector<VisibleProperty>& GetVisibleProperties(const DataObjectType* type, Version* version);

// Version rules of the wire (Soap/Wire.h).
bool IsInternalVersion(const Version* version);
// The version's alternate namespace name, "" when the row has none.
const std::string& GetAlternateNamespace(const Version* version);
// True when version sees the version named versionName (null: true).
bool VersionSees(const Version* version, const char* versionName);
// Namespace of the named version ("" when unknown).
const std::string& GetVersionNamespace(const char* versionName);
// Starting from type, the first type on the base chain the version sees
// (arrays: the array of the item's versioned type); type itself when none.
Type* GetVersionedType(Type* type, const Version* version);
// The declared type of a property table entry (the array type for arrays).
Type* GetDeclaredType(const PropertyTypeInfo& property);
// The wire name of a type, by design name; the name itself when unknown.
std::string GetTypeWireName(const std::string& designName);

// The version whose namespace stands for version's types in an internal
// response (Soap/Wire.h: every version is its own).
const Version* GetRelatedVersion(const Version* version);

// The primitive kinds a visitor writes: for each, the name after "xsd:"
// (Soap/Wire.h) and the runtime's own type of that kind, null where the
// runtime has none (byte, short, float, double, URI, binary, property path).
enum class PrimitiveKind {
   kBool, kByte, kShort, kInt, kLong, kFloat, kDouble, kString, kDateTime, kUri, kBinary,
   kPropertyPath, kTypeName, kMethodName,
};
const std::string& GetPrimitiveWireName(PrimitiveKind kind);
Type* GetPrimitiveType(PrimitiveKind kind);

}  // namespace Soap
}  // namespace Ovrel
