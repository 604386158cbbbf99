/*
 * Turns a dynamic-type manager's description into registered enumeration, data and managed types.
 * Builder first names every described type, so that types of one description can refer to each
 * other by the identities made at that step. It then fills the descriptor records for
 * enumerations, data types and managed types. Only after all records pass their checks does it
 * reserve consecutive slots, wire each record to its slot callbacks, construct the type objects
 * and add them to the type map. Every refusal throws InvalidArgumentException; a refusal before
 * Register leaves both the type map and the slots untouched.
 */
#include "DynamicTypeBuilder.h"

#include <map>
#include <set>

#include "DynamicAccess.h"
#include "DynamicSlots.h"
#include "Kelvo/Exception.h"
#include "Ovrel/DynamicTypeClasses.h"

namespace Ovrel {

namespace {

using Reflect::DynamicTypeManager;
using Kelvo::Ref;

// Every identity, property, result and method record made here carries this version string.
const char kVersion[] = "ostra.version.version0";

[[noreturn]] void Refuse(const std::string& what) { throw Kelvo::InvalidArgumentException(what); }

// Design names the descriptions may use besides registered ones.
std::string Canonical(const std::string& name) {
   // Maps the short names a description may use onto registered design names; other names pass
   // through unchanged.
   static const std::map<std::string, std::string> aliases = {
      {"any", "anyType"}, {"ManagedObject", "ostra.ManagedObject"}, {"DynamicData", "ostra.DynamicData"}};
   auto it = aliases.find(name);
   return it == aliases.end() ? name : it->second;
}

class Builder {
public:
   // Register comes last so that a refused description uses up no slots, because slots are never
   // given back.
   std::vector<Type*> Build(DynamicTypes::Description* description) {
      Collect(description);
      for (auto& e : _enums) BuildEnum(*e.first, *e.second);
      for (auto& d : _data) BuildData(*d.first, *d.second);
      for (auto& m : _managed) BuildManaged(*m.first, *m.second);
      return Register();
   }

private:
   template <class Info, class Records>
   using Entry = std::pair<Info*, std::unique_ptr<Records>>;

   // _fresh is shared by all three kinds, so an enumeration and a data type of the same name are
   // refused as described twice. The WSDL name is the text after the last dot: "a.b.Widget"
   // becomes "Widget". The identity points into the records' own strings, which stay put because
   // the records live on the heap.
   void Name(DynamicRecords& records, const std::string& name, uint32_t kind) {
      if (name.empty()) Refuse("A dynamic type has no name");
      if (!_fresh.emplace(name, &records).second) Refuse("Dynamic type " + name + " is described twice");
      if (TypeMap::Get().GetTypeNoLock(name)) Refuse("Type " + name + " exists already");
      records.name = name;
      size_t dot = name.rfind('.');
      records.wsdlName = dot == std::string::npos ? name : name.substr(dot + 1);
      records.identity = {kind, records.name.c_str(), records.wsdlName.c_str(), kVersion};
   }

   // _dataByName records each data type's position in _data, which Offset and BuildData use to
   // find descriptions of the same batch.
   void Collect(DynamicTypes::Description* d) {
      for (size_t i = 0; i < d->GetEnumTypeInfo()->GetCollectionLength(); ++i) {
         auto* info = d->GetEnumTypeInfo()->Get(i);
         if (!info) Refuse("An enumeration description is missing");
         _enums.emplace_back(info, new DynamicEnumRecords());
         Name(*_enums.back().second, info->name, kKindEnum);
      }
      for (size_t i = 0; i < d->GetDataTypeInfo()->GetCollectionLength(); ++i) {
         auto* info = d->GetDataTypeInfo()->Get(i);
         if (!info) Refuse("A data type description is missing");
         _data.emplace_back(info, new DynamicDataRecords());
         Name(*_data.back().second, info->name, kKindData);
         _dataByName[info->name] = _data.size() - 1;
      }
      for (size_t i = 0; i < d->GetManagedTypeInfo()->GetCollectionLength(); ++i) {
         auto* info = d->GetManagedTypeInfo()->Get(i);
         if (!info) Refuse("A managed type description is missing");
         _managed.emplace_back(info, new DynamicManagedRecords());
         Name(*_managed.back().second, info->name, kKindManaged);
      }
   }

   // The identity a type name stands for; "[]" at its end sets the array flag.
   const OstraTypeInfo* Resolve(std::string name, uint32_t& flags, const std::string& where) {
      // Only one trailing "[]" is stripped, and only from names longer than two characters.
      // "string[]" becomes "string" with kPropArray set, while "x[][]" is looked up as "x[]".
      if (name.size() > 2 && name.compare(name.size() - 2, 2, "[]") == 0) {
         name.resize(name.size() - 2);
         flags |= kPropArray;
      }
      const OstraTypeInfo* identity = nullptr;
      // Names of the same description are matched as written; Canonical applies only to registered
      // types.
      auto fresh = _fresh.find(name);
      if (fresh != _fresh.end()) {
         identity = &fresh->second->identity;
      } else if (Type* type = TypeMap::Get().GetTypeNoLock(Canonical(name))) {
         // Registered array types are refused, so an array can be named only through the "[]"
         // suffix.
         if (type->GetKind() == kKindArray) Refuse("Type " + name + " of " + where + " is an array type");
         identity = type->GetIdentity();
      } else {
         Refuse("Unknown type " + name + " of " + where);
      }
      if ((flags & kPropArray) && (identity->kind == kKindBool || identity->kind == kKindDateTime))
         Refuse("Arrays of " + name + " are not supported (" + where + ")");
      return identity;
   }

   PropertyTypeInfo Property(DynamicRecords& records, DynamicTypeManager::PropertyTypeInfo* p,
                             const std::string& owner) {
      if (!p || p->name.empty()) Refuse("A property of " + owner + " has no name");
      // The optional flag is set only when the description sets optional to true; unset counts as
      // required.
      uint32_t flags = p->optional.IsSet() && p->optional.GetValue() ? uint32_t(kPropOptional) : 0u;
      const OstraTypeInfo* type = Resolve(p->type, flags, owner + "." + p->name);
      // The property name is copied into the records' kept strings so the record's pointer
      // outlives the description.
      return {type, flags, records.Keep(p->name), nullptr, kVersion};
   }

   void BuildEnum(DynamicTypeManager::EnumTypeInfo& info, DynamicEnumRecords& r) {
      std::set<std::string> seen;
      for (const std::string& v : info.GetValue()->GetValues()) {
         // Values must be non-empty and distinct.
         if (v.empty() || !seen.insert(v).second) Refuse("Enumeration " + r.name + " lists an empty or repeated value");
         r.values.push_back(r.Keep(v));
      }
      r.values.push_back(nullptr);
      // The pointer to values is taken only after the terminating null is pushed, since push_back
      // may move the vector's storage.
      r.info = {&r.identity, r.values.data()};
   }

   // Properties of the base levels of data type index (its offset).
   int Offset(size_t index, std::set<size_t>& visiting) {
      // The result is the count of values the base levels contribute. Example: A has 2 properties,
      // B derives from A and has 3, and C derives from B. Offset(C) = Offset(B) + 3 = (0 + 2) + 3
      // = 5. visiting holds the descriptions on the current path, so a cycle is refused.
      DynamicTypeManager::DataTypeInfo& info = *_data[index].first;
      if (!info.base.IsSet() || info.base.GetValue().empty() || Canonical(info.base.GetValue()) == "ostra.DynamicData")
         return 0;
      const std::string& base = info.base.GetValue();
      auto fresh = _dataByName.find(base);
      if (fresh != _dataByName.end()) {
         if (!visiting.insert(fresh->second).second) Refuse("Data type " + info.name + " derives from itself");
         DynamicTypeManager::DataTypeInfo& baseInfo = *_data[fresh->second].first;
         return Offset(fresh->second, visiting) + static_cast<int>(baseInfo.GetPropertyTypeInfo()->GetCollectionLength());
      }
      // A registered base must itself be a dynamic data type; its GetValueCount already includes
      // its own base levels.
      auto* existing = dynamic_cast<DynamicDataObjectType*>(TypeMap::Get().GetTypeNoLock(base));
      if (!existing) Refuse("Base " + base + " of " + info.name + " is no dynamic data type");
      return existing->GetValueCount();
   }

   void BuildData(DynamicTypeManager::DataTypeInfo& info, DynamicDataRecords& r) {
      // Seeding visiting with this type's own index makes a type that names itself as base a cycle
      // on the first step.
      std::set<size_t> visiting{_dataByName[info.name]};
      r.offset = Offset(_dataByName[info.name], visiting);
      const OstraTypeInfo* base = &gOstraDynamicDataTypeInfo;
      if (r.offset > 0 || (info.base.IsSet() && !info.base.GetValue().empty() &&
                           Canonical(info.base.GetValue()) != "ostra.DynamicData")) {
         uint32_t flags = 0;
         // A base named with "[]" is accepted here, and the array flag it sets is discarded.
         base = Resolve(info.base.GetValue(), flags, info.name);
      }
      std::set<std::string> seen;
      for (size_t i = 0; i < info.GetPropertyTypeInfo()->GetCollectionLength(); ++i) {
         r.properties.push_back(Property(r, info.GetPropertyTypeInfo()->Get(i), r.name));
         // The duplicate check runs on the kept name just pushed; Property has already refused
         // empty names.
         if (!seen.insert(r.properties.back().name).second)
            Refuse("Data type " + r.name + " lists property " + r.properties.back().name + " twice");
      }
      // An all-zero PropertyTypeInfo ends the table; the data pointer is taken after it for the
      // same reason as in BuildEnum.
      r.properties.push_back(PropertyTypeInfo{});
      r.info.type = &r.identity;
      r.info.base = base;
      r.info.properties = r.properties.data();
   }

   void BuildManaged(DynamicTypeManager::ManagedTypeInfo& info, DynamicManagedRecords& r) {
      const OstraTypeInfo* base = &gOstraManagedObjectTypeInfo;
      if (info.base.IsSet() && !info.base.GetValue().empty()) {
         uint32_t flags = 0;
         base = Resolve(info.base.GetValue(), flags, info.name);
         // Refuses a base that is not a managed type or that carries the array suffix.
         if (base->kind != kKindManaged || flags) Refuse("Base " + info.base.GetValue() + " of " + r.name + " is no managed type");
      }
      auto* methods = info.GetMethodTypeInfo();
      std::set<std::string> seen;
      // The outer vector is sized once up front, so the per-method parameter tables never move
      // once their data pointers are stored.
      r.params.resize(methods->GetCollectionLength());
      for (size_t i = 0; i < methods->GetCollectionLength(); ++i) {
         DynamicTypeManager::MethodTypeInfo* m = methods->Get(i);
         if (!m || m->name.empty()) Refuse("A method of " + r.name + " has no name");
         if (!seen.insert(m->name).second) Refuse("Managed type " + r.name + " lists method " + m->name + " twice");
         std::string where = r.name + "." + m->name;
         for (size_t k = 0; k < m->GetParamTypeInfo()->GetCollectionLength(); ++k)
            r.params[i].push_back(Property(r, m->GetParamTypeInfo()->Get(k), where));
         r.params[i].push_back(PropertyTypeInfo{});
         MethodTypeInfo method{};
         method.name = r.Keep(m->name);
         // A dynamic method's WSDL name is its design name.
         method.wsdlName = method.name;
         method.privilege = m->privId.IsSet() ? r.Keep(m->privId.GetValue()) : nullptr;
         if (m->returnType.IsSet() && !m->returnType.GetValue().empty()) {
            uint32_t flags = 0;
            const OstraTypeInfo* type = Resolve(m->returnType.GetValue(), flags, where);
            // The result is always flagged optional and named "returnval"; a method without a
            // return type keeps an empty result record.
            method.result = {type, flags | kPropOptional, "returnval", nullptr, kVersion};
         }
         method.params = r.params[i].data();
         method.faults = gEmptyFaultList;
         method.version = kVersion;
         r.methods.push_back(method);
      }
      r.methods.push_back(MethodTypeInfo{});
      // Holds one null entry per method record, the terminator included, plus one more.
      r.methodObjects.assign(r.methods.size() + 1, nullptr);
      r.info.type = &r.identity;
      r.info.base = base;
      r.info.properties = gEmptyPropertyTable;
      r.info.methods = r.methods.data();
      r.info.createStub = &DynamicAccess::CreateStub;
      r.info.methodObjects = r.methodObjects.data();
   }

   std::vector<Type*> Register() {
      // An empty description reserves nothing and yields no types. Otherwise slots run
      // consecutively: enumerations first, then data types, then managed types. Example: if
      // Reserve returns 40 for 1 enumeration, 2 data types and 1 managed type, they get slots 40,
      // 41, 42 and 43.
      int count = static_cast<int>(_enums.size() + _data.size() + _managed.size());
      int slot = count ? DynamicSlots::Reserve(count) : 0;
      std::vector<Type*> types;
      for (auto& e : _enums) {
         DynamicEnumRecords& r = *e.second;
         r.slot = slot++;
         // The records are wired to their slot callbacks before the type takes ownership. The
         // reference r stays valid after the move, because only the unique_ptr changes hands.
         const auto& fns = DynamicSlots::FunctionsOf(r.slot);
         r.funcs = {&DynamicAccess::EnumToInt, fns.boxEnum, &DynamicAccess::EnumToStrings,
                    &DynamicAccess::EnumFromStrings, fns.createEnumArray};
         types.push_back(new DynamicEnumType(std::move(e.second)));
      }
      for (auto& d : _data) {
         DynamicDataRecords& r = *d.second;
         r.slot = slot++;
         const auto& fns = DynamicSlots::FunctionsOf(r.slot);
         r.info.getProperty = fns.getProperty;
         r.info.getPropertyAddress = fns.getPropertyAddress;
         r.info.setProperty = fns.setProperty;
         r.info.swapProperty = fns.swapProperty;
         r.info.isPropertySet = fns.isPropertySet;
         r.info.resetProperty = fns.resetProperty;
         r.info.createInstance = fns.createInstance;
         r.info.createArray = fns.createArray;
         types.push_back(new DynamicDataObjectType(std::move(d.second)));
      }
      for (auto& m : _managed) {
         DynamicManagedRecords& r = *m.second;
         r.slot = slot++;
         r.info.invokeMethod = DynamicSlots::FunctionsOf(r.slot).invokeMethod;
         types.push_back(new DynamicManagedObjectType(std::move(m.second)));
      }
      size_t added = 0;
      try {
         // Each slot is published before its type enters the map, so callbacks reached through the
         // map find it. If Add throws, the types added so far are withdrawn and the exception is
         // rethrown; the reserved slots stay used.
         for (Type* type : types) {
            DynamicSlots::Publish(SlotOf(type), type);
            TypeMap::Get().Add(type);
            ++added;
         }
      } catch (...) {
         for (size_t i = 0; i < added; ++i) TypeMap::Get().Remove(types[i]);
         throw;
      }
      return types;
   }

   // Every type passed here was constructed in Register as one of the three dynamic classes, so
   // the last case can cast without checking.
   static int SlotOf(Type* type) {
      if (auto* e = dynamic_cast<DynamicEnumType*>(type)) return e->GetSlot();
      if (auto* d = dynamic_cast<DynamicDataObjectType*>(type)) return d->GetSlot();
      return static_cast<DynamicManagedObjectType*>(type)->GetSlot();
   }

   // Records of every type in the description, by design name and across all kinds; Resolve
   // consults it before the type map.
   std::map<std::string, DynamicRecords*> _fresh;
   std::map<std::string, size_t> _dataByName;
   std::vector<Entry<DynamicTypeManager::EnumTypeInfo, DynamicEnumRecords>> _enums;
   std::vector<Entry<DynamicTypeManager::DataTypeInfo, DynamicDataRecords>> _data;
   std::vector<Entry<DynamicTypeManager::ManagedTypeInfo, DynamicManagedRecords>> _managed;
};

}  // namespace

std::vector<Type*> BuildDynamicTypes(DynamicTypes::Description* description) {
   // A null description is refused before any work is done.
   if (!description) throw Kelvo::InvalidArgumentException("No dynamic-type description");
   return Builder().Build(description);
}

}  // namespace Ovrel
