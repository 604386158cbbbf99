/*
 * Authenticates framework HTTP sessions against the local manager service, reached by SOAP over a
 * loopback connection to this server's own HTTP port. LoginByCookie hands a client's session
 * cookie, and its CSRF token if any, to the manager and returns the user session it names.
 * RegisterZunSession then maps the cookie to the framework session under a reader-writer lock and
 * attaches the login data that unregisters it again on Close. The loopback user agent and the
 * session manager reference are made on first use and cached under one mutex; the CSRF header name
 * is kept under another.
 */
#include "ZeltaMgmtAccessChecker.h"

#include <atomic>

#include "Kelvo/Exception.h"
#include "Kelvo/Http/Binding.h"
#include "Kelvo/Http/Session.h"
#include "Kelvo/Http/Types.h"
#include "Kelvo/System/ThreadPool.h"
#include "Ovrel/OstraService.h"
#include "Ovrel/ServiceUserAgent.h"
#include "Ovrel/VersionMap.h"
#include "PyCppOvrel/ManagerWait.h"
#include "SessionKeyTag.h"
#include "ZeltaMgmtServer.h"
#include "ZeltaMgmtSessionAuthData.h"
#include "Zun/Types.h"

using Kelvo::Ref;
using Kelvo::Service::kLogInfo;
using Kelvo::Service::kLogWarning;
using Kelvo::Service::Log;

namespace {

constexpr const char kLoopbackAddress[] = "127.0.0.1";
constexpr const char kSdkPath[] = "/sdk";
constexpr const char kManagerNamespace[] = "zun";
constexpr const char kServiceInstanceType[] = "zun.ServiceInstance";
constexpr const char kServiceInstanceId[] = "ServiceInstance";

// Holds a reader-writer lock, shared or exclusive, for the scope.
class RWLockHold {
public:
   RWLockHold(Kelvo::System::RWLock& lock, bool exclusive) : _lock(lock) {
      if (exclusive) lock.Lock();
      else lock.LockShared();
   }
   ~RWLockHold() { _lock.Unlock(); }
   RWLockHold(const RWLockHold&) = delete;
   RWLockHold& operator=(const RWLockHold&) = delete;

private:
   Kelvo::System::RWLock& _lock;
};

// Describes the connection bound to the calling thread, or says "a local caller" when none is
// bound.
std::string CurrentPeer() {
   Kelvo::System::ConnectionBinding* binding = Kelvo::System::GetCurrentBinding();
   return binding ? binding->ToString() : std::string("a local caller");
}

// Names a cookie in log lines by whose it is, never by its value.
std::string CookieOf(const std::string& caller) { return "the cookie of " + (caller.empty() ? CurrentPeer() : caller); }

}  // namespace

Ref<ZeltaMgmtAccessChecker> ZeltaMgmtAccessChecker::GetInstance() {
   // Kept for the life of the process: login data closed during exit still
   // unregisters through it.
   static std::atomic<ZeltaMgmtAccessChecker*> sInstance{nullptr};
   ZeltaMgmtAccessChecker* current = sInstance.load(std::memory_order_acquire);
   if (current) return Ref<ZeltaMgmtAccessChecker>(current);
   Ref<ZeltaMgmtAccessChecker> created(new ZeltaMgmtAccessChecker());
   // If two threads both see an empty slot, each creates a checker; the one whose exchange
   // succeeds is kept, with an extra reference the slot never gives back, and the loser reads the
   // winner into current.
   if (sInstance.compare_exchange_strong(current, created.get(), std::memory_order_acq_rel)) {
      created->IncRef();  // the slot's reference
      return created;
   }
   return Ref<ZeltaMgmtAccessChecker>(current);  // the losing creation is released with `created`
}

// The CSRF header name starts from the default session parameters; Init replaces it with the
// configured ones.
ZeltaMgmtAccessChecker::ZeltaMgmtAccessChecker()
   : _logger(Kelvo::Service::StaticLogger("AccessChecker")),
     _csrfHeaderName(Kelvo::Http::SessionParameters().csrfHeaderName),
     _sessionMapLock(Kelvo::System::CreateRWLock(0)) {}

ZeltaMgmtAccessChecker::~ZeltaMgmtAccessChecker() = default;

void ZeltaMgmtAccessChecker::Init() {
   std::string name = Kelvo::Http::GetSessionParameters().csrfHeaderName;
   std::lock_guard<std::mutex> guard(_csrfMutex);
   _csrfHeaderName = name;
}

std::string ZeltaMgmtAccessChecker::GetCsrfHeaderName() const {
   std::lock_guard<std::mutex> guard(_csrfMutex);
   return _csrfHeaderName;
}

Ref<Kelvo::Http::UserAgent> ZeltaMgmtAccessChecker::GetLocalUserAgent(const Ref<Kelvo::Http::CookieStore>& cookies) {
   std::lock_guard<std::mutex> guard(_localMutex);
   // Built once, with the HTTP port read on the first call; each call then pairs the shared agent
   // with the caller's cookie store.
   if (!_localAgent) {
      int port = ZeltaMgmtServer::GetInstance()->GetHttpPort();
      _localAgent = Kelvo::Http::CreateHttpUserAgent(
         Kelvo::Http::CreateTCPConnectionSpec(kLoopbackAddress, port, nullptr, nullptr), nullptr);
   }
   return _localAgent->WithCookieStore(cookies);
}

Ref<Ovrel::MoRef> ZeltaMgmtAccessChecker::GetSessionManagerRef(Ovrel::Soap::SoapStubAdapter* adapter) {
   {
      std::lock_guard<std::mutex> guard(_localMutex);
      if (_sessionManagerRef) return _sessionManagerRef;
   }
   Ref<Ovrel::MoRef> instanceRef(new Ovrel::MoRef(kServiceInstanceType, kServiceInstanceId));
   Ref<Zun::ServiceInstanceStub> instance(new Zun::ServiceInstanceStub(instanceRef.get(), adapter, nullptr));
   Ref<Zun::ServiceContent> content;
   // The remote call runs without the mutex; when callers race, the first to store its reference
   // wins and all of them return that one.
   instance->RetrieveServiceContent(content);
   // Throws NotFoundException when the content or its session manager is missing, leaving the
   // cache empty.
   if (!content || !content->sessionManager)
      throw Kelvo::NotFoundException("The manager's service content names no session manager");
   std::lock_guard<std::mutex> guard(_localMutex);
   if (!_sessionManagerRef) _sessionManagerRef = content->sessionManager;
   return _sessionManagerRef;
}

// Reads only the cache: null until some login has looked the reference up, and never contacts the
// manager.
Ref<Ovrel::MoRef> ZeltaMgmtAccessChecker::GetKeptSessionManagerRef() {
   std::lock_guard<std::mutex> guard(_localMutex);
   return _sessionManagerRef;
}

Ref<Ovrel::Soap::SoapStubAdapter> ZeltaMgmtAccessChecker::CreateLocalStubAdapter(
   const std::string& path, const Ref<Kelvo::Http::CookieStore>& cookies) {
   Ref<Kelvo::Http::UserAgent> agent = GetLocalUserAgent(cookies);
   Ref<Ovrel::ServiceUserAgent> serviceAgent(new Ovrel::ServiceUserAgent(agent, path));
   Ref<Ovrel::OstraService> service = Ovrel::CreateOstraService(kManagerNamespace, serviceAgent, _logger.get());
   // The enabled versions of the manager namespace are set only when the service has none yet.
   if (!service->HasVersions())
      service->SetVersions(Ovrel::VersionMap::Get().GetAllEnabledVersions(kManagerNamespace, true));
   return Ovrel::CreateSoapStubAdapter(service.get(), nullptr, -1, kManagerCallTimeoutUs, std::nullopt);
}

Ref<Zun::SessionManager> ZeltaMgmtAccessChecker::CreateLocalSessionManager(
   const std::string& path, const Ref<Kelvo::Http::CookieStore>& cookies) {
   Ref<Ovrel::Soap::SoapStubAdapter> adapter = CreateLocalStubAdapter(path, cookies);
   Ref<Ovrel::MoRef> managerRef = GetSessionManagerRef(adapter.get());
   return Ref<Zun::SessionManager>(new Zun::SessionManagerStub(managerRef.get(), adapter.get(), nullptr));
}

bool ZeltaMgmtAccessChecker::LoginBySoapSessionCookie(const std::string& cookie, const std::string& csrfToken,
                                                      Ref<Zun::UserSession>& record, const std::string& caller) {
   // Only kAccepted counts; a request not sent, a failed one and a refused cookie all give false.
   return LoginByCookie(cookie, csrfToken, record, caller) == CookieLogin::kAccepted;
}

ZeltaMgmtAccessChecker::CookieLogin ZeltaMgmtAccessChecker::LoginByCookie(const std::string& cookie,
                                                                          const std::string& csrfToken,
                                                                          Ref<Zun::UserSession>& record,
                                                                          const std::string& caller) {
   Ref<Zun::UserSession> found;
   try {
      Ref<Kelvo::Http::CookieStore> cookies = Kelvo::Http::CreateCookieStore();
      Ref<Kelvo::Http::Cookie> sessionCookie;
      Kelvo::Http::CreateCookie(kSessionCookie, cookie, sessionCookie);
      cookies->Add(sessionCookie);
      // With a token, the path gains one URL-encoded query parameter named after the CSRF header,
      // e.g. token "abc" with header "X-Token" gives "/sdk?X-Token=abc".
      std::string path = kSdkPath;
      if (!csrfToken.empty())
         path += "?" + Kelvo::Http::URLEncode(GetCsrfHeaderName()) + "=" + Kelvo::Http::URLEncode(csrfToken);
      PyCppOvrel::ManagerWait waitsOnTheManager;
      CreateLocalSessionManager(path, cookies)->GetCurrentSession(found);
   } catch (const Kelvo::Http::HttpNotSentException& e) {
      Log(_logger, kLogWarning, "Could not look up %1 at the manager: %2", CookieOf(caller), e);
      return CookieLogin::kNotSent;
   } catch (const Kelvo::System::WaitRefusedException& e) {
      Log(_logger, kLogWarning, "Could not look up %1 at the manager: %2", CookieOf(caller), e);
      return CookieLogin::kNotSent;
   } catch (const std::exception& e) {
      Log(_logger, kLogWarning, "Failed to authenticate with local zun service by soap session cookie id: %1", e);
      return CookieLogin::kFailed;
   }
   if (!found) {
      Log(_logger, kLogWarning, "Invalid soap session cookie id (%1)", CookieOf(caller));
      return CookieLogin::kRefused;
   }
   // An empty user name is refused too, without a log line; record is written only on acceptance.
   if (found->userName.empty()) return CookieLogin::kRefused;
   record = found;
   return CookieLogin::kAccepted;
}

bool ZeltaMgmtAccessChecker::RegisterZunSession(Kelvo::Session* session, const std::string& cookie,
                                                const std::string& csrfToken, const Zun::UserSession& record) {
   Ref<ZeltaMgmtSessionAuthData> data;
   {
      RWLockHold hold(*_sessionMapLock, true);
      // An existing entry for the cookie is kept, and the call returns false without making login
      // data.
      if (_sessionMap.count(cookie)) return false;
      // The map entry and the session's login data are both set under one exclusive hold, so once
      // the hold ends a cookie found in the map has its data attached.
      _sessionMap.emplace(cookie, Ref<Kelvo::Session>(session));
      // Made only now: unattached login data unregisters its cookie when dropped.
      data = new ZeltaMgmtSessionAuthData(*this, record, cookie, csrfToken);
      session->SetAuthData(data);
   }
   // A session that ended before its login data came (a new session past
   // the limit) closed no login data: close it here, which unregisters it.
   if (session->IsEnded()) data->Close();
   // Locale and log line come after the lock is released; the log names the manager session key
   // only by its tag.
   if (IsLocaleUpdateEnabled()) AttachSessionLocale(session, record.locale);
   Log(_logger, kLogInfo, "User %1@%2 with zun session logged in as %3. %4 (%5)", record.userName,
       record.ipAddress.IsSet() ? record.ipAddress.GetValue() : std::string(), session->GetUserName(), session->GetId(),
       SessionKeyTag(record.key));
   return true;
}

bool ZeltaMgmtAccessChecker::LookupZunSession(const std::string& cookie, Ref<Kelvo::Session>& session) {
   // Shared hold, so lookups run side by side; session is left as it was when the cookie is
   // unknown.
   RWLockHold hold(*_sessionMapLock, false);
   auto it = _sessionMap.find(cookie);
   if (it == _sessionMap.end()) return false;
   session = it->second;
   return true;
}

void ZeltaMgmtAccessChecker::UnregisterZunSession(const std::string& cookie) {
   Ref<Kelvo::Session> removed;
   {
      RWLockHold hold(*_sessionMapLock, true);
      auto it = _sessionMap.find(cookie);
      if (it == _sessionMap.end()) return;
      // The session reference is moved out so its release and the log line happen after the lock;
      // an unknown cookie is a no-op.
      removed = std::move(it->second);
      _sessionMap.erase(it);
   }
   Log(_logger, kLogInfo, "Unregistered zun session '%1'", removed->GetId());
}

std::string ZeltaMgmtAccessChecker::GetPeerAddress(Kelvo::Session* session) {
   Ref<Kelvo::System::TCPBindingInfo> local, remote;
   // Falls back to the loopback address when there is no session, no binding info or no remote
   // end.
   if (session && session->GetBindingInfo(local, remote) && remote) return remote->GetAddress();
   return kLoopbackAddress;
}
