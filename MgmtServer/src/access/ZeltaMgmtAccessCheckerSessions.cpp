// The access checker's logins by credentials, logout and the end of the
// manager sessions they own, the current call's login, thumbprints and
// session locales.
#include <atomic>

#include "Kelvo/Exception.h"
#include "Kelvo/Http/Types.h"
#include "Kelvo/Service/App.h"
#include "Kelvo/Service/SessionManager.h"
#include "Ovrel/Array.h"
#include "Ovrel/Locale.h"
#include "Ovrel/Primitive.h"
#include "PyCppOvrel/SoapConnection.h"
#include "SessionKeyTag.h"
#include "ZeltaMgmtAccessChecker.h"
#include "ZeltaMgmtSessionAuthData.h"
#include "Zun/Types.h"

using Kelvo::Ref;
using Kelvo::Service::kLogInfo;
using Kelvo::Service::kLogWarning;
using Kelvo::Service::Log;

namespace {

constexpr const char kSdkPath[] = "/sdk";
constexpr const char kDefaultLocale[] = "en";
// Off until SetLocaleUpdateEnabled turns it on; both login paths read it before attaching a
// locale.
std::atomic<bool> gLocaleUpdateEnabled{false};

// The login data of the current call's session, or null.
Ref<ZeltaMgmtSessionAuthData> CurrentLoginData() {
   Ovrel::Activation* activation = Ovrel::GetCurrentActivation();
   if (!activation) return nullptr;
   Kelvo::Session* session = ZeltaMgmtAccessChecker::FrameworkSessionOf(activation->GetSession());
   if (!session) return nullptr;
   // Null also when the session's auth data is some other kind than this checker's login data.
   return Kelvo::DynamicCast<ZeltaMgmtSessionAuthData>(session->GetAuthData());
}

}  // namespace

// The application's logger when an application exists and has one, otherwise the static default
// logger.
Ref<Kelvo::Service::Logger> ZeltaMgmtAccessChecker::DefaultLogger() {
   Kelvo::Service::App* app = Kelvo::Service::GetApp();
   if (app) {
      if (Ref<Kelvo::Service::Logger> logger = app->GetLogger()) return logger;
   }
   return Kelvo::Service::Logger::sDefaultLogger;
}

bool ZeltaMgmtAccessChecker::LoginByCredentials(const std::string& userName, const std::string& password) {
   // Needs a non-empty user name and a current call bound to a framework session; otherwise false
   // without contacting the manager.
   if (userName.empty()) return false;
   Ovrel::Activation* activation = Ovrel::GetCurrentActivation();
   Kelvo::Session* session = activation ? FrameworkSessionOf(activation->GetSession()) : nullptr;
   if (!session) return false;
   const std::string address = GetPeerAddress(session);

   Ref<Kelvo::Http::CookieStore> cookies;
   Ref<Zun::UserSession> record;
   try {
      // A fresh cookie store per login catches the session cookie the manager sets in its answer.
      cookies = Kelvo::Http::CreateCookieStore();
      CreateLocalSessionManager(kSdkPath, cookies)->Login(userName, password, Kelvo::Optional<std::string>(), record);
   } catch (const std::exception& e) {
      Log(_logger, kLogWarning, "User %1@%2 was rejected: %3", userName, address, e);
      return false;
   }
   if (!record) return false;
   Ref<Kelvo::Http::Cookie> cookie;
   if (!cookies->Get(kSessionCookie, cookie) || !cookie || cookie->GetValue().empty()) {
      // Without the manager's cookie the login cannot be told from one by certificate.
      Log(_logger, kLogWarning, "User %1@%2 was rejected: %3", userName, address,
          "the manager's answer carries no session cookie");
      return false;
   }
   // The login data is made from the record, the manager's cookie value and the peer address.
   session->SetAuthData(ZeltaMgmtSessionAuthData::ForCredentials(*this, *record, cookie->GetValue(), address));
   if (IsLocaleUpdateEnabled()) AttachSessionLocale(session, record->locale);
   Log(_logger, kLogInfo, "User %1@%2 logged in as %3. %4 (%5)", record->userName, address, session->GetUserName(),
       session->GetId(), SessionKeyTag(record->key));
   return true;
}

void ZeltaMgmtAccessChecker::Logout(Kelvo::Session* session) {
   if (!session) return;
   // Only sessions carrying this checker's login data are removed; others are left alone.
   Ref<ZeltaMgmtSessionAuthData> data = Kelvo::DynamicCast<ZeltaMgmtSessionAuthData>(session->GetAuthData());
   if (!data) return;
   // Removed by id from the framework's session manager; data keeps the user and address alive for
   // the log line.
   Kelvo::Service::GetSessionManager().RemoveSession(session->GetId());
   Log(_logger, kLogInfo, "User %1@%2 logged out, login time: %3. %4", data->GetUserName(), data->GetClientAddress(),
       data->GetLoginTime().ToShortString(), session->GetId());
}

void ZeltaMgmtAccessChecker::TerminateManagerSession(const std::string& key) {
   try {
      Ref<Ovrel::MoRef> managerRef = GetKeptSessionManagerRef();
      // Uses only the cached reference, so nothing is sent until some login has looked it up; an
      // empty key does nothing.
      if (!managerRef || key.empty()) return;
      Ref<PyCppOvrel::SoapConnection> connection =
         PyCppOvrel::SoapConnection::GetLocalZunServiceConnection(Zun::ostraNamespaceId);
      Ref<Ovrel::RequestContext> context(new Ovrel::RequestContext());
      Ref<Ovrel::Primitive<std::string>> daemonUser(new Ovrel::Primitive<std::string>(kDaemonUser));
      // The request is marked as made by the daemon user through the real-user key.
      context->Set(kRealUserKey, daemonUser.get());
      Ref<Zun::SessionManagerStub> manager(
         new Zun::SessionManagerStub(managerRef.get(), connection->GetStubAdapter().get(), context.get()));
      Ref<Ovrel::Array<std::string>> keys(new Ovrel::Array<std::string>());
      keys->Append(key);
      manager->TerminateSessions(keys.get());
   } catch (const std::exception&) {
      // Best effort: the session expires at the manager.
   }
}

std::string ZeltaMgmtAccessChecker::GetCurrentCookieId() {
   Ref<ZeltaMgmtSessionAuthData> data = CurrentLoginData();
   // Empty when the current call has no login data.
   return data ? data->GetCookieId() : std::string();
}

bool ZeltaMgmtAccessChecker::GetCurrentUserAndLocale(std::string& user, std::string& locale) {
   Ref<ZeltaMgmtSessionAuthData> data = CurrentLoginData();
   // False, with both outputs untouched, when the current call has no login data; an empty locale
   // reports as "en".
   if (!data) return false;
   user = data->GetUserName();
   locale = data->GetLocale();
   if (locale.empty()) locale = kDefaultLocale;
   return true;
}

bool ZeltaMgmtAccessChecker::GetCurrentCookieAndCsrfToken(std::string& cookieId, std::string& csrfToken) {
   Ref<ZeltaMgmtSessionAuthData> data = CurrentLoginData();
   // Outputs are left untouched when there is no login data.
   if (!data) return false;
   cookieId = data->GetCookieId();
   csrfToken = data->GetCsrfToken();
   return true;
}

void ZeltaMgmtAccessChecker::UpdateThumbprints(std::set<std::string>& thumbprints) {
   Lock();
   // A swap, not a copy: the caller's set comes back holding the previous thumbprints.
   _thumbprints.swap(thumbprints);
   Unlock();
}

std::set<std::string> ZeltaMgmtAccessChecker::GetThumbprints() {
   LockShared();
   // A copy is taken under the shared lock so the caller reads it without holding any lock.
   std::set<std::string> copy = _thumbprints;
   Unlock();
   return copy;
}

void ZeltaMgmtAccessChecker::AttachSessionLocale(Kelvo::Session* session, const std::string& name) {
   if (!session) return;
   // Replaces whatever locale the session had with a new one before naming it.
   session->SetLocale(Ovrel::CreateLocale());
   UpdateSessionLocale(session, name);
}

void ZeltaMgmtAccessChecker::UpdateSessionLocale(Kelvo::Session* session, const std::string& name) {
   if (!session) return;
   try {
      // Only a locale of the Ovrel kind is updated; a failure is logged, never thrown to the
      // caller.
      if (Ref<Ovrel::Locale> locale = Kelvo::DynamicCast<Ovrel::Locale>(session->GetLocale()))
         locale->SetLocale(name);
   } catch (const std::exception& e) {
      Log(DefaultLogger(), kLogWarning, "[Locale] Failed to update locale '%1' for session '%2': %3", name,
          session->GetId(), e);
   }
}

// An atomic flag, so it can be switched while logins run on other threads.
void ZeltaMgmtAccessChecker::SetLocaleUpdateEnabled(bool enabled) { gLocaleUpdateEnabled = enabled; }
bool ZeltaMgmtAccessChecker::IsLocaleUpdateEnabled() { return gLocaleUpdateEnabled; }
