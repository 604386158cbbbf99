// Decides whether the user behind a managed-object call holds the privileges
// the call needs, by asking the manager's authorization manager; holds the
// Python program's validator and the dynamic-privilege callbacks.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Kelvo/Object.h"
#include "Kelvo/Service/Logger.h"
#include "Kelvo/System/Lock.h"
#include "Ovrel/Any.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Type.h"

namespace Zun {
class AuthorizationManager;
class SessionManager;
}  // namespace Zun

class ZeltaMgmtPrivChecker : public Kelvo::System::RWLockableObjectImpl {
public:
   using Arguments = std::vector<Kelvo::Ref<Ovrel::Any>>;
   using MoRefArray = Ovrel::DataArray<Ovrel::MoRef>;
   // (entities, privilege id); null or empty entities: the called object.
   using PrivilegeCheck = std::pair<Kelvo::Ref<MoRefArray>, std::string>;
   using DynPrivFunctor =
      std::function<void(Ovrel::MoRef*, Ovrel::ManagedMethod*, const Arguments&, std::vector<PrivilegeCheck>&)>;
   // Refuses a call by throwing.
   using Validator = std::function<void(Ovrel::MoRef*, Ovrel::ManagedMethod*, const Arguments&)>;

   static constexpr const char* kDefaultMolvantLibPath = "/usr/lib/halvex-molvant/lib64/libmolvantclient.so";
   static constexpr const char* kDefaultPrivilege = "System.Read";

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

   ZeltaMgmtPrivChecker();

protected:
   ~ZeltaMgmtPrivChecker() override;

private:
   void Connect();
   void CollectParameterPrivileges(Ovrel::ManagedMethod* method, const Arguments& args,
                                   std::vector<PrivilegeCheck>& checks) const;
   Kelvo::Ref<Ovrel::MoRef> GetHostEntity(Ovrel::MoRef* moRef) const;
   // moRef: the called object, when no activation is current.
   void _CheckPrivilegeOnEntities(Ovrel::MoRef* moRef, Kelvo::Ref<MoRefArray> entities, const std::string& sessionKey,
                                  const std::string& privIds);
   [[noreturn]] void Refuse(Ovrel::MoRef* moRef, const std::string& sessionKey, Ovrel::MoRef* entity,
                            const std::string& privId);
   Validator CopyValidator() const;

   Kelvo::Ref<Kelvo::Service::Logger> _logger;
   // Published once each, under _connectMutex; the root folder last.
   mutable std::mutex _connectMutex;
   Kelvo::Ref<Zun::AuthorizationManager> _authzManager;
   Kelvo::Ref<Zun::SessionManager> _sessionManager;
   Kelvo::Ref<Ovrel::MoRef> _rootFolder;
   std::map<Ovrel::ManagedMethod*, DynPrivFunctor> _dynPrivFunctors;
};

namespace PyCppOvrel {
namespace AuthzManager {
// Exported by the program for the task plug-in.
void RegisterDynPrivFunctor(Ovrel::ManagedMethod* method, const ZeltaMgmtPrivChecker::DynPrivFunctor& callback);
}  // namespace AuthzManager
}  // namespace PyCppOvrel
