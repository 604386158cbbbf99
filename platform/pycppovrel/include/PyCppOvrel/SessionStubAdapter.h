// The stub adapter of the daemon's own manager connection: every call goes
// out in a manager session of the daemon's own.
//
// The first call logs in (the login function the connection gives; see
// LocalCredentials.h for where the credentials come from). A call that fails
// with NotAuthenticated while failure recovery is on asks the manager whether
// the connection's session is still alive (GetCurrentSession); when it is not,
// the adapter logs in again, once, and repeats the call once. One question
// or login is under way at a time: a refusal that arrives while one runs
// waits for it and takes its answer (a session found alive answers the
// refusals of calls that went out before that question was asked; a later
// call's refusal asks once more; after a new login each repeats its call
// once in the new session), so concurrent failures cost a question or two
// and at most one login. A question that could not be sent (the daemon's own
// shortage: Kelvo::Http::HttpNotSentException) answers nothing: the refused
// call gets that exception and the session is not given up. A call's wait on the manager, and on a question or
// login under way, is a ManagerWait (PyCppOvrel/ManagerWait.h): within an
// adapter server call it holds no place of the call's queue, and past the
// bound on such waits the call is refused at once. DisableFailureRecovery
// (the server's Stop) switches that recovery off for the rest of the
// process: the fault then reaches the caller.
//
// Without credentials (the login function answers false) calls go out
// without a session, as an anonymous client's would; the manager refuses
// those that need one, and a NotAuthenticated fault asks for the
// credentials again.
#pragma once

#include <atomic>
#include <condition_variable>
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
   // After a NotAuthenticated refusal of a call made in seenGeneration, when
   // sentAfterRound questions and logins had started: true when the call is
   // to be made again (a login newer than it, or a new one because the
   // session is no longer alive); false when the session is alive (a
   // question asked after the call went out found it so) or no credentials
   // were found. Throws HttpNotSentException when the question was not sent.
   bool RecoverAfter(int64_t seenGeneration, uint64_t sentAfterRound);
   uint64_t RoundsStarted();
   // With _mutex held: a question or login starts; its number.
   uint64_t StartRoundLocked();
   int64_t EnsureSession();
   bool IsSessionAlive();
   // With _mutex held: waits until no question or login is under way.
   void AwaitIdle(std::unique_lock<std::mutex>& lock);
   // Ends the question or login under way: found alive (the session is
   // fine), or a login ran (loggedIn; generation is the one it started in).
   void EndRound(bool foundAlive);
   // Logs in as the round under way; true when logged in; throws what the login throws.
   bool LogInAsRound(int64_t now, int64_t seenGeneration);

   Kelvo::Ref<Ovrel::StubAdapter> _inner;
   LoginFn _login;
   SessionAliveFn _alive;
   std::mutex _mutex;
   std::condition_variable _roundEnded;
   bool _busy = false;              // a question or login under way; guarded by _mutex
   uint64_t _rounds = 0;            // questions and logins ended; guarded by _mutex
   uint64_t _roundsStarted = 0;     // guarded by _mutex
   uint64_t _lastAliveRound = 0;    // the number of the last round that found it alive; guarded by _mutex
   std::atomic<int64_t> _generation{0};  // 0: no session yet
   std::atomic<bool> _anonymous{false};  // the last login found no credentials
   std::atomic<int64_t> _logins{0};
};

}  // namespace PyCppOvrel
