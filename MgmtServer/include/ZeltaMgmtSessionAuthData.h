// The login data the access checker attaches to a daemon session: who the
// user is at the manager, and which manager session ("halvex_soap_session"
// cookie, session key) stands behind it. Three kinds of login make it: by
// the manager's session cookie, by user name and password (the daemon then
// owns the manager session and ends it on close), and by the daemon's own
// certificate (no manager session).
//
// The cookie id and the CSRF token are secrets: the text form names neither.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "Kelvo/Object.h"
#include "Kelvo/Service/Logger.h"
#include "Kelvo/Session.h"
#include "Kelvo/System/ThreadPool.h"
#include "Kelvo/System/Time.h"

namespace Zun {
class UserSession;
}

// What a login asks of the owner of the daemon's sessions (the access
// checker): the manager's view of a session, the session map, and ending a
// manager session. The owner outlives every login it makes.
// What asking the manager for the session behind a cookie came to: a
// session of a user; a refusal (the manager answered that cookie and token
// name none); a failure of the manager (unreachable, a fault, no answer in
// time); or not asked at all, for want of the daemon's own descriptors or
// manager connections (the daemon's shortage: try again later).
enum class ZeltaCookieLogin { kAccepted, kRefused, kFailed, kNotSent };

class ZeltaMgmtSessionOwner {
public:
   // Asks the manager for the session behind cookie. caller names the asker
   // in log lines.
   virtual ZeltaCookieLogin LoginByCookie(const std::string& cookie, const std::string& csrfToken,
                                          Kelvo::Ref<Zun::UserSession>& record, const std::string& caller) = 0;
   virtual void UpdateSessionLocale(Kelvo::Session* session, const std::string& name) = 0;
   virtual void UnregisterZunSession(const std::string& cookie) = 0;
   // Ends the manager session with key as the daemon's own user; best effort.
   virtual void TerminateManagerSession(const std::string& key) = 0;
   // The logger of login and keep-alive lines.
   virtual Kelvo::Ref<Kelvo::Service::Logger> GetLoginLogger() = 0;

protected:
   ~ZeltaMgmtSessionOwner() = default;
};

class ZeltaMgmtSessionAuthData : public Kelvo::SessionAuthData, public Kelvo::ObjectImpl {
public:
   enum class LoginKind { kManagerCookie, kCredentials, kThumbprint };

   // The longest idle time-out a keep-alive is timed from, and the shortest wait.
   static constexpr int64_t kKeepAliveCapUs = 1'200'000'000;
   static constexpr int64_t kKeepAliveFloorUs = 30'000'000;
   // The user name of a login by the daemon's own certificate.
   static constexpr const char kThumbprintUser[] = "qrduser";

   // A session bound to the manager session behind cookieId, as the manager
   // reported it (record); csrfToken came with the request that bound it.
   ZeltaMgmtSessionAuthData(ZeltaMgmtSessionOwner& owner, const Zun::UserSession& record, const std::string& cookieId,
                            const std::string& csrfToken);
   // A login by user name and password from clientAddress; the daemon owns
   // the manager session.
   static Kelvo::Ref<ZeltaMgmtSessionAuthData> ForCredentials(ZeltaMgmtSessionOwner& owner,
                                                              const Zun::UserSession& record,
                                                              const std::string& cookieId,
                                                              const std::string& clientAddress);
   // A login by the daemon's own certificate from clientAddress.
   static Kelvo::Ref<ZeltaMgmtSessionAuthData> ForThumbprint(ZeltaMgmtSessionOwner& owner,
                                                             const std::string& clientAddress);

   // When a session idle for idleTimeoutUs, last refreshed at lastUs, is
   // refreshed next, seen from nowUs: half the (capped) time-out after the
   // last refresh, but not sooner than the floor.
   static int64_t KeepAliveDelayUs(int64_t idleTimeoutUs, int64_t nowUs, int64_t lastUs);

   // Schedules the next refresh of the manager session on the thread pool,
   // unless one is pending, the login has no manager cookie or is closed.
   void ScheduleKeepAliveTimer(Kelvo::Session* session);

   // Once: ends an owned manager session, or unregisters the cookie from the
   // owner; cancels a pending keep-alive.
   void Close() override;
   std::string GetUserName() const override { return _userName; }

   LoginKind GetLoginKind() const { return _kind; }
   std::string GetLocale() const;
   void SetLocale(const std::string& locale);
   const std::string& GetClientAddress() const { return _clientAddress; }
   const Kelvo::System::DateTime& GetLoginTime() const { return _loginTime; }
   const std::string& GetCookieId() const { return _cookieId; }
   const std::string& GetCsrfToken() const { return _csrfToken; }
   const std::string& GetManagerSessionKey() const { return _managerSessionKey; }
   bool OwnsManagerSession() const { return _kind == LoginKind::kCredentials; }
   bool IsClosed() const { return _closed.load(std::memory_order_acquire); }
   bool HasKeepAliveJob() const { return static_cast<bool>(_keepAliveJob.Load()); }
   int64_t GetLastKeepAliveUs() const { return _lastKeepAliveUs.load(std::memory_order_acquire); }

   std::string ToString() const override { return "ZeltaMgmtSessionAuthData '" + _userName + "'"; }

protected:
   ~ZeltaMgmtSessionAuthData() override;

private:
   struct Fields;
   explicit ZeltaMgmtSessionAuthData(const Fields& fields);

   // The keep-alive job's body.
   static void KeepAlive(const Kelvo::Ref<Kelvo::Session>& session);
   ZeltaMgmtSessionOwner& _owner;
   LoginKind _kind;
   std::string _userName;
   mutable std::mutex _localeMutex;
   std::string _locale;
   std::string _clientAddress;
   Kelvo::System::DateTime _loginTime{};
   std::string _cookieId;
   std::string _csrfToken;
   std::string _managerSessionKey;
   // The pending keep-alive; set and cleared by the keep-alive scheduling.
   Kelvo::AtomicRef<Kelvo::System::ScheduledItem> _keepAliveJob;
   std::atomic<int64_t> _lastKeepAliveUs{0};
   std::atomic<bool> _closed{false};
};
