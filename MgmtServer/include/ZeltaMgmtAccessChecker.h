// The process-wide access checker: it owns the daemon sessions that stand
// for manager sessions. It logs callers in at the manager's API on the
// loopback host (by the manager's SOAP session cookie), attaches their login
// data (ZeltaMgmtSessionAuthData) to daemon sessions and keeps the map from
// manager cookie values to those sessions.
//
// The manager's API is reached at http://127.0.0.1:<server HTTP port>/sdk,
// with "?<CSRF header name>=<URL-encoded token>" when a CSRF token is given;
// every call waits at most 60 s. Cookie values and CSRF tokens are secrets:
// no log line carries them.
//
// The validator side (validating calls, the logins by certificate and by
// credentials, logout, keep-alive) builds on the session part here.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "Kelvo/Http/UserAgent.h"
#include "Kelvo/Object.h"
#include "Kelvo/Service/Logger.h"
#include "Kelvo/Session.h"
#include "Kelvo/System/Lock.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Soap/SoapStubAdapter.h"

namespace Zun {
class SessionManager;
class UserSession;
}  // namespace Zun

class ZeltaMgmtAccessChecker : public Kelvo::System::RWLockableObjectImpl {
public:
   // The manager's session cookie.
   static constexpr const char kSessionCookie[] = "halvex_soap_session";
   static constexpr int64_t kManagerCallTimeoutUs = 60'000'000;

   static Kelvo::Ref<ZeltaMgmtAccessChecker> GetInstance();

   // Takes the CSRF header name from the framework's HTTP session parameters.
   void Init();
   // The header (and query parameter) that carries a request's CSRF token.
   std::string GetCsrfHeaderName() const;

   // Asks the manager for the session behind cookie (with csrfToken when not
   // empty). True with the manager's record when the cookie names a session
   // of a user; false when the manager is unreachable, refuses or knows no
   // such session. caller names the caller in log lines (the current
   // connection's peer when empty).
   bool LoginBySoapSessionCookie(const std::string& cookie, const std::string& csrfToken,
                                 Kelvo::Ref<Zun::UserSession>& record, const std::string& caller = std::string());
   // Binds session to the manager session behind cookie and attaches its
   // login data; false when that cookie is bound already.
   bool RegisterZunSession(Kelvo::Session* session, const std::string& cookie, const std::string& csrfToken,
                           const Zun::UserSession& record);
   bool LookupZunSession(const std::string& cookie, Kelvo::Ref<Kelvo::Session>& session);
   void UnregisterZunSession(const std::string& cookie);

   // The session's peer address (of the current connection), or the loopback address.
   static std::string GetPeerAddress(Kelvo::Session* session);

   std::string ToString() const override { return "ZeltaMgmtAccessChecker"; }

private:
   ZeltaMgmtAccessChecker();
   ~ZeltaMgmtAccessChecker() override;

   // A session-manager stub on the manager's API at path, whose calls carry
   // the cookies of cookies.
   Kelvo::Ref<Zun::SessionManager> CreateLocalSessionManager(const std::string& path,
                                                             const Kelvo::Ref<Kelvo::Http::CookieStore>& cookies);
   Kelvo::Ref<Kelvo::Http::ConnectionSpec> GetLocalConnectionSpec();
   Kelvo::Ref<Ovrel::MoRef> GetSessionManagerRef(Ovrel::Soap::SoapStubAdapter* adapter);

   Kelvo::Ref<Kelvo::Service::Logger> _logger;
   mutable std::mutex _csrfMutex;
   std::string _csrfHeaderName;

   // Guards the session map; lookups share it.
   Kelvo::Ref<Kelvo::System::RWLock> _sessionMapLock;
   std::map<std::string, Kelvo::Ref<Kelvo::Session>> _sessionMap;

   // Made on first use and kept: the loopback connection and the manager's
   // session-manager reference.
   std::mutex _localMutex;
   Kelvo::Ref<Kelvo::Http::ConnectionSpec> _localSpec;
   Kelvo::Ref<Ovrel::MoRef> _sessionManagerRef;
};
