// The privilege check proper: which (entities, privilege) pairs a call needs,
// and asking the manager's authorization manager about each.
#include <cstdio>
#include <functional>
#include <map>

#include "Kelvo/Http/Types.h"
#include "Kelvo/Service/Logger.h"
#include "Kelvo/Session.h"
#include "Ovrel/Activation.h"
#include "Ovrel/DynamicData.h"
#include "Ovrel/DynamicTypeClasses.h"
#include "Ovrel/SkipUnsetFormatter.h"
#include "Ovrel/Soap/HttpAdapter.h"
#include "PyCppOvrel/SoapConnection.h"
#include "SessionKeyTag.h"
#include "ZeltaMgmtPrivChecker.h"
#include "ZeltaMgmtServer.h"
#include "Zun/Types.h"

using Kelvo::Ref;
using Kelvo::Service::kLogVerbose;
using Kelvo::Service::kLogWarning;
using Kelvo::Service::Log;
using MoRefArray = ZeltaMgmtPrivChecker::MoRefArray;

namespace {

// A method with this privilege is decided by its registered callback or, failing that, by the
// validator.
constexpr const char* kDynamicPrivilege = "dynamic";
// Any check asking for this privilege passes without asking the manager.
constexpr const char* kAnonymousPrivilege = "System.Anonymous";
// Asked on the root folder for a call with no entity, this privilege passes without asking the
// manager.
constexpr const char* kViewPrivilege = "System.View";

// Null on either side never matches. The type name and the id must both be equal.
bool SameMoRef(const Ovrel::MoRef* a, const Ovrel::MoRef* b) {
   return a && b && a->GetTypeName() == b->GetTypeName() && a->GetId() == b->GetId();
}

// The trailing decimal number of a managed-object id, or -1.
int64_t TryExtractMoNum(const std::string& id) {
   // Scans back over trailing digits. For example, "host-42" gives 42, while "vm" and any id
   // ending in a non-digit give -1.
   size_t start = id.size();
   while (start > 0 && id[start - 1] >= '0' && id[start - 1] <= '9') --start;
   // More than 18 digits are refused, so std::stoll cannot overflow.
   if (start == id.size() || id.size() - start > 18) return -1;
   return std::stoll(id.substr(start));
}

template <class T>
Ref<T> CreateStub(PyCppOvrel::SoapConnection& connection, Ovrel::MoRef* ref) {
   // Needs the reference's managed-object type to build a stub on the connection's adapter. A stub
   // of the wrong class throws a type mismatch.
   Ovrel::ManagedObjectType* type = ref ? ref->GetMoType() : nullptr;
   if (!type) throw Kelvo::NotFoundException("The manager's service content lacks a managed object");
   Ref<Ovrel::Stub> stub;
   type->CreateStub(ref, connection.GetStubAdapter().get(), nullptr, stub);
   Ref<T> typed = Kelvo::DynamicCast<T>(stub);
   if (!typed) Kelvo::ThrowTypeMismatchException(ref->GetTypeName(), ref->GetTypeName());
   return typed;
}

template <class T>
void PublishOnce(std::mutex& mutex, Ref<T>& slot, Ref<T> value) {
   std::lock_guard<std::mutex> g(mutex);
   // The first published value wins, so concurrent Connect calls end up sharing one set of stubs.
   if (!slot) slot = std::move(value);
}

std::vector<std::string> SplitAtSpaces(const std::string& text) {
   // Each space starts a new part: "A B" gives {"A","B"}, "A  B" gives {"A","","B"}, and "" gives
   // {""}.
   std::vector<std::string> parts(1);
   for (char c : text) {
      if (c == ' ') parts.emplace_back();
      else parts.back().push_back(c);
   }
   return parts;
}

bool IsManaged(const Ovrel::PropertyTypeInfo& info) { return info.type && info.type->kind == Ovrel::kKindManaged; }
bool IsArray(const Ovrel::PropertyTypeInfo& info) { return (info.flags & Ovrel::kPropArray) != 0; }

// The MoRefs a data object's set properties hold, each id once, in id order.
Ref<MoRefArray> CollectDataObjectEntities(Ovrel::Any* argument) {
   // Only dynamic data objects are searched. Anything else gives null, which ResolveEntities
   // reports as unresolvable.
   auto* data = dynamic_cast<Ovrel::DynamicData*>(argument);
   if (!data) return nullptr;
   // Keyed by id alone, so entries come out sorted by id. The first reference seen for an id is
   // kept.
   std::map<std::string, Ref<Ovrel::MoRef>> byId;
   // Walks every level of the type's lineage, so inherited managed properties count too.
   for (const Ovrel::DataObjectType* level : data->_GetDataType()->GetLineage()) {
      const Ovrel::DataTypeInfo* info = level->GetInfo();
      for (int i = 0; i < level->GetOwnPropertyCount(); ++i) {
         const Ovrel::PropertyTypeInfo& property = level->GetOwnProperty(i);
         // Properties known to be unset are skipped. A type without an isPropertySet test has all
         // its managed properties read.
         if (!IsManaged(property) || (info->isPropertySet && !info->isPropertySet(data, i))) continue;
         Ref<Ovrel::Any> value;
         info->getProperty(data, i, &value);
         if (auto* ref = dynamic_cast<Ovrel::MoRef*>(value.get())) byId.emplace(ref->GetId(), ref);
         if (auto* refs = dynamic_cast<MoRefArray*>(value.get()); refs && IsArray(property))
            for (size_t k = 0; k < refs->GetCollectionLength(); ++k) byId.emplace(refs->Get(k)->GetId(), refs->Get(k));
      }
   }
   // Null when no managed reference was found, so the caller records this as unresolvable rather
   // than as empty.
   if (byId.empty()) return nullptr;
   Ref<MoRefArray> entities(new MoRefArray());
   for (auto& entry : byId) entities->Append(entry.second.get());
   return entities;
}

// kNothing means no argument or an empty array was given. kUnresolvable means the argument could
// not be turned into entities.
enum class Resolution { kNothing, kResolved, kUnresolvable };

Resolution ResolveEntities(const Ovrel::PropertyTypeInfo& param, Ovrel::Any* argument, Ref<MoRefArray>& entities) {
   if (!argument) return Resolution::kNothing;
   // A single managed reference becomes a one-element array. An argument of any other class is
   // unresolvable.
   if (IsManaged(param) && !IsArray(param)) {
      auto* ref = dynamic_cast<Ovrel::MoRef*>(argument);
      if (!ref) return Resolution::kUnresolvable;
      entities = new MoRefArray();
      entities->Append(ref);
      return Resolution::kResolved;
   }
   if (IsManaged(param)) {
      entities = dynamic_cast<MoRefArray*>(argument);
      if (!entities) return Resolution::kUnresolvable;
      // An empty array is treated like an absent argument.
      return entities->GetCollectionLength() ? Resolution::kResolved : Resolution::kNothing;
   }
   // Only single data objects are searched for references. Arrays of data objects and other kinds
   // are unresolvable.
   if (param.type && param.type->kind == Ovrel::kKindData && !IsArray(param)) {
      entities = CollectDataObjectEntities(argument);
      return entities ? Resolution::kResolved : Resolution::kUnresolvable;
   }
   return Resolution::kUnresolvable;
}

Ovrel::MoRef* CurrentMoRef(Ovrel::MoRef* fallback) {
   Ovrel::Activation* activation = Ovrel::GetCurrentActivation();
   // Prefers the current activation's object, made current by Validate, over the one passed in.
   return activation && activation->GetMoRef() ? activation->GetMoRef() : fallback;
}

// The login data's user name of the current call's session; empty without.
std::string CurrentLoginUserName() {
   // Each step may be missing: without an activation, an HTTP session or login data, the result is
   // empty.
   Ovrel::Activation* activation = Ovrel::GetCurrentActivation();
   auto* session = activation ? dynamic_cast<Ovrel::Soap::HttpSession*>(activation->GetSession()) : nullptr;
   Kelvo::Session* httpSession = session ? session->GetHttpSession() : nullptr;
   Ref<Kelvo::SessionAuthData> authData = httpSession ? httpSession->GetAuthData() : nullptr;
   return authData ? authData->GetUserName() : std::string();
}

// Holds the object's read lock for a scope, so readers of the callback map can overlap while
// RegisterDynPrivFunctor's write guard excludes them.
class SharedGuard {
public:
   explicit SharedGuard(Kelvo::System::RWLockableObject& o) : _object(o) { o.LockShared(); }
   ~SharedGuard() { _object.Unlock(); }
   SharedGuard(const SharedGuard&) = delete;
   SharedGuard& operator=(const SharedGuard&) = delete;

private:
   Kelvo::System::RWLockableObject& _object;
};

[[noreturn]] void ThrowNotAuthenticated(Ovrel::MoRef* moRef) {
   // Validate answers this fault by removing the session.
   Ref<Zun::Fault::NotAuthenticated> fault(new Zun::Fault::NotAuthenticated(CurrentMoRef(moRef), "", nullptr));
   fault->Throw();
}

// The manager was not asked (the daemon's own shortage): the caller may try
// again, and keeps its session.
[[noreturn]] void ThrowNotAsked(Kelvo::Service::Logger* logger, const Kelvo::Http::HttpNotSentException& e) {
   // Raised as a RuntimeFault, which Validate turns into a refusal that keeps the session.
   Log(logger, kLogWarning, "A privilege check was not sent to the manager: %1", e.what());
   Ref<Ovrel::RuntimeFault> fault(new Ovrel::RuntimeFault());
   fault->msg = "The daemon could not ask the manager to check this call's privileges now; try again later";
   fault->Throw();
}

}  // namespace

// The early test takes the lock only briefly, and the network work runs without it, so two threads
// may both connect. _rootFolder is published last, so once it is set the two stubs are set as
// well.
void ZeltaMgmtPrivChecker::Connect() {
   {
      std::lock_guard<std::mutex> g(_connectMutex);
      if (_rootFolder) return;
   }
   Ref<PyCppOvrel::SoapConnection> connection =
      PyCppOvrel::SoapConnection::GetLocalZunServiceConnection(Zun::ostraNamespaceId);
   Ref<Zun::ServiceInstance> instance =
      Kelvo::DynamicCast<Zun::ServiceInstance>(connection->GetServiceInstance(nullptr));
   if (!instance) throw Kelvo::NotFoundException("The manager has no service instance");
   Ref<Zun::ServiceContent> content;
   instance->RetrieveServiceContent(content);
   // All three parts are needed. Without them nothing is published, and the next call retries.
   if (!content || !content->rootFolder || !content->authorizationManager || !content->sessionManager)
      throw Kelvo::NotFoundException("The manager's service content lacks its authorization service");
   PublishOnce(_connectMutex, _authzManager,
               CreateStub<Zun::AuthorizationManager>(*connection, content->authorizationManager.get()));
   PublishOnce(_connectMutex, _sessionManager,
               CreateStub<Zun::SessionManager>(*connection, content->sessionManager.get()));
   PublishOnce(_connectMutex, _rootFolder, content->rootFolder);
}

// Connects if needed, then gathers (entities, privilege) pairs and checks each against the
// manager. A send that never left turns into a retryable RuntimeFault, and other HTTP failures
// turn into NotAuthenticated.
void ZeltaMgmtPrivChecker::CheckPrivileges(const std::string& sessionKey, Ovrel::MoRef* moRef,
                                           Ovrel::ManagedMethod* method, const Arguments& args, bool sessionFlag) {
   try {
      Connect();
   } catch (const Kelvo::Http::HttpNotSentException& e) {
      ThrowNotAsked(_logger.get(), e);
   } catch (const Kelvo::Http::HttpException& e) {
      Log(_logger, kLogWarning, "Failed to communicate with local zun service for permission checks: %1", e.what());
      ThrowNotAuthenticated(moRef);
   }
   const char* privilege = method->GetPrivilege();
   const std::string methodPrivilege = privilege ? privilege : "";
   std::vector<PrivilegeCheck> checks;
   if (methodPrivilege != kDynamicPrivilege) {
      // A sessionFlag from Validate drops the method's own privilege. Parameter privileges are
      // still collected.
      if (!methodPrivilege.empty() && !sessionFlag) checks.emplace_back(nullptr, methodPrivilege);
      CollectParameterPrivileges(method, args, checks);
   } else {
      DynPrivFunctor callback;
      {
         // The callback is copied under the shared lock and run after it is released.
         SharedGuard guard(*this);
         auto found = _dynPrivFunctors.find(method);
         if (found != _dynPrivFunctors.end()) callback = found->second;
      }
      if (!callback) {
         // Without a callback, the validator alone decides, and no manager check is made.
         CopyValidator()(moRef, method, args);
         return;
      }
      callback(moRef, method, args, checks);
   }
   if (checks.empty()) {
      // A call that needs no checks goes to the validator when its object has a dynamic managed
      // type. Otherwise sessionFlag lets it through, or the default privilege is checked on the
      // host or root.
      if (dynamic_cast<Ovrel::DynamicManagedObjectType*>(moRef->GetMoType())) {
         CopyValidator()(moRef, method, args);
         return;
      }
      if (sessionFlag) return;
      checks.emplace_back(nullptr, kDefaultPrivilege);
   }
   // Checks run in order. The first refusal throws, and the rest are not asked.
   for (PrivilegeCheck& check : checks) _CheckPrivilegeOnEntities(moRef, check.first, sessionKey, check.second);
}

// Appends to checks, which may already hold the method's own privilege.
void ZeltaMgmtPrivChecker::CollectParameterPrivileges(Ovrel::ManagedMethod* method, const Arguments& args,
                                                      std::vector<PrivilegeCheck>& checks) const {
   const Ovrel::MethodTypeInfo* info = method->GetMethodInfo();
   const Ovrel::PropertyTypeInfo* params = info ? info->params : nullptr;
   std::string unresolvedPrivilege;
   // The parameter list ends at the first entry without a type.
   for (size_t i = 0; params && params[i].type; ++i) {
      const Ovrel::PropertyTypeInfo& param = params[i];
      if (!param.privilege || !*param.privilege) continue;
      Ref<MoRefArray> entities;
      // Missing trailing arguments count as absent, which is kNothing.
      switch (ResolveEntities(param, i < args.size() ? args[i].get() : nullptr, entities)) {
         case Resolution::kResolved:
            checks.emplace_back(entities, param.privilege);
            break;
         case Resolution::kNothing:
            // Only the first such privilege is kept. It is checked on the called object, and only
            // if nothing else produced a check. For example, if the first privileged argument is
            // null and the second resolves, only the second is checked.
            if (unresolvedPrivilege.empty()) unresolvedPrivilege = param.privilege;
            break;
         case Resolution::kUnresolvable:
            // Checked on the called object rather than dropped.
            Log(_logger, kLogWarning, "Cannot resolve auth entity on '%1' for method '%2'!", param.name,
                Ovrel::GetMethodFullName(method));
            checks.emplace_back(nullptr, param.privilege);
            break;
      }
   }
   if (checks.empty() && !unresolvedPrivilege.empty()) checks.emplace_back(nullptr, unresolvedPrivilege);
}

Ref<Ovrel::MoRef> ZeltaMgmtPrivChecker::GetHostEntity(Ovrel::MoRef* moRef) const {
   Ref<ZeltaMgmtServer> server = ZeltaMgmtServer::GetInstance();
   // A host-type reference whose id ends in a number N maps to the HostSystem "host-N". Every
   // other case maps to the root folder, which stays null until Connect has run.
   if (moRef && server->IsHostMoType(moRef->GetTypeName())) {
      int64_t number = TryExtractMoNum(moRef->GetId());
      if (number != -1) return Ovrel::MakeMoRef(Ovrel::GetMoType<Zun::HostSystem>(), "host-" + std::to_string(number));
   }
   std::lock_guard<std::mutex> g(_connectMutex);
   return _rootFolder;
}

void ZeltaMgmtPrivChecker::_CheckPrivilegeOnEntities(Ovrel::MoRef* moRef, Ref<MoRefArray> entities,
                                                     const std::string& sessionKey, const std::string& privIds) {
   if (privIds == kAnonymousPrivilege) return;
   // Without entities, the current call's object, mapped to its host or the root folder, is
   // checked instead.
   if (!entities || entities->GetCollectionLength() == 0) {
      Ref<Ovrel::MoRef> entity = GetHostEntity(CurrentMoRef(moRef));
      Ref<Ovrel::MoRef> rootFolder;
      {
         std::lock_guard<std::mutex> g(_connectMutex);
         rootFolder = _rootFolder;
      }
      if (SameMoRef(entity.get(), rootFolder.get()) && privIds == kViewPrivilege) return;
      entities = new MoRefArray();
      entities->Append(entity.get());
   }
   Log(_logger, kLogVerbose, "Checking privileges '%1' for user session '%2' on %3.", privIds, SessionKeyTag(sessionKey),
       Ovrel::SkipUnsetFormatter::Format(entities.get()));
   // One entity-privilege query carries every space-separated id. Every id must be granted on
   // every entity.
   const std::vector<std::string> ids = SplitAtSpaces(privIds);
   Ref<Ovrel::Array<std::string>> idArray(new Ovrel::Array<std::string>());
   for (const std::string& id : ids) idArray->Append(id);

   Ref<Ovrel::DataArray<Zun::EntityPrivilege>> answer;
   try {
      // Failures here are handled the same way as in Connect.
      _authzManager->CheckPrivilegesOnEntities(entities.get(), sessionKey, idArray.get(), answer);
   } catch (const Kelvo::Http::HttpNotSentException& e) {
      ThrowNotAsked(_logger.get(), e);
   } catch (const Kelvo::Http::HttpException& e) {
      Log(_logger, kLogWarning, "Failed to communicate with local zun service for permission checks: %1", e.what());
      ThrowNotAuthenticated(moRef);
   }
   // Every asked entity must come back with every asked privilege granted:
   // a missing answer, entity or privilege denies.
   for (size_t e = 0; e < entities->GetCollectionLength(); ++e) {
      Ovrel::MoRef* entity = entities->Get(e);
      Zun::EntityPrivilege* entry = nullptr;
      for (size_t k = 0; answer && k < answer->GetCollectionLength() && !entry; ++k)
         if (answer->Get(k) && SameMoRef(answer->Get(k)->entity.get(), entity)) entry = answer->Get(k);
      // Refuse always throws, so entry is non-null from here on.
      if (!entry) Refuse(moRef, sessionKey, entity, ids.front());
      // A fault the manager reports for this entity is rethrown unchanged.
      if (entry->fault) entry->fault->Throw();
      Ovrel::DataArray<Zun::PrivilegeAvailability>* availability = entry->GetPrivAvailability();
      for (const std::string& id : ids) {
         bool granted = false;
         // The first availability entry for an id decides. An id with no entry is denied.
         for (size_t k = 0; availability && k < availability->GetCollectionLength(); ++k) {
            Zun::PrivilegeAvailability* item = availability->Get(k);
            if (item && item->privId == id) {
               granted = item->isGranted;
               break;
            }
         }
         if (!granted) Refuse(moRef, sessionKey, entity, id);
      }
   }
}

// Always throws. NoPermission is raised only when the manager confirms the session is still
// active. An empty user name, or an HTTP error other than not-sent, leaves active false and ends
// in NotAuthenticated, which removes the session.
void ZeltaMgmtPrivChecker::Refuse(Ovrel::MoRef* moRef, const std::string& sessionKey, Ovrel::MoRef* entity,
                                  const std::string& privId) {
   const std::string userName = CurrentLoginUserName();
   bool active = false;
   if (!userName.empty()) {
      try {
         active = _sessionManager->IsSessionActive(sessionKey, userName);
      } catch (const Kelvo::Http::HttpNotSentException& e) {
         ThrowNotAsked(_logger.get(), e);
      } catch (const Kelvo::Http::HttpException& e) {
         Log(_logger, kLogWarning, "Failed to communicate with local zun service for permission checks: %1", e.what());
      }
   }
   if (active) {
      Log(_logger, kLogWarning, "Unauthorized access from user session '%1', missed privilege '%2' on entity '%3'!",
          SessionKeyTag(sessionKey), privId, Ovrel::SkipUnsetFormatter::Format(entity));
      Ref<Zun::Fault::NoPermission> fault(new Zun::Fault::NoPermission(entity, privId, nullptr));
      fault->Throw();
   }
   Log(_logger, kLogWarning, "User session '%1' is inactive, local zun service may be restarted!",
       SessionKeyTag(sessionKey));
   ThrowNotAuthenticated(moRef);
}
