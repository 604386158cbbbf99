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
// As the adapter server's validator it decides who calls and whether the
// call may run: anonymous methods, the daemon's own certificate (user
// "qrduser"), and manager sessions, whose users must hold the method's
// privileges (ZeltaMgmtPrivChecker) unless they are the manager's own.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "Kelvo/Http/UserAgent.h"
#include "Kelvo/Object.h"
#include "Kelvo/Service/Logger.h"
#include "Kelvo/Session.h"
#include "Kelvo/System/Lock.h"
#include "Ovrel/Activation.h"
#include "Ovrel/AdapterServer.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Soap/SoapStubAdapter.h"
#include "ZeltaMgmtSessionAuthData.h"

namespace Zun {
class SessionManager;
class UserSession;
}  // namespace Zun

class ZeltaMgmtAccessChecker : public Ovrel::ActivationValidator,
                               public ZeltaMgmtSessionOwner,
                               public Kelvo::System::RWLockableObjectImpl {
public:
   // The manager's session cookie.
   static constexpr const char kSessionCookie[] = "halvex_soap_session";
   static constexpr int64_t kManagerCallTimeoutUs = 60'000'000;
   // The request-context key of the user a call runs for, and the daemon's own user.
   static constexpr const char kRealUserKey[] = "realUser";
   static constexpr const char kDaemonUser[] = "zeltamgmtd";
   static constexpr const char kAnonymousPrivilege[] = "System.Anonymous";

   static Kelvo::Ref<ZeltaMgmtAccessChecker> GetInstance();
   // The application's logger (the framework's default one without an application).
   static Kelvo::Ref<Kelvo::Service::Logger> DefaultLogger();
   // The daemon session behind an activation's session; null when it has none.
   static Kelvo::Session* FrameworkSessionOf(Ovrel::Session* session);

   // False refuses the call after answering it with the refusal's fault.
   bool Validate(Ovrel::Activation* activation) override;

   // Logs session in as "qrduser" when its TLS peer presented the daemon's
   // own certificate.
   bool LoginByThumbprint(Kelvo::Session* session);
   // Logs the current call's session in at the manager with a user name and
   // password; the daemon owns (and ends) that manager session.
   bool LoginByCredentials(const std::string& userName, const std::string& password);
   // Ends a session that a manager login made.
   void Logout(Kelvo::Session* session);

   // The current call's login (GetCurrentActivation): cookie id ("" without),
   // user and locale ("en" for none), cookie id and CSRF token.
   std::string GetCurrentCookieId();
   bool GetCurrentUserAndLocale(std::string& user, std::string& locale);
   bool GetCurrentCookieAndCsrfToken(std::string& cookieId, std::string& csrfToken);

   // Swaps the kept thumbprint set with thumbprints (which gets the old set).
   void UpdateThumbprints(std::set<std::string>& thumbprints);
   std::set<std::string> GetThumbprints();

   // Session locales: a new locale object set to name, or the session's
   // locale object set to name.
   void AttachSessionLocale(Kelvo::Session* session, const std::string& name);
   void UpdateSessionLocale(Kelvo::Session* session, const std::string& name) override;
   // Whether new manager-backed sessions get a locale object (localisation on).
   static void SetLocaleUpdateEnabled(bool enabled);
   static bool IsLocaleUpdateEnabled();

   // The manager's session manager, once a login has fetched it; else null.
   Kelvo::Ref<Ovrel::MoRef> GetKeptSessionManagerRef();

   // Takes the CSRF header name from the framework's HTTP session parameters.
   void Init();
   // The header (and query parameter) that carries a request's CSRF token.
   std::string GetCsrfHeaderName() const;

   // Asks the manager for the session behind cookie (with csrfToken when not
   // empty). True with the manager's record when the cookie names a session
   // of a user; false when the manager could not be asked, is unreachable,
   // refuses or knows no such session. caller names the caller in log lines
   // (the current connection's peer when empty).
   bool LoginBySoapSessionCookie(const std::string& cookie, const std::string& csrfToken,
                                 Kelvo::Ref<Zun::UserSession>& record, const std::string& caller = std::string());
   // The same look-up, telling its outcomes apart.
   using CookieLogin = ZeltaCookieLogin;
   CookieLogin LoginByCookie(const std::string& cookie, const std::string& csrfToken,
                             Kelvo::Ref<Zun::UserSession>& record, const std::string& caller = std::string()) override;
   // Binds session to the manager session behind cookie and attaches its
   // login data; false when that cookie is bound already.
   bool RegisterZunSession(Kelvo::Session* session, const std::string& cookie, const std::string& csrfToken,
                           const Zun::UserSession& record);
   bool LookupZunSession(const std::string& cookie, Kelvo::Ref<Kelvo::Session>& session);
   void UnregisterZunSession(const std::string& cookie) override;
   // Ends the manager session with key (a login by credentials owns it) in
   // the daemon's own name; best effort, it expires at the manager anyway.
   void TerminateManagerSession(const std::string& key) override;
   Kelvo::Ref<Kelvo::Service::Logger> GetLoginLogger() override { return DefaultLogger(); }

   // The stub adapter of the local manager connection at path, whose calls
   // carry the cookies of cookies: SOAP over loopback HTTP to the server's
   // own port, the newest enabled version of the manager's API (internal
   // ones included), kManagerCallTimeoutUs per call.
   Kelvo::Ref<Ovrel::Soap::SoapStubAdapter> CreateLocalStubAdapter(const std::string& path,
                                                                   const Kelvo::Ref<Kelvo::Http::CookieStore>& cookies);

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
   // An agent on the checker's kept connections to the manager's API, with
   // cookies of its own: logins and look-ups reuse those connections.
   Kelvo::Ref<Kelvo::Http::UserAgent> GetLocalUserAgent(const Kelvo::Ref<Kelvo::Http::CookieStore>& cookies);
   Kelvo::Ref<Ovrel::MoRef> GetSessionManagerRef(Ovrel::Soap::SoapStubAdapter* adapter);

   // Sends fault through the activation's response; returns false.
   static bool Refuse(Ovrel::Activation* activation, Ovrel::MethodFault* fault);
   bool RefuseNotAuthenticated(Ovrel::Activation* activation);

   Kelvo::Ref<Kelvo::Service::Logger> _logger;
   std::set<std::string> _thumbprints;
   mutable std::mutex _csrfMutex;
   std::string _csrfHeaderName;

   // Guards the session map; lookups share it.
   Kelvo::Ref<Kelvo::System::RWLock> _sessionMapLock;
   std::map<std::string, Kelvo::Ref<Kelvo::Session>> _sessionMap;

   // Made on first use and kept: the connections to the manager's API on
   // the loopback host and the manager's session-manager reference.
   std::mutex _localMutex;
   Kelvo::Ref<Kelvo::Http::UserAgent> _localAgent;
   Kelvo::Ref<Ovrel::MoRef> _sessionManagerRef;
};
