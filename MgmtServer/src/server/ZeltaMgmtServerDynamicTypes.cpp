// ZeltaMgmtServer's dynamic types: importing the types of a description that
// the runtime does not know yet, loading them from the Python program's
// dynamic-type manager at start, and ending them at exit.
//
// The whole import (the test against the type map, and creating or adding
// to the dynamic types) runs under the server's exclusive lock, so two
// imports at once make one set of dynamic types and never add a type twice.
#include <utility>

#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Stub.h"
#include "Ovrel/Type.h"
#include "PyCppOvrel/PyMoManager.h"
#include "ZeltaMgmtServer.h"

using Kelvo::Ref;
using Kelvo::Service::kLogWarning;
using Kelvo::Service::Log;
using DynamicTypeManager = Ovrel::Reflect::DynamicTypeManager;

namespace {

const char kDynamicTypeManagerId[] = "ha-dynamic-type-manager-python";
const char kDynamicTypesSection[] = "ZeltaMgmtServer/dynamicTypes";

// A name the type map does not know, or knows only as a type of another kind.
bool IsUnknownType(const std::string& name) {
   try {
      return Ovrel::TypeMap::Get().GetTypeNoLock(name) == nullptr;
   } catch (Kelvo::TypeMismatchException&) {
      return true;
   }
}

// The descriptions of list whose types are unknown, in order; none when every
// one is known.
template <class Info>
Ref<Ovrel::DataArray<Info>> UnknownOf(Ovrel::DataArray<Info>* list) {
   Ref<Ovrel::DataArray<Info>> unknown;
   for (size_t i = 0; i < list->GetCollectionLength(); ++i) {
      Info* info = list->Get(i);
      if (!info || !IsUnknownType(info->name)) continue;
      if (!unknown) unknown = new Ovrel::DataArray<Info>();
      unknown->Append(info);
   }
   return unknown;
}

}  // namespace

void ZeltaMgmtServer::ImportDynamicTypes(Ovrel::DynamicTypes::Description* description) {
   if (!description) return;
   Kelvo::System::WriteGuard guard(*this);
   auto managed = UnknownOf(description->GetManagedTypeInfo());
   auto data = UnknownOf(description->GetDataTypeInfo());
   auto enums = UnknownOf(description->GetEnumTypeInfo());
   if (!managed && !data && !enums) return;
   Ref<Ovrel::DynamicTypes::Description> unknown(
      new Ovrel::DynamicTypes::Description(managed.get(), enums.get(), data.get()));
   if (_dynamicTypes) _dynamicTypes->Add(unknown.get());
   else Ovrel::CreateDynamicTypes(_logger.get(), unknown.get(), _dynamicTypes);
}

void ZeltaMgmtServer::LoadDynamicTypes(DynamicTypeManager* manager, const std::string& typeName) {
   try {
      if (!manager) throw Kelvo::InvalidArgumentException("No dynamic-type manager");
      Ref<DynamicTypeManager::TypeFilterSpec> filter;
      if (!typeName.empty()) {
         filter = new DynamicTypeManager::TypeFilterSpec();
         filter->typeSubstr.SetValue(typeName);
      }
      Ref<DynamicTypeManager::AllTypeInfo> types;
      manager->QueryTypeInfo(filter.get(), types);
      if (!types) return;
      ImportDynamicTypes(types.get());
   } catch (std::exception& e) {
      Log(_logger, kLogWarning, "Failed to load dynamic types: %1", e);
   }
}

void ZeltaMgmtServer::LoadConfiguredDynamicTypes() {
   Ovrel::ManagedObjectType* type = Ovrel::GetMoType<DynamicTypeManager>();
   if (!type) throw Kelvo::NotInitializedException("The dynamic-type manager's type is not registered");
   Ref<Ovrel::MoRef> ref = Ovrel::MakeMoRef(type, kDynamicTypeManagerId);
   Ref<Ovrel::Stub> stub;
   type->CreateStub(ref.get(), PyCppOvrel::PyMoManager::Instance()->GetStub(), nullptr, stub);
   auto* manager = dynamic_cast<DynamicTypeManager*>(stub.get());
   if (!manager) throw Kelvo::TypeMismatchException("The dynamic-type manager's stub is of another type");

   Kelvo::Service::App* app = Kelvo::Service::GetApp();
   Ref<Kelvo::Service::ConfigSection> section;
   if (app && app->GetConfigSection(kDynamicTypesSection, section)) {
      for (const std::string& name : section->GetStringList("dynamicType")) LoadDynamicTypes(manager, name);
   } else {
      LoadDynamicTypes(manager, "");
   }
}

Ref<Ovrel::DynamicTypes> ZeltaMgmtServer::GetDynamicTypes() {
   Kelvo::System::WriteGuard guard(*this);
   return _dynamicTypes;
}

void ZeltaMgmtServer::EndDynamicTypes() {
   Ref<Ovrel::DynamicTypes> types;
   {
      Kelvo::System::WriteGuard guard(*this);
      std::swap(types, _dynamicTypes);
   }
   if (types) types->End();
}
