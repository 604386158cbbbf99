/*
 * Wraps an inner stub adapter, logging in before the first call. When a call is refused as
 * NotAuthenticated, it recovers once and retries. _generation is 0 while there is no session and
 * grows with each login. Only one round, either a login or an alive question, runs at a time;
 * others wait on _roundEnded. RecoverAfter compares the generation and round numbers with those
 * seen when the call went out, to decide whether to retry, ask, or log in.
 */
#include "PyCppOvrel/SessionStubAdapter.h"

#include <exception>

#include "Kelvo/Http/Types.h"
#include "Kelvo/Service/Logger.h"
#include "Ovrel/PooledInvoke.h"
#include "PyCppOvrel/ManagerWait.h"
#include "Zun/Types.h"

using Kelvo::Ref;
using Kelvo::Service::kLogVerbose;
using Kelvo::Service::Log;

namespace PyCppOvrel {

namespace {

// A process-wide switch: once disabled, NotAuthenticated faults go straight to the caller.
std::atomic<bool> gRecovery{true};

Kelvo::Service::Logger* RecoveryLogger() {
   static Ref<Kelvo::Service::Logger> logger = Kelvo::Service::StaticLogger("SessionStubAdapter");
   return logger.get();
}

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
   std::lock_guard<std::mutex> g(_mutex);
   // A generation of 0 makes the next EnsureSession log in.
   _generation.store(0);
}

// Loops because another round may start as soon as one ends.
void SessionStubAdapter::AwaitIdle(std::unique_lock<std::mutex>& lock) {
   while (_busy) {
      const uint64_t round = _rounds;
      _roundEnded.wait(lock, [&] { return _rounds != round; });
   }
}

void SessionStubAdapter::EndRound(bool foundAlive) {
   {
      std::lock_guard<std::mutex> g(_mutex);
      _busy = false;
      ++_rounds;
      // Records which started round found the session alive, so refusals of calls sent before it
      // can see they were answered.
      if (foundAlive) _lastAliveRound = _roundsStarted;
   }
   _roundEnded.notify_all();
}

uint64_t SessionStubAdapter::StartRoundLocked() {
   _busy = true;
   return ++_roundsStarted;
}

// The round ends on both success and a throw. The new generation lies above both the current and
// the seen value: now 0 and seen 5 give 6, now 7 and seen 5 give 8. A login that answers false
// still advances the generation, but marks the session anonymous.
bool SessionStubAdapter::LogInAsRound(int64_t now, int64_t seenGeneration) {
   bool loggedIn = false;
   try {
      loggedIn = _login();
   } catch (...) {
      EndRound(false);
      throw;
   }
   if (loggedIn) ++_logins;
   {
      std::lock_guard<std::mutex> g(_mutex);
      _anonymous.store(!loggedIn);
      _generation.store((now > seenGeneration ? now : seenGeneration) + 1);
   }
   EndRound(false);
   return loggedIn;
}

void SessionStubAdapter::LoginAfter(int64_t seenGeneration) {
   std::unique_lock<std::mutex> lock(_mutex);
   AwaitIdle(lock);
   const int64_t now = _generation.load();
   // Another thread logged in after the caller's generation was seen, so nothing is left to do.
   if (now != 0 && now != seenGeneration) return;
   StartRoundLocked();
   lock.unlock();
   LogInAsRound(now, seenGeneration);
}

// Returns true when the refused call should be sent again.
bool SessionStubAdapter::RecoverAfter(int64_t seenGeneration, uint64_t sentAfterRound) {
   std::unique_lock<std::mutex> lock(_mutex);
   for (;;) {
      const int64_t now = _generation.load();
      // A login after the refused call went out: call again in it.
      if (now != 0 && now != seenGeneration) return !_anonymous.load();
      // A question asked after the call went out found the session alive.
      if (_lastAliveRound > sentAfterRound) return false;
      if (!_busy) break;
      Log(RecoveryLogger(), kLogVerbose, "A call refused as not authenticated waits for the question under way");
      AwaitIdle(lock);
      // a question that ended meanwhile answers this refusal only when it was
      // asked after the refused call went out: the check above
   }
   const int64_t now = _generation.load();
   // There is nothing to ask without a session, or with an anonymous one; those cases go straight
   // to a login.
   const bool ask = now != 0 && !_anonymous.load();
   StartRoundLocked();
   lock.unlock();
   // Asked while no login runs, so with the cookie the refused call sent.
   if (ask) {
      bool alive = false;
      try {
         alive = IsSessionAlive();
      } catch (...) {
         EndRound(false);  // not asked: no answer for anyone
         throw;
      }
      if (alive) {
         EndRound(true);
         return false;
      }
   }
   // Reached when the session was not asked or was found dead; it returns whether the login
   // succeeded.
   return LogInAsRound(now, seenGeneration);
}

uint64_t SessionStubAdapter::RoundsStarted() {
   std::lock_guard<std::mutex> g(_mutex);
   return _roundsStarted;
}

int64_t SessionStubAdapter::EnsureSession() {
   int64_t generation = _generation.load();
   // Fast path without the lock once a session exists.
   if (generation != 0) return generation;
   LoginAfter(0);
   return _generation.load();
}

// Without an alive callback the session counts as dead, which leads to a login.
bool SessionStubAdapter::IsSessionAlive() {
   if (!_alive) return false;
   try {
      return _alive();
   } catch (const Kelvo::Http::HttpNotSentException&) {
      throw;  // not asked: the daemon's own shortage, not an answer
   } catch (const std::exception&) {
      return false;
   }
}

void SessionStubAdapter::Invoke(Ovrel::MoRef* ref, Ovrel::ManagedMethod* method, std::vector<Ref<Ovrel::Any>>& args,
                                Ref<Ovrel::Any>& result, Ovrel::RequestContext* context) {
   ManagerWait waitsOnTheManager;
   int64_t generation = EnsureSession();
   // Rounds started before the call is sent; only an alive answer from a later round answers this
   // refusal.
   const uint64_t sentAfterRound = RoundsStarted();
   // args is passed by non-const reference, so a copy taken before the first call is what the
   // retry sends.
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
   if (!RecoverAfter(generation, sentAfterRound)) std::rethrow_exception(refused);
   // A single retry; any fault it raises goes to the caller.
   _inner->Invoke(ref, method, again, result, context);
}

void SessionStubAdapter::StartInvoke(Ovrel::MoRef* ref, Ovrel::ManagedMethod* method,
                                     const std::vector<Ref<Ovrel::Any>>& args, Ovrel::RequestContext* context,
                                     const Ovrel::InvokeCallback& callback,
                                     Ref<Kelvo::System::ScheduledItem>& item) {
   // These references and copies keep the adapter, object reference, context and arguments alive
   // until the pooled job runs; method is captured as a raw pointer.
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
