/*
 * Gives one shared privilege checker that denies everything: no user is privileged, each privilege
 * check throws a NotSupported fault, and dynamic privilege functors are dropped. A validator can
 * be stored and its presence queried, both under one mutex.
 */
#include "ZeltaMgmtPrivChecker.h"

#include <atomic>
#include <mutex>

#include "Ovrel/Faults.h"

// The validator slot and the singleton. The checks against the manager's
// authorization service are not built yet: CheckPrivileges refuses.
namespace {

std::mutex gValidatorMutex;
ZeltaMgmtPrivChecker::Validator gValidator;

}  // namespace

Kelvo::Ref<ZeltaMgmtPrivChecker> ZeltaMgmtPrivChecker::GetInstance() {
   // A function-local static is built once, even when first calls run concurrently, and every
   // caller gets a reference to the same checker.
   static Kelvo::Ref<ZeltaMgmtPrivChecker> instance(new ZeltaMgmtPrivChecker());
   return instance;
}

void ZeltaMgmtPrivChecker::Enable(Validator validator) {
   std::lock_guard<std::mutex> g(gValidatorMutex);
   gValidator = std::move(validator);
}

bool ZeltaMgmtPrivChecker::HasValidator() const {
   std::lock_guard<std::mutex> g(gValidatorMutex);
   return static_cast<bool>(gValidator);
}

bool ZeltaMgmtPrivChecker::IsPrivilegedUser(const std::string&) const { return false; }

void ZeltaMgmtPrivChecker::CheckPrivileges(const std::string&, Ovrel::MoRef*, Ovrel::ManagedMethod*, const Arguments&,
                                           bool) {
   Kelvo::Ref<Ovrel::Fault::NotSupported> fault(new Ovrel::Fault::NotSupported());
   fault->msg = "Privilege checks are not available";
   fault->Throw();
}

void ZeltaMgmtPrivChecker::RegisterDynPrivFunctor(Ovrel::ManagedMethod*, DynPrivFunctor) {}
