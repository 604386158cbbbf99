// Decides whether the user behind a managed-object call holds the privileges
// the call needs, by asking the manager's authorization manager; holds the
// Python program's validator and the dynamic-privilege callbacks.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Kelvo/Object.h"
#include "Kelvo/System/Lock.h"
#include "Ovrel/Any.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Type.h"

class ZeltaMgmtPrivChecker : public Kelvo::System::RWLockableObjectImpl {
public:
   using Arguments = std::vector<Kelvo::Ref<Ovrel::Any>>;
   // (entities, privilege id); null or empty entities: the called object.
   using PrivilegeCheck = std::pair<Kelvo::Ref<Ovrel::DataArray<Ovrel::MoRef>>, std::string>;
   using DynPrivFunctor =
      std::function<void(Ovrel::MoRef*, Ovrel::ManagedMethod*, const Arguments&, std::vector<PrivilegeCheck>&)>;
   // Refuses a call by throwing.
   using Validator = std::function<void(Ovrel::MoRef*, Ovrel::ManagedMethod*, const Arguments&)>;

   static Kelvo::Ref<ZeltaMgmtPrivChecker> GetInstance();

   // Installs the validator and reads the installation's identity.
   void Enable(Validator validator);
   bool HasValidator() const;
   // The manager's own solution users.
   bool IsPrivilegedUser(const std::string& userName) const;
   // Returns when the call may run; throws the refusal's fault otherwise.
   void CheckPrivileges(const std::string& sessionKey, Ovrel::MoRef* moRef, Ovrel::ManagedMethod* method,
                        const Arguments& args, bool sessionFlag);
   void RegisterDynPrivFunctor(Ovrel::ManagedMethod* method, DynPrivFunctor callback);

   std::string ToString() const override { return "ZeltaMgmtPrivChecker"; }
};
