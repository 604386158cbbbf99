/*
 * Builds runtime type objects from static type tables and registers them in a process-wide TypeMap
 * indexed by identity, name and wire name. Each type resolves its base lazily through the map by
 * the base's identity, so a type may be registered before its base. Data object types expose
 * properties across their lineage. Managed object types turn methods and properties into
 * ManagedMethod entries used for invocation and stubs, and enum types map tags to their positions.
 * Array types are created on demand for each item type and own their identity strings.
 */
#include "Ovrel/Type.h"

#include <cctype>
#include <cstring>

#include "Kelvo/Exception.h"
#include "Ovrel/Faults.h"
#include "Ovrel/ManagedObject.h"
#include "Ovrel/Stub.h"

namespace Ovrel {

namespace {
const char* OrEmpty(const char* s) { return s ? s : ""; }

// A property table ends at the first entry with a null type; a null table counts as zero entries.
int CountProperties(const PropertyTypeInfo* p) {
   int n = 0;
   while (p && p[n].type) ++n;
   return n;
}
// A method table ends at the first entry with a null name; a null table counts as zero entries.
int CountMethods(const MethodTypeInfo* m) {
   int n = 0;
   while (m && m[n].name) ++n;
   return n;
}

}  // namespace

// An array type's identity: "<item>[]", wire name "ArrayOf<Item wire name>".
struct ArrayType::Identity {
   explicit Identity(const Type* item)
      : name(item->GetName() + "[]"), wsdlName("ArrayOf" + item->GetWsdlName()), version(item->GetVersionName()) {
      // Uppercases the first character after the seven-letter "ArrayOf", so an item wire name
      // "string" gives "ArrayOfString"; an empty item wire name leaves the result unchanged.
      if (wsdlName.size() > 7) wsdlName[7] = static_cast<char>(std::toupper(static_cast<unsigned char>(wsdlName[7])));
      // The info points into this object's own strings, so it is valid only as long as the
      // Identity lives.
      info = {kKindArray, name.c_str(), wsdlName.c_str(), version.c_str()};
   }
   std::string name, wsdlName, version;
   OstraTypeInfo info;
};

Type::Type(const OstraTypeInfo* identity, const OstraTypeInfo* base)
   : _identity(identity),
     _baseIdentity(base),
     _name(OrEmpty(identity->name)),
     _wsdlName(OrEmpty(identity->wsdlName)),
     _version(OrEmpty(identity->version)) {}

Type::~Type() = default;

Type* Type::GetBase() const {
   // On a cache miss with a base identity, the base is looked up in the TypeMap and cached only if
   // found, so a base registered later is picked up on a later call.
   Type* b = _base.load(std::memory_order_acquire);
   if (!b && _baseIdentity) {
      b = TypeMap::Get().GetByIdentity(_baseIdentity);
      if (b) _base.store(b, std::memory_order_release);
   }
   return b;
}

bool Type::IsA(const Type* other) const {
   // Walks from this type up through its bases, so every type counts as being itself.
   for (const Type* t = this; t; t = t->GetBase()) {
      if (t == other) return true;
   }
   return false;
}

ArrayType* Type::GetArrayType() {
   ArrayType* a = _arrayType.load(std::memory_order_acquire);
   if (a) return a;
   // Racing callers may each build an array type. The compare-exchange publishes only the first; a
   // loser deletes its copy and returns the winner, which the failed exchange has loaded into a.
   auto* fresh = new ArrayType(this);
   if (_arrayType.compare_exchange_strong(a, fresh)) return fresh;
   delete fresh;
   return a;
}

// The Identity is created first so that the Type base can be built from its info.
ArrayType::ArrayType(Type* item) : ArrayType(item, new Identity(item)) {}
ArrayType::ArrayType(Type* item, Identity* identity)
   : Type(&identity->info, nullptr), _identity(identity), _item(item) {}
ArrayType::~ArrayType() = default;

DataObjectType::DataObjectType(const DataTypeInfo* info)
   : Type(info->type, info->base), _info(info), _ownCount(CountProperties(info->properties)) {}

DataObjectType* DataObjectType::GetDataBase() const {
   return dynamic_cast<DataObjectType*>(GetBase());
}

std::vector<const DataObjectType*> DataObjectType::GetLineage() const {
   std::vector<const DataObjectType*> levels;
   // Inserting at the front orders the result with the root base first and the most derived type
   // last.
   for (const DataObjectType* t = this; t; t = t->GetDataBase()) levels.insert(levels.begin(), t);
   return levels;
}

// Searches the most derived level first, so a name redefined in a subclass shadows the base's. On
// success, level and index give the owning level and the property's index within that level.
bool DataObjectType::FindProperty(const std::string& name, const DataObjectType** level,
                                  int* index) const {
   for (const DataObjectType* t = this; t; t = t->GetDataBase()) {
      for (int i = 0; i < t->_ownCount; ++i) {
         if (name == t->_info->properties[i].name) {
            *level = t;
            *index = i;
            return true;
         }
      }
   }
   return false;
}

Any* DataObjectType::CreateInstance() const {
   if (!_info->createInstance) throw Kelvo::InvalidArgumentException("Type " + GetName() + " cannot be instantiated");
   return _info->createInstance();
}

Any* DataObjectType::CreateArray() const {
   if (!_info->createArray) throw Kelvo::InvalidArgumentException("Type " + GetName() + " has no array");
   return _info->createArray();
}

ManagedMethod::ManagedMethod(ManagedObjectType* owner, int index, const MethodTypeInfo* method,
                             const PropertyTypeInfo* property)
   : _owner(owner), _index(index), _method(method), _property(property) {
   // Entries built from a property use the property name as both the name and the wire name.
   if (method) {
      _name = OrEmpty(method->name);
      _wsdlName = OrEmpty(method->wsdlName);
   } else {
      _name = OrEmpty(property->name);
      _wsdlName = _name;
   }
}

const char* ManagedMethod::GetPrivilege() const {
   // The privilege comes from whichever table entry backs this method.
   return _method ? _method->privilege : _property->privilege;
}

ManagedObjectType::ManagedObjectType(const ManagedTypeInfo* info)
   : Type(info->type, info->base),
     _info(info),
     _methodCount(CountMethods(info->methods)),
     _propertyCount(CountProperties(info->properties)) {
   // Methods take indices 0 to _methodCount-1 and properties follow; with 3 methods and 2
   // properties, the property entries get indices 3 and 4.
   for (int i = 0; i < _methodCount; ++i)
      _methods.emplace_back(new ManagedMethod(this, i, &info->methods[i], nullptr));
   for (int p = 0; p < _propertyCount; ++p)
      _methods.emplace_back(new ManagedMethod(this, _methodCount + p, nullptr, &info->properties[p]));
   if (info->methodObjects) {
      // A supplied slot array is filled in the same index order and must have room for every
      // method and property.
      for (size_t i = 0; i < _methods.size(); ++i) info->methodObjects[i] = _methods[i].get();
   }
}

ManagedObjectType::~ManagedObjectType() = default;

ManagedMethod* ManagedObjectType::GetMethodAt(int index) const {
   // Out-of-range indices yield null. Only this type's own entries are indexed, not its base's.
   if (index < 0 || index >= static_cast<int>(_methods.size())) return nullptr;
   return _methods[index].get();
}

// Own entries are searched before the base chain, so a name defined here hides the same name in a
// base.
ManagedMethod* ManagedObjectType::GetMethod(const std::string& name) const {
   for (const auto& m : _methods)
      if (m->GetName() == name) return m.get();
   auto* base = dynamic_cast<ManagedObjectType*>(GetBase());
   return base ? base->GetMethod(name) : nullptr;
}

// Property entries are skipped, so only real methods match a wire name; the search then continues
// up the base chain.
ManagedMethod* ManagedObjectType::GetWsdlMethod(const std::string& wsdlName) const {
   for (const auto& m : _methods)
      if (!m->IsProperty() && m->GetWsdlName() == wsdlName) return m.get();
   auto* base = dynamic_cast<ManagedObjectType*>(GetBase());
   return base ? base->GetWsdlMethod(wsdlName) : nullptr;
}

int ManagedObjectType::FindPropertyIndex(const std::string& name) const {
   // -1 means the table offers no lookup function.
   if (!_info->findPropertyIndex) return -1;
   return _info->findPropertyIndex(name.data(), static_cast<int>(name.size()));
}

void ManagedObjectType::Invoke(ManagedObject* object, int index, std::vector<Kelvo::Ref<Any>>& args,
                               Kelvo::Ref<Any>& result) const {
   if (!_info->invokeMethod) {
      // The result is cleared before throwing, so the caller is left with no stale value.
      result = nullptr;
      Fault::ThrowInvalidArgument("method");
   }
   _info->invokeMethod(object, index, &args, &result);
}

void ManagedObjectType::CreateStub(MoRef* ref, StubAdapter* adapter, RequestContext* context,
                                   Kelvo::Ref<Stub>& stub) const {
   if (!_info->createStub) {
      Kelvo::Ref<Fault::NotSupported> f(new Fault::NotSupported());
      f->Throw();
   }
   stub = _info->createStub(ref, adapter, context);
}

EnumType::EnumType(const EnumTypeInfo* info, const EnumFuncs& funcs)
   : Type(info->type, nullptr), _info(info), _funcs(funcs) {
   // Tags are read up to a null terminator, and an enum value is its tag's position in this list.
   for (const char* const* v = info->values; v && *v; ++v) _tags.emplace_back(*v);
}

const std::string& EnumType::GetTag(int value) const {
   // Values outside 0 to tag count minus 1 raise an invalid-argument fault that names the enum.
   if (value < 0 || value >= static_cast<int>(_tags.size())) Fault::ThrowInvalidArgument(GetName());
   return _tags[value];
}

int EnumType::GetValue(const std::string& tag) const {
   for (size_t i = 0; i < _tags.size(); ++i)
      if (_tags[i] == tag) return static_cast<int>(i);
   // An unknown tag raises the same fault.
   Fault::ThrowInvalidArgument(GetName());
}

DataObjectType* CreateDataObjectType(const DataTypeInfo* info) { return new DataObjectType(info); }
ManagedObjectType* CreateManagedObjectType(const ManagedTypeInfo* info) {
   return new ManagedObjectType(info);
}

TypeMap& TypeMap::Get() {
   // Allocated on first use and never deleted.
   static TypeMap* map = new TypeMap();
   return *map;
}

Type* TypeMap::GetTypeNoLock(const std::string& name) const {
   std::shared_lock<std::shared_mutex> g(_mutex);
   auto it = _byName.find(name);
   return it == _byName.end() ? nullptr : it->second;
}

Type* TypeMap::GetByIdentity(const OstraTypeInfo* identity) const {
   std::shared_lock<std::shared_mutex> g(_mutex);
   auto it = _byIdentity.find(identity);
   return it == _byIdentity.end() ? nullptr : it->second;
}

Type* TypeMap::GetByWsdlName(const std::string& wsdlName) const {
   std::shared_lock<std::shared_mutex> g(_mutex);
   auto it = _byWsdlName.find(wsdlName);
   return it == _byWsdlName.end() ? nullptr : it->second;
}

std::vector<Type*> TypeMap::GetAllTypes() const {
   std::shared_lock<std::shared_mutex> g(_mutex);
   return _all;
}

void TypeMap::Add(Type* type) {
   std::unique_lock<std::shared_mutex> g(_mutex);
   auto it = _byName.find(type->GetName());
   // A second type under an existing name is refused only if its identity differs.
   if (it != _byName.end() && it->second->GetIdentity() != type->GetIdentity())
      throw Kelvo::AlreadyExistsException("Two type identities are named " + type->GetName());
   // A type whose identity is already registered is ignored, and the earlier entry stays in every
   // index.
   if (!_byIdentity.emplace(type->GetIdentity(), type).second) return;
   // By name, the latest entry wins, while emplace by wire name keeps the first type that claimed
   // it.
   _byName[type->GetName()] = type;
   _byWsdlName.emplace(type->GetWsdlName(), type);
   _all.push_back(type);
}

void TypeMap::Remove(Type* type) {
   std::unique_lock<std::shared_mutex> g(_mutex);
   auto it = _byIdentity.find(type->GetIdentity());
   // Only the exact registered object is removed; another object with the same identity is left in
   // place.
   if (it == _byIdentity.end() || it->second != type) return;
   _byIdentity.erase(it);
   auto byName = _byName.find(type->GetName());
   // Name and wire-name entries are erased only if they still point to this type, since another
   // type may own them.
   if (byName != _byName.end() && byName->second == type) _byName.erase(byName);
   auto byWsdl = _byWsdlName.find(type->GetWsdlName());
   if (byWsdl != _byWsdlName.end() && byWsdl->second == type) _byWsdlName.erase(byWsdl);
   for (auto a = _all.begin(); a != _all.end(); ++a) {
      if (*a == type) {
         _all.erase(a);
         break;
      }
   }
}

Type* GetType(const std::string& name) { return TypeMap::Get().GetTypeNoLock(name); }

}  // namespace Ovrel
