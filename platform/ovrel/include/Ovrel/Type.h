// The runtime's type objects and the type map. Types are created from the
// descriptor records when the runtime runs a module's CreateTypes callback;
// every identity a record names (base, property, parameter, result, fault)
// is resolved by address when first asked for, so a module may name types of
// modules or libraries that register later.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Ovrel/Descriptors.h"

namespace Ovrel {

class ArrayType;

class Type {
public:
   virtual ~Type();
   Type(const Type&) = delete;
   Type& operator=(const Type&) = delete;

   uint32_t GetKind() const { return _identity->kind; }
   const std::string& GetName() const { return _name; }
   const std::string& GetWsdlName() const { return _wsdlName; }
   const std::string& GetVersionName() const { return _version; }
   const OstraTypeInfo* GetIdentity() const { return _identity; }
   // The base type, once it has registered; null for roots.
   Type* GetBase() const;
   // True when this type is other or derives from it.
   bool IsA(const Type* other) const;
   ArrayType* GetArrayType();

protected:
   Type(const OstraTypeInfo* identity, const OstraTypeInfo* base);

private:
   const OstraTypeInfo* _identity;
   const OstraTypeInfo* _baseIdentity;
   std::string _name, _wsdlName, _version;
   mutable std::atomic<Type*> _base{nullptr};
   std::atomic<ArrayType*> _arrayType{nullptr};
};

// A basic type (string, int, ...) or the any type.
class NoType : public Type {
public:
   explicit NoType(const OstraTypeInfo* identity) : Type(identity, nullptr) {}
};

class ArrayType : public Type {
public:
   explicit ArrayType(Type* item);
   ~ArrayType() override;
   Type* GetItemType() const { return _item; }

private:
   struct Identity;
   ArrayType(Type* item, Identity* identity);
   std::unique_ptr<Identity> _identity;
   Type* _item;
};

class DataObjectType : public Type {
public:
   explicit DataObjectType(const DataTypeInfo* info);
   const DataTypeInfo* GetInfo() const { return _info; }
   DataObjectType* GetDataBase() const;
   // Own properties (the base's are on the base type).
   int GetOwnPropertyCount() const { return _ownCount; }
   const PropertyTypeInfo& GetOwnProperty(int i) const { return _info->properties[i]; }
   // Levels from the root down to this type, each with its own properties.
   std::vector<const DataObjectType*> GetLineage() const;
   // Level and own index of a property by name, searching this type first.
   bool FindProperty(const std::string& name, const DataObjectType** level, int* index) const;
   Any* CreateInstance() const;
   Any* CreateArray() const;

private:
   const DataTypeInfo* _info;
   int _ownCount;
};

class ManagedMethod {
public:
   ManagedMethod(ManagedObjectType* owner, int index, const MethodTypeInfo* method,
                 const PropertyTypeInfo* property);
   ManagedObjectType* GetOwner() const { return _owner; }
   int GetIndex() const { return _index; }
   bool IsProperty() const { return _property != nullptr; }
   bool IsTask() const { return _method && (_method->flags & kMethodTask); }
   const MethodTypeInfo* GetMethodInfo() const { return _method; }
   const PropertyTypeInfo* GetPropertyInfo() const { return _property; }
   const std::string& GetName() const { return _name; }
   const std::string& GetWsdlName() const { return _wsdlName; }
   const char* GetPrivilege() const;

private:
   ManagedObjectType* _owner;
   int _index;
   const MethodTypeInfo* _method;
   const PropertyTypeInfo* _property;
   std::string _name, _wsdlName;
};

class ManagedObjectType : public Type {
public:
   explicit ManagedObjectType(const ManagedTypeInfo* info);
   ~ManagedObjectType() override;
   const ManagedTypeInfo* GetInfo() const { return _info; }
   int GetMethodCount() const { return _methodCount; }
   int GetPropertyCount() const { return _propertyCount; }
   ManagedMethod* GetMethodAt(int index) const;
   // By design name ("retrieveContent"); own methods and properties, then the base's.
   ManagedMethod* GetMethod(const std::string& name) const;
   ManagedMethod* GetWsdlMethod(const std::string& wsdlName) const;
   int FindPropertyIndex(const std::string& name) const;
   void Invoke(ManagedObject* object, int index, std::vector<Kelvo::Ref<Any>>& args,
               Kelvo::Ref<Any>& result) const;
   void CreateStub(MoRef* ref, StubAdapter* adapter, RequestContext* context,
                   Kelvo::Ref<Stub>& stub) const;

private:
   const ManagedTypeInfo* _info;
   int _methodCount = 0;
   int _propertyCount = 0;
   std::vector<std::unique_ptr<ManagedMethod>> _methods;
};

class EnumType : public Type {
public:
   EnumType(const EnumTypeInfo* info, const EnumFuncs& funcs);
   int GetValueCount() const { return static_cast<int>(_tags.size()); }
   // The listed string of a value; an unlisted value raises the
   // invalid-argument fault.
   const std::string& GetTag(int value) const;
   // The position of a listed string; an unlisted one raises the
   // invalid-argument fault.
   int GetValue(const std::string& tag) const;
   const std::string& EnumToString(int value) const { return GetTag(value); }
   const EnumFuncs& GetFuncs() const { return _funcs; }

private:
   const EnumTypeInfo* _info;
   EnumFuncs _funcs;
   std::vector<std::string> _tags;
};

DataObjectType* CreateDataObjectType(const DataTypeInfo* info);
ManagedObjectType* CreateManagedObjectType(const ManagedTypeInfo* info);

// Types by identity address and by design name. A second identity with a
// design name already registered is an error.
class TypeMap {
public:
   static TypeMap& Get();
   Type* GetTypeNoLock(const std::string& name) const;
   Type* GetByIdentity(const OstraTypeInfo* identity) const;
   Type* GetByWsdlName(const std::string& wsdlName) const;
   std::vector<Type*> GetAllTypes() const;
   void Add(Type* type);
   // Withdraws a type added before: its names no longer find it. The type
   // object itself stays valid.
   void Remove(Type* type);

private:
   mutable std::shared_mutex _mutex;
   std::unordered_map<const OstraTypeInfo*, Type*> _byIdentity;
   std::unordered_map<std::string, Type*> _byName;
   std::unordered_map<std::string, Type*> _byWsdlName;
   std::vector<Type*> _all;
};

// Constructed once per module by its static initialiser: queues the module.
class TypeInfoLoader {
public:
   TypeInfoLoader(const OstraVersions* versions, CreateTypesFn createTypes);
};

// Runs the CreateTypes callback of every queued module (in queue order),
// assigning namespace ids and registering versions of records seen for the
// first time. Call again after loading a further library.
void InitializeStaticTypes();

// The runtime's own namespace "ostra".
extern int32_t ostraNamespaceId;
extern Version* ostraNsPublicVersions[3];
extern Version* ostraNsInternalVersions[3];

// "qor.ServiceInstance" -> type, or null.
Type* GetType(const std::string& name);

}  // namespace Ovrel
