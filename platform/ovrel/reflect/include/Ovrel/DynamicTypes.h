// Dynamic types: managed types, enumerations and data types created at run
// time from a dynamic-type manager's description and registered in the type
// map, where TypeMap::GetTypeNoLock finds them like any generated type.
//
// Choices of this runtime:
// - A data type derives from ostra.DynamicData or from another dynamic data
//   type; a managed type from any managed type (ostra.ManagedObject when no
//   base is named). Its methods are answered by objects that implement
//   DynamicInvocation (Python objects); stubs of it are DynamicStub objects.
// - Every type a description names must be known (registered, or described
//   in the same description); otherwise Add throws
//   Kelvo::InvalidArgumentException and registers nothing. A name that is
//   registered already is refused the same way.
// - End withdraws the types from the type map. The type objects stay valid
//   for the life of the process, so values made of them remain usable.
// - At most kMaxDynamicTypes dynamic types exist per process, ended or not.
#pragma once

#include <string>
#include <vector>

#include "Kelvo/Object.h"
#include "Kelvo/Service/Logger.h"
#include "Ovrel/Reflect/DynamicTypeManager.h"

namespace Ovrel {

class DynamicTypes : public Kelvo::ObjectImpl {
public:
   using Description = Reflect::DynamicTypeManager::AllTypeInfo;

   // Creates and registers the types of description, all or none. Throws
   // Kelvo::InvalidArgumentException (unknown or duplicate names, bad
   // bases), and Kelvo::InvalidStateException after End or when the
   // process has no room left.
   virtual void Add(Description* description) = 0;
   // Withdraws every type added; later calls do nothing.
   virtual void End() = 0;
   // Design names of the types added, in order of registration.
   virtual std::vector<std::string> GetTypeNames() const = 0;

protected:
   ~DynamicTypes() override = default;
};

constexpr int kMaxDynamicTypes = 512;

// New dynamic types holding the description's types (logged at level 6 on
// logger, which may be null). Throws what DynamicTypes::Add throws.
void CreateDynamicTypes(Kelvo::Service::Logger* logger, DynamicTypes::Description* description,
                        Kelvo::Ref<DynamicTypes>& out);

}  // namespace Ovrel
