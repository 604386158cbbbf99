// The stub adapter of the daemon's own manager connection: every call goes
// out in a manager session of the daemon's own.
//
// The first call logs in (the login function the connection gives; see
// LocalCredentials.h for where the credentials come from). A call that fails
// with NotAuthenticated while failure recovery is on asks the manager whether
// the connection's session is still alive (GetCurrentSession); when it is not,
// the adapter logs in again, once, and repeats the call once. Concurrent
// failures share one new login: one asks and logs in while the others wait,
// then each repeats its call once in the new session. DisableFailureRecovery (the server's Stop)
// switches that recovery off for the rest of the process: the fault then
// reaches the caller.
//
// Without credentials (the login function answers false) calls go out
// without a session, as an anonymous client's would; the manager refuses
// those that need one, and a NotAuthenticated fault asks for the
// credentials again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "Kelvo/Object.h"
#include "Ovrel/Stub.h"

namespace PyCppOvrel {

class SessionStubAdapter : public Ovrel::StubAdapter, public Kelvo::ObjectImpl {
public:
   // Logs in through the inner adapter: true when logged in, false when
   // there are no credentials; throws what the login throws.
   using LoginFn = std::function<bool()>;
   // True while the manager still knows the connection's session.
   using SessionAliveFn = std::function<bool()>;

   SessionStubAdapter(Kelvo::Ref<Ovrel::StubAdapter> inner, LoginFn login, SessionAliveFn alive);

   static void DisableFailureRecovery();
   static bool IsFailureRecoveryEnabled();

   // The next call logs in first (the session was given up).
   void ForgetSession();
   // Logins made so far.
   int64_t GetLoginCount() const { return _logins.load(); }
   const Kelvo::Ref<Ovrel::StubAdapter>& GetInner() const { return _inner; }

   void Invoke(Ovrel::MoRef* ref, Ovrel::ManagedMethod* method, std::vector<Kelvo::Ref<Ovrel::Any>>& args,
               Kelvo::Ref<Ovrel::Any>& result, Ovrel::RequestContext* context) override;
   void StartInvoke(Ovrel::MoRef* ref, Ovrel::ManagedMethod* method, const std::vector<Kelvo::Ref<Ovrel::Any>>& args,
                    Ovrel::RequestContext* context, const Ovrel::InvokeCallback& callback,
                    Kelvo::Ref<Kelvo::System::ScheduledItem>& item) override;
   std::string ToString() const override { return "session stub adapter over " + _inner->ToString(); }

private:
   // Logs in unless a login newer than seenGeneration happened meanwhile.
   void LoginAfter(int64_t seenGeneration);
   // After a NotAuthenticated refusal of a call made in seenGeneration: true
   // when the call is to be made again (a login newer than it, or a new one
   // because the session is no longer alive); false when the session is
   // alive or no credentials were found. One at a time, so calls refused at
   // once wait for one login.
   bool RecoverAfter(int64_t seenGeneration);
   int64_t EnsureSession();
   bool IsSessionAlive();

   Kelvo::Ref<Ovrel::StubAdapter> _inner;
   LoginFn _login;
   SessionAliveFn _alive;
   std::mutex _loginMutex;
   std::atomic<int64_t> _generation{0};  // 0: no session yet
   std::atomic<bool> _anonymous{false};  // the last login found no credentials
   std::atomic<int64_t> _logins{0};
};

}  // namespace PyCppOvrel
