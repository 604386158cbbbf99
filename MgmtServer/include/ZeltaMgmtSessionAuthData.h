// The login data the access checker attaches to a daemon session that the
// manager authenticated: who the user is at the manager, and which manager
// session ("halvex_soap_session" cookie, session key) stands behind it.
//
// The cookie id and the CSRF token are secrets: the text form names neither.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Kelvo/Object.h"
#include "Kelvo/Session.h"
#include "Kelvo/System/ThreadPool.h"
#include "Kelvo/System/Time.h"

namespace Zun {
class UserSession;
}

class ZeltaMgmtSessionAuthData : public Kelvo::SessionAuthData, public Kelvo::ObjectImpl {
public:
   // A session bound to the manager session behind cookieId, as the manager
   // reported it (record); csrfToken came with the request that bound it.
   ZeltaMgmtSessionAuthData(const Zun::UserSession& record, const std::string& cookieId,
                            const std::string& csrfToken);

   // Once: unregisters the cookie from the access checker and cancels a
   // pending keep-alive.
   void Close() override;
   std::string GetUserName() const override { return _userName; }

   const std::string& GetLocale() const { return _locale; }
   const std::string& GetClientAddress() const { return _clientAddress; }
   const Kelvo::System::DateTime& GetLoginTime() const { return _loginTime; }
   const std::string& GetCookieId() const { return _cookieId; }
   const std::string& GetCsrfToken() const { return _csrfToken; }
   const std::string& GetManagerSessionKey() const { return _managerSessionKey; }
   bool OwnsManagerSession() const { return _ownsManagerSession; }
   bool IsClosed() const { return _closed.load(std::memory_order_acquire); }

   std::string ToString() const override { return "ZeltaMgmtSessionAuthData '" + _userName + "'"; }

protected:
   ~ZeltaMgmtSessionAuthData() override;

private:
   std::string _userName;
   std::string _locale;
   std::string _clientAddress;
   Kelvo::System::DateTime _loginTime{};
   std::string _cookieId;
   std::string _csrfToken;
   std::string _managerSessionKey;
   // The pending keep-alive; set and cleared by the keep-alive scheduling.
   Kelvo::AtomicRef<Kelvo::System::ScheduledItem> _keepAliveJob;
   std::atomic<int64_t> _lastKeepAliveUs{0};
   bool _ownsManagerSession = false;
   std::atomic<bool> _closed{false};
};
