/*
 * Replaces the management privilege checker with process-wide globals that tests set through the
 * FakePrivChecker functions, while the checker's members read them. CheckPrivileges counts each
 * call, records whether an activation is current, and then returns or throws according to the
 * configured answer. A mutex guards the validator, the privileged users and the answer; the
 * counters are atomics read without it. Reset restores the defaults between tests.
 */
#include "FakePrivChecker.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "Ovrel/Activation.h"
#include "Zun/Types.h"
#include "ZeltaMgmtPrivChecker.h"

namespace {

// Guards gValidator, gPrivileged and gAnswer, both for test setters and for checker members
// running on server threads.
std::mutex gMutex;
ZeltaMgmtPrivChecker::Validator gValidator;
std::set<std::string> gPrivileged;
FakePrivChecker::Answer gAnswer = FakePrivChecker::Answer::kAllow;
std::atomic<int> gChecks{0};
std::atomic<bool> gHadActivation{false};

}  // namespace

namespace FakePrivChecker {

void SetAnswer(Answer answer) {
   std::lock_guard<std::mutex> g(gMutex);
   gAnswer = answer;
}

void SetPrivilegedUsers(std::set<std::string> users) {
   std::lock_guard<std::mutex> g(gMutex);
   gPrivileged = std::move(users);
}

void Reset() {
   std::lock_guard<std::mutex> g(gMutex);
   gValidator = nullptr;
   gPrivileged.clear();
   gAnswer = Answer::kAllow;
   gChecks = 0;
}

int CheckCount() { return gChecks; }
bool LastCheckHadCurrentActivation() { return gHadActivation; }

}  // namespace FakePrivChecker

// Every member the access checker reaches is defined here, so the linker
// never takes the real checker's object file from the core library.
ZeltaMgmtPrivChecker::ZeltaMgmtPrivChecker() {}
ZeltaMgmtPrivChecker::~ZeltaMgmtPrivChecker() = default;

Kelvo::Ref<ZeltaMgmtPrivChecker> ZeltaMgmtPrivChecker::GetInstance() {
   // A function-local static is built once on the first call, and the language makes that
   // initialization thread-safe; every caller gets the same object.
   static Kelvo::Ref<ZeltaMgmtPrivChecker> instance(new ZeltaMgmtPrivChecker());
   return instance;
}

void ZeltaMgmtPrivChecker::Enable(Validator validator) {
   std::lock_guard<std::mutex> g(gMutex);
   gValidator = std::move(validator);
}

bool ZeltaMgmtPrivChecker::HasValidator() const {
   std::lock_guard<std::mutex> g(gMutex);
   return static_cast<bool>(gValidator);
}

bool ZeltaMgmtPrivChecker::IsPrivilegedUser(const std::string& userName) const {
   std::lock_guard<std::mutex> g(gMutex);
   return gPrivileged.count(userName) > 0;
}

void ZeltaMgmtPrivChecker::CheckPrivileges(const std::string&, Ovrel::MoRef* moRef, Ovrel::ManagedMethod*,
                                           const Arguments&, bool) {
   ++gChecks;
   // Overwritten on every check, so it reflects only the most recent one.
   gHadActivation = Ovrel::GetCurrentActivation() != nullptr;
   FakePrivChecker::Answer answer;
   {
      std::lock_guard<std::mutex> g(gMutex);
      answer = gAnswer;
   }
   switch (answer) {
      case FakePrivChecker::Answer::kAllow: return;
      case FakePrivChecker::Answer::kNotAuthenticated:
         throw Zun::Fault::NotAuthenticated::Exception(moRef, "", nullptr);
      case FakePrivChecker::Answer::kNoPermission:
         throw Zun::Fault::NoPermission::Exception(moRef, "System.Read", nullptr);
      case FakePrivChecker::Answer::kStdException: throw std::runtime_error("privilege service broke");
   }
}

// Does nothing, so registered functors are dropped and never consulted.
void ZeltaMgmtPrivChecker::RegisterDynPrivFunctor(Ovrel::ManagedMethod*, DynPrivFunctor) {}
