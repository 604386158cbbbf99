/*
 * Holds one login's data: its kind, user, locale, client address, login time, cookie, CSRF token
 * and manager session key, built by one of three constructors, one per kind. For cookie logins, a
 * single keep-alive job at a time is scheduled on the thread pool. The job logs in again by
 * cookie, syncs the locale, clears its own slot so the session's next call can schedule another,
 * and removes the session when the login is refused or fails. Close runs its cleanup once, guarded
 * by an atomic flag: it ends the manager session or unregisters the cookie, then cancels any
 * pending job. The destructor calls Close.
 */
#include "ZeltaMgmtSessionAuthData.h"

#include <algorithm>

#include "Kelvo/Service/SessionManager.h"
#include "Kelvo/System/ThreadPool.h"
#include "Tracen/Tracen.h"
#include "Zun/Types.h"

using Kelvo::Ref;

// An aggregate so that every constructor delegates to the single one below.
struct ZeltaMgmtSessionAuthData::Fields {
   ZeltaMgmtSessionOwner& owner;
   LoginKind kind;
   std::string userName, locale, clientAddress;
   Kelvo::System::DateTime loginTime;
   std::string cookieId, csrfToken, managerSessionKey;
};

// The keep-alive clock starts at construction, so the first delay counts from login.
ZeltaMgmtSessionAuthData::ZeltaMgmtSessionAuthData(const Fields& f)
   : _owner(f.owner),
     _kind(f.kind),
     _userName(f.userName),
     _locale(f.locale),
     _clientAddress(f.clientAddress),
     _loginTime(f.loginTime),
     _cookieId(f.cookieId),
     _csrfToken(f.csrfToken),
     _managerSessionKey(f.managerSessionKey),
     _lastKeepAliveUs(Kelvo::System::GetMonotonicTime()) {}

// A cookie login from a manager user-session record. A record without an IP address gives an empty
// client address.
ZeltaMgmtSessionAuthData::ZeltaMgmtSessionAuthData(ZeltaMgmtSessionOwner& owner, const Zun::UserSession& record,
                                                   const std::string& cookieId, const std::string& csrfToken)
   : ZeltaMgmtSessionAuthData(Fields{owner, LoginKind::kManagerCookie, record.userName, record.locale,
                                     record.ipAddress.IsSet() ? record.ipAddress.GetValue() : std::string(),
                                     record.loginTime, cookieId, csrfToken, record.key}) {}

// A credentials login carries no locale and no CSRF token.
Ref<ZeltaMgmtSessionAuthData> ZeltaMgmtSessionAuthData::ForCredentials(ZeltaMgmtSessionOwner& owner,
                                                                     const Zun::UserSession& record,
                                                                     const std::string& cookieId,
                                                                     const std::string& clientAddress) {
   return Ref<ZeltaMgmtSessionAuthData>(new ZeltaMgmtSessionAuthData(
      Fields{owner, LoginKind::kCredentials, record.userName, std::string(), clientAddress, record.loginTime, cookieId,
             std::string(), record.key}));
}

// A thumbprint login has no cookie, so ScheduleKeepAliveTimer always returns at once. It has no
// manager session key, and its login time is the current local time.
Ref<ZeltaMgmtSessionAuthData> ZeltaMgmtSessionAuthData::ForThumbprint(ZeltaMgmtSessionOwner& owner,
                                                                    const std::string& clientAddress) {
   return Ref<ZeltaMgmtSessionAuthData>(
      new ZeltaMgmtSessionAuthData(Fields{owner, LoginKind::kThumbprint, kThumbprintUser, std::string(), clientAddress,
                                          Kelvo::System::GetLocalDateTime(), std::string(), std::string(),
                                          std::string()}));
}

// Close is idempotent, so an earlier explicit Close makes this one harmless.
ZeltaMgmtSessionAuthData::~ZeltaMgmtSessionAuthData() { Close(); }

std::string ZeltaMgmtSessionAuthData::GetLocale() const {
   std::lock_guard<std::mutex> guard(_localeMutex);
   return _locale;
}

void ZeltaMgmtSessionAuthData::SetLocale(const std::string& locale) {
   std::lock_guard<std::mutex> guard(_localeMutex);
   _locale = locale;
}

// Half the idle timeout, clamped to zero and capped, minus the time since the last keep-alive, but
// never below the floor. For example, a 600 s timeout under the cap with 100 s elapsed gives 200 s
// unless the floor is larger. With 400 s elapsed, the result is the floor.
int64_t ZeltaMgmtSessionAuthData::KeepAliveDelayUs(int64_t idleTimeoutUs, int64_t nowUs, int64_t lastUs) {
   int64_t timeout = std::min(std::max<int64_t>(idleTimeoutUs, 0), kKeepAliveCapUs);
   int64_t elapsed = std::max<int64_t>(nowUs - lastUs, 0);
   return std::max(timeout / 2 - elapsed, kKeepAliveFloorUs);
}

void ZeltaMgmtSessionAuthData::ScheduleKeepAliveTimer(Kelvo::Session* session) {
   // No cookie, a pending job, a closed login or a null session each means nothing is scheduled.
   if (_cookieId.empty() || HasKeepAliveJob() || IsClosed() || !session) return;
   int64_t delay = KeepAliveDelayUs(session->GetIdleTimeoutUs(), Kelvo::System::GetMonotonicTime(),
                                    GetLastKeepAliveUs());
   // The captured reference keeps the session alive until the job has run.
   Ref<Kelvo::Session> held(session);
   Ref<Kelvo::System::ScheduledItem> item;
   {
      // The job is scheduled with no current span, so it does not inherit the calling request's
      // trace.
      Tracen::SpanOnStack noSpan(nullptr);
      item = Kelvo::System::GetThreadPool().Schedule([held] { KeepAlive(held); }, delay);
   }
   // The compare-exchange from null lets only one job occupy the slot. A job that loses the race,
   // or arrives after Close, is cancelled below.
   if (!IsClosed() && _keepAliveJob.CompareExchange(nullptr, item)) {
      // Close may have run between the test and the store: it then found no job to cancel.
      if (!IsClosed()) {
         Kelvo::Service::Log(_owner.GetLoginLogger(), Kelvo::Service::kLogVerbose,
                             "Scheduled keep-alive job for session '%1'.", session->GetId());
         return;
      }
      // Takes the item back out only if it is still this one, then cancels it.
      _keepAliveJob.CompareExchange(item.get(), nullptr);
   }
   item->Cancel();
}

void ZeltaMgmtSessionAuthData::KeepAlive(const Ref<Kelvo::Session>& session) {
   // Re-reads the login data from the session, which may have been replaced or closed since
   // scheduling.
   Ref<ZeltaMgmtSessionAuthData> data = Kelvo::DynamicCast<ZeltaMgmtSessionAuthData>(session->GetAuthData());
   if (!data || data->IsClosed()) return;
   ZeltaMgmtSessionOwner& owner = data->_owner;
   Ref<Zun::UserSession> record;
   ZeltaCookieLogin login;
   {
      // a pool worker waiting on the manager is not one other calls need
      Kelvo::System::BlockingWait waitsOnTheManager;
      login = owner.LoginByCookie(data->_cookieId, data->_csrfToken, record,
                                  "the keep-alive of session '" + session->GetId() + "'");
   }
   data->_lastKeepAliveUs.store(Kelvo::System::GetMonotonicTime(), std::memory_order_release);
   // The slot is cleared whatever the outcome, so the session's next call can schedule the next
   // keep-alive.
   data->_keepAliveJob.Store(nullptr);
   // A locale changed on the manager is copied both here and to the owner's view of the session.
   if (record && record->locale != data->GetLocale()) {
      data->SetLocale(record->locale);
      owner.UpdateSessionLocale(session.get(), record->locale);
   }
   switch (login) {
      case ZeltaCookieLogin::kAccepted:
         Kelvo::Service::Log(owner.GetLoginLogger(), Kelvo::Service::kLogVerbose, "Session '%1' is alive.",
                             session->GetId());
         break;
      case ZeltaCookieLogin::kNotSent:
         // the daemon's own shortage: the session's next call schedules another
         Kelvo::Service::Log(owner.GetLoginLogger(), Kelvo::Service::kLogVerbose,
                             "The keep-alive of session '%1' was not sent; the session's next call tries again.",
                             session->GetId());
         break;
      case ZeltaCookieLogin::kRefused:
      case ZeltaCookieLogin::kFailed:
         Kelvo::Service::GetSessionManager().RemoveSession(session->GetId());
         break;
   }
}

void ZeltaMgmtSessionAuthData::Close() {
   if (!_closed.exchange(true, std::memory_order_acq_rel)) {
      // The flag makes termination or unregistration happen only on the first call.
      if (OwnsManagerSession()) {
         _owner.TerminateManagerSession(_managerSessionKey);
      } else if (!_cookieId.empty()) {
         _owner.UnregisterZunSession(_cookieId);
      }
   }
   // Runs on every call. The exchange means only one caller ever cancels a given job.
   if (Ref<Kelvo::System::ScheduledItem> job = _keepAliveJob.Exchange(nullptr)) job->Cancel();
}
