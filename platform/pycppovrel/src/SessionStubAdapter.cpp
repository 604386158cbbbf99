#include "PyCppOvrel/SessionStubAdapter.h"

#include <exception>

#include "Ovrel/PooledInvoke.h"
#include "Zun/Types.h"

using Kelvo::Ref;

namespace PyCppOvrel {

namespace {

std::atomic<bool> gRecovery{true};

bool IsNotAuthenticated(const Ovrel::MethodFault::Exception& e) {
   return dynamic_cast<Zun::Fault::NotAuthenticated*>(e.GetFault()) != nullptr;
}

}  // namespace

SessionStubAdapter::SessionStubAdapter(Ref<Ovrel::StubAdapter> inner, LoginFn login, SessionAliveFn alive)
   : _inner(std::move(inner)), _login(std::move(login)), _alive(std::move(alive)) {
   if (!_inner || !_login) throw Kelvo::InvalidArgumentException("A session stub adapter needs an adapter and a login");
}

void SessionStubAdapter::DisableFailureRecovery() { gRecovery.store(false); }

bool SessionStubAdapter::IsFailureRecoveryEnabled() { return gRecovery.load(); }

void SessionStubAdapter::ForgetSession() {
   std::lock_guard<std::mutex> g(_loginMutex);
   _generation.store(0);
}

void SessionStubAdapter::LoginAfter(int64_t seenGeneration) {
   std::lock_guard<std::mutex> g(_loginMutex);
   int64_t now = _generation.load();
   if (now != 0 && now != seenGeneration) return;
   bool loggedIn = _login();
   if (loggedIn) ++_logins;
   _anonymous.store(!loggedIn);
   _generation.store((now > seenGeneration ? now : seenGeneration) + 1);
}

bool SessionStubAdapter::RecoverAfter(int64_t seenGeneration) {
   std::lock_guard<std::mutex> g(_loginMutex);
   int64_t now = _generation.load();
   // A login after the refused call went out: call again in it.
   if (now != 0 && now != seenGeneration) return !_anonymous.load();
   // Asked under the lock, so with the cookie the refused call sent.
   if (now != 0 && !_anonymous.load() && IsSessionAlive()) return false;
   bool loggedIn = _login();
   if (loggedIn) ++_logins;
   _anonymous.store(!loggedIn);
   _generation.store((now > seenGeneration ? now : seenGeneration) + 1);
   return loggedIn;
}

int64_t SessionStubAdapter::EnsureSession() {
   int64_t generation = _generation.load();
   if (generation != 0) return generation;
   LoginAfter(0);
   return _generation.load();
}

bool SessionStubAdapter::IsSessionAlive() {
   if (!_alive) return false;
   try {
      return _alive();
   } catch (const std::exception&) {
      return false;
   }
}

void SessionStubAdapter::Invoke(Ovrel::MoRef* ref, Ovrel::ManagedMethod* method, std::vector<Ref<Ovrel::Any>>& args,
                                Ref<Ovrel::Any>& result, Ovrel::RequestContext* context) {
   int64_t generation = EnsureSession();
   std::vector<Ref<Ovrel::Any>> again = args;
   std::exception_ptr refused;
   try {
      _inner->Invoke(ref, method, args, result, context);
      return;
   } catch (const Ovrel::MethodFault::Exception& e) {
      if (!IsNotAuthenticated(e) || !IsFailureRecoveryEnabled()) throw;
      refused = std::current_exception();
   }
   // Refused for another reason (a caller's session key, say): the daemon's
   // own session is fine and the fault is the answer.
   if (!RecoverAfter(generation)) std::rethrow_exception(refused);
   _inner->Invoke(ref, method, again, result, context);
}

void SessionStubAdapter::StartInvoke(Ovrel::MoRef* ref, Ovrel::ManagedMethod* method,
                                     const std::vector<Ref<Ovrel::Any>>& args, Ovrel::RequestContext* context,
                                     const Ovrel::InvokeCallback& callback,
                                     Ref<Kelvo::System::ScheduledItem>& item) {
   Ref<SessionStubAdapter> self(this);
   Ref<Ovrel::MoRef> heldRef(ref);
   Ref<Ovrel::RequestContext> heldContext(context);
   std::vector<Ref<Ovrel::Any>> heldArgs = args;
   Ovrel::PooledInvoke::Start(
      "session call " + (method ? method->GetName() : std::string("?")),
      [self, heldRef, method, heldArgs, heldContext](Ref<Ovrel::Any>& result) mutable {
         self->Invoke(heldRef.get(), method, heldArgs, result, heldContext.get());
      },
      callback, nullptr, item);
}

}  // namespace PyCppOvrel
