// The runtime classes of dynamic types and of their values. Each type owns
// the descriptor records it was built from; its records' callbacks reach it
// through the slot it holds (descriptor callbacks carry no type).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "Kelvo/System/Time.h"
#include "Ovrel/Array.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/DynamicData.h"
#include "Ovrel/Stub.h"
#include "Ovrel/Type.h"

namespace Ovrel {

// Names and records of one dynamic type, built on the heap before the type
// object (records and identities point into each other and must not move).
struct DynamicRecords {
   std::string name, wsdlName;
   OstraTypeInfo identity{};
   int slot = -1;
   std::vector<std::unique_ptr<std::string>> texts;  // strings the records point into
   const char* Keep(const std::string& text);
};

struct DynamicDataRecords : DynamicRecords {
   std::vector<PropertyTypeInfo> properties;  // null-terminated
   DataTypeInfo info{};
   int offset = 0;  // properties of the base levels
};

struct DynamicEnumRecords : DynamicRecords {
   std::vector<const char*> values;  // null-terminated
   EnumTypeInfo info{};
   EnumFuncs funcs{};
};

struct DynamicManagedRecords : DynamicRecords {
   std::vector<std::vector<PropertyTypeInfo>> params;  // per method, null-terminated
   std::vector<MethodTypeInfo> methods;                // null-terminated
   std::vector<ManagedMethod*> methodObjects;
   ManagedTypeInfo info{};
};

template <class R>
struct DynamicRecordsHolder {
   std::unique_ptr<R> records;
};

class DynamicDataObjectType : private DynamicRecordsHolder<DynamicDataRecords>, public DataObjectType {
public:
   explicit DynamicDataObjectType(std::unique_ptr<DynamicDataRecords> records);
   // Values of an object of this type: base levels first.
   int GetValueCount() const { return records->offset + GetOwnPropertyCount(); }
   int GetOffset() const { return records->offset; }
   int GetSlot() const { return records->slot; }
};

class DynamicEnumType : private DynamicRecordsHolder<DynamicEnumRecords>, public EnumType {
public:
   explicit DynamicEnumType(std::unique_ptr<DynamicEnumRecords> records);
   int GetSlot() const { return records->slot; }
};

class DynamicManagedObjectType : private DynamicRecordsHolder<DynamicManagedRecords>, public ManagedObjectType {
public:
   explicit DynamicManagedObjectType(std::unique_ptr<DynamicManagedRecords> records);
   int GetSlot() const { return records->slot; }
};

// A data object of a dynamic data type. Values stand in lineage order; an
// unset optional scalar is std::monostate, references are Kelvo::Ref<Any>
// (null when unset), booleans int8_t.
class DynamicObject : public DynamicData {
public:
   using Value = std::variant<std::monostate, std::string, int32_t, int64_t, int8_t,
                              Kelvo::System::DateTime, Kelvo::Ref<Any>>;

   explicit DynamicObject(const DynamicDataObjectType* type);
   DynamicObject(const DynamicObject& other);

   const DynamicDataObjectType* GetDynamicType() const { return _type; }
   Value& At(int index) { return _values.at(index); }
   const Value& At(int index) const { return _values.at(index); }

   Type* _GetType() const override;
   DataObjectType* _GetDataType() const override;
   Any* _Clone() const override { return new DynamicObject(*this); }
   // Objects of different dynamic types are unequal.
   bool _IsEqual(const Any* other, bool partialMatch) const override;
   void _DiffProperties(const Any* other, const std::string& prefix,
                        PropertyDiffSet& diffs) const override;

private:
   const DynamicDataObjectType* _type;
   std::vector<Value> _values;
};

class DynamicDataArray : public DataArrayBase {
public:
   explicit DynamicDataArray(Type* item) : _item(item) {}
   Type* _GetItemType() const override { return _item; }
   Any* _Clone() const override { return new DynamicDataArray(*this); }

private:
   Type* _item;
};

// A value of a dynamic enumeration: immutable and shared, like boxed values.
class DynamicEnumValue : public Any {
public:
   DynamicEnumValue(const EnumType* type, int32_t value) : _type(type), _value(value) {}
   int32_t GetValue() const { return _value; }

   Type* _GetType() const override { return const_cast<EnumType*>(_type); }
   Any* _Clone() const override { return const_cast<DynamicEnumValue*>(this); }
   // Another class raises the type-mismatch exception.
   bool _IsEqual(const Any* other, bool partialMatch) const override;
   void _DiffProperties(const Any* other, const std::string& prefix,
                        PropertyDiffSet& diffs) const override;

private:
   const EnumType* _type;
   int32_t _value;
};

class DynamicEnumArray : public Array<int> {
public:
   explicit DynamicEnumArray(const EnumType* type) : _type(type) {}
   Type* _GetType() const override { return const_cast<EnumType*>(_type)->GetArrayType(); }
   Any* _Clone() const override { return new DynamicEnumArray(*this); }

private:
   const EnumType* _type;
};

// A client stub of a dynamic managed type: its type is the reference's.
class DynamicStub : public StubImpl {
public:
   DynamicStub(MoRef* ref, StubAdapter* adapter, RequestContext* context);
   Type* _GetType() const override { return _type; }

private:
   Type* _type;
};

}  // namespace Ovrel
