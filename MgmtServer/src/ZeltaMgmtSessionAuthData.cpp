/*
 * Keeps one login's user, locale, address, time, cookie, CSRF token and manager session key, and
 * on Close gives the cookie back to the access checker.
 */
#include "ZeltaMgmtSessionAuthData.h"

#include "Zun/Types.h"
#include "ZeltaMgmtAccessChecker.h"

ZeltaMgmtSessionAuthData::ZeltaMgmtSessionAuthData(const Zun::UserSession& record, const std::string& cookieId,
                                                   const std::string& csrfToken)
   : _userName(record.userName),
     _locale(record.locale),
     _clientAddress(record.ipAddress.IsSet() ? record.ipAddress.GetValue() : std::string()),
     _loginTime(record.loginTime),
     _cookieId(cookieId),
     _csrfToken(csrfToken),
     _managerSessionKey(record.key),
     _lastKeepAliveUs(Kelvo::System::GetMonotonicTime()) {}

ZeltaMgmtSessionAuthData::~ZeltaMgmtSessionAuthData() { Close(); }

void ZeltaMgmtSessionAuthData::Close() {
   // The exchange lets only the first Close, explicit or from the destructor, unregister; the
   // keep-alive job is still checked and cancelled on every call.
   if (!_closed.exchange(true, std::memory_order_acq_rel)) {
      // A cookie session leaves the manager session to the client that owns it.
      if (!_ownsManagerSession && !_cookieId.empty())
         ZeltaMgmtAccessChecker::GetInstance()->UnregisterZunSession(_cookieId);
   }
   if (Kelvo::Ref<Kelvo::System::ScheduledItem> job = _keepAliveJob.Exchange(nullptr)) job->Cancel();
}
