#include "ZeltaSoapRequestHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Kelvo/Exception.h"
#include "Kelvo/Http/Binding.h"
#include "Kelvo/Http/Session.h"
#include "Kelvo/Service/SessionManager.h"
#include "Kelvo/System/DescriptorBudget.h"
#include "Kelvo/System/ThreadPool.h"
#include "Zun/Types.h"
#include "ZeltaMgmtAccessChecker.h"
#include "ZeltaMgmtSessionAuthData.h"
#include "ZeltaQueuedCallWatch.h"

using Kelvo::Ref;
using Kelvo::Http::Cookie;
using Kelvo::Http::Request;
using Kelvo::Http::Response;
using Kelvo::Http::ResponseCode;

namespace {

constexpr const char* kSessionCookie = ZeltaMgmtAccessChecker::kSessionCookie;
constexpr const char kWsdlSuffix[] = "wsdl";
constexpr const char kWsdlQuery[] = "?wsdl";
constexpr const char kForbiddenSequence[] = "/../";
constexpr const char kXmlContentType[] = "text/xml";
constexpr const char kXmlCharset[] = "utf-8";
constexpr size_t kReadBlock = 2048;

bool EndsWith(const std::string& text, const std::string& suffix) {
   return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// path lies below root (both resolved): "/w/a" is inside "/w", "/w2/a" is not.
bool IsInside(const std::string& path, const std::string& root) {
   if (root == "/") return path.size() > 1 && path[0] == '/';
   return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// An open that failed for want of descriptors or memory, not for the file.
bool IsOutOfResources(int error) {
   return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS;
}

void AnswerRetryLater(Response* response) {
   response->SetCloseConnection();
   response->Answer(ResponseCode::ServiceUnavailable);
}

std::string RealPath(const std::string& path) {
   std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
   return resolved ? std::string(resolved.get()) : std::string();
}

class FileDescriptor {
public:
   explicit FileDescriptor(int fd) : _fd(fd) {}
   ~FileDescriptor() {
      if (_fd >= 0) ::close(_fd);
   }
   FileDescriptor(const FileDescriptor&) = delete;
   FileDescriptor& operator=(const FileDescriptor&) = delete;
   int Get() const { return _fd; }

private:
   int _fd;
};

// The resolved path of the file open on fd: what was opened, whatever the
// name's links pointed to at the time.
std::string ResolvedPath(int fd) {
   char buffer[PATH_MAX];
   std::string link = "/proc/self/fd/" + std::to_string(fd);
   ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
   if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return std::string();
   return std::string(buffer, static_cast<size_t>(length));
}

void AddManagerCookie(Response* response, const std::string& value) {
   Ref<Cookie> cookie;
   Kelvo::Http::CreateCookie(kSessionCookie, value, cookie);
   cookie->SetSecure(true);
   cookie->SetHttpOnly(true);
   response->AddCookie(cookie);
   response->SetCacheMaxAge(0);
}

}  // namespace

std::string ExtractCsrfToken::operator()() const {
   std::string token;
   _request->GetHeader(ZeltaMgmtAccessChecker::GetInstance()->GetCsrfHeaderName(), token);
   return token;
}

size_t ZeltaSoapRequestHandler::WaitingCookieLookups() {
   return static_cast<size_t>(Kelvo::System::GetDescriptorBudget().lookupWaits);
}

ZeltaSoapRequestHandler::ZeltaSoapRequestHandler(const Ref<Kelvo::Service::Logger>& logger,
                                                 const std::string& wsdlRoot, const std::string& path,
                                                 const Ref<Kelvo::Http::RequestHandler>& inner,
                                                 size_t waitingLookups)
   : _logger(logger), _wsdlRoot(wsdlRoot), _path(path), _inner(inner),
     _lookups(new ZeltaLookupGate(kMaxCookieLookups, waitingLookups)),
     _refused(new ZeltaRefusedCookies(kRefusedCookieCount, kRefusedCookieKeepUs)) {}

void ZeltaSoapRequestHandler::HandleGet(Request* request, Response* response) {
   const std::string& target = request->GetTarget();
   if (!EndsWith(target, kWsdlSuffix)) {
      _inner->HandleGet(request, response);
      return;
   }
   if (_wsdlRoot.empty()) {
      response->Answer(ResponseCode::NotImplemented);
      return;
   }
   if (target.compare(0, _path.size(), _path) != 0) {
      response->Answer(ResponseCode::NotFound);
      return;
   }
   std::string rest = target.substr(_path.size());
   if (EndsWith(rest, kWsdlQuery)) rest[rest.rfind('?')] = '.';
   std::string fileName = _wsdlRoot + "/" + rest;
   if (fileName.find(kForbiddenSequence) != std::string::npos) {
      response->Answer(ResponseCode::NotFound);
      return;
   }
   _ServeWsdlFile(fileName, response);
}

void ZeltaSoapRequestHandler::_ServeWsdlFile(const std::string& fileName, Response* response) {
   std::string root = RealPath(_wsdlRoot);
   // Non-blocking, so that a FIFO in the root cannot stall the I/O thread.
   FileDescriptor file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
   if (file.Get() < 0 && IsOutOfResources(errno)) {  // the file may well be there
      response->Answer(ResponseCode::ServiceUnavailable);
      return;
   }
   struct stat info {};
   if (root.empty() || file.Get() < 0 || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
       !IsInside(ResolvedPath(file.Get()), root)) {
      response->Answer(ResponseCode::NotFound);
      return;
   }
   _SetXmlContentType(response);
   response->SetContentLength(info.st_size);
   char block[kReadBlock];
   int64_t total = 0;
   for (;;) {
      ssize_t got = ::read(file.Get(), block, sizeof block);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw Kelvo::IOException("Cannot read WSDL file '" + fileName + "': " + std::strerror(errno));
      if (got == 0) break;
      response->Write(block, static_cast<size_t>(got));
      total += got;
   }
   // The file changed under us: announce what is sent.
   if (total != info.st_size) response->SetContentLength(total);
   response->Complete();
}

void ZeltaSoapRequestHandler::HandlePost(Request* request, Response* response) {
   if (_CanHandleNow(request)) {
      _inner->HandlePost(request, response);
      return;
   }
   Ref<ZeltaSoapRequestHandler> self(this);
   Ref<Request> heldRequest(request);
   Ref<Response> heldResponse(response);
   Ref<Kelvo::System::ConnectionBinding> binding(request->GetBinding());
   auto watch = binding ? std::make_shared<ZeltaQueuedCallWatch>(binding) : nullptr;
   ZeltaLookupGate::Ticket ticket = ZeltaLookupGate::kStarted;
   if (_lookups->TryRun(
          [self, heldRequest, heldResponse, watch] {
             if (watch) watch->Started();
             self->_HandlePostTask(heldRequest.get(), heldResponse.get());
          },
          &ticket)) {
      // A client that leaves while its call waits is not looked up.
      if (watch && ticket != ZeltaLookupGate::kStarted) watch->Watch(_lookups, ticket, heldResponse);
      return;
   }
   // No place to wait for a look-up: a cookie not looked up is neither
   // answered as unauthenticated nor given a session; the client may retry.
   AnswerRetryLater(response);
}

std::string ZeltaSoapRequestHandler::_BoundSessionId(const std::string& cookie, const std::string& csrfToken) {
   Ref<Kelvo::Session> session;
   if (!ZeltaMgmtAccessChecker::GetInstance()->LookupZunSession(cookie, session) || session->IsEnded())
      return std::string();
   // A cookie rides on its bound session only with the token it was bound with.
   Ref<Kelvo::SessionAuthData> data = session->GetAuthData();
   auto* authData = dynamic_cast<ZeltaMgmtSessionAuthData*>(data.get());
   if (!authData || !Kelvo::Http::ConstantTimeEquals(authData->GetCsrfToken(), csrfToken)) return std::string();
   return Kelvo::Http::GetHttpSessionIdFromAppSession(session.get());
}

bool ZeltaSoapRequestHandler::_CanHandleNow(Request* request) {
   Cookie* cookie = request->GetCookie(kSessionCookie);
   if (!cookie || cookie->GetValue().empty()) return true;
   Ref<Kelvo::Session> session;
   if (Kelvo::Http::GetAppSessionFromCookie(cookie->GetValue(), ExtractCsrfToken(request), session)) return true;
   const std::string csrfToken = ExtractCsrfToken(request)();
   std::string sessionId = _BoundSessionId(cookie->GetValue(), csrfToken);
   // A cookie the manager refused lately goes on unbound, not asked about again.
   if (sessionId.empty()) return _refused->WasRefused(cookie->GetValue(), csrfToken);
   cookie->SetValue(sessionId);
   return true;
}

bool ZeltaSoapRequestHandler::_BindSession(Request* request, Response* response) {
   Cookie* cookie = request->GetCookie(kSessionCookie);
   if (!cookie) return true;
   const std::string managerCookie = cookie->GetValue();
   const std::string csrfToken = ExtractCsrfToken(request)();
   std::string sessionId = _BoundSessionId(managerCookie, csrfToken);
   if (!sessionId.empty()) {
      cookie->SetValue(sessionId);
      return true;
   }
   Ref<ZeltaMgmtAccessChecker> checker = ZeltaMgmtAccessChecker::GetInstance();
   Ref<Zun::UserSession> record;
   ZeltaMgmtAccessChecker::CookieLogin login;
   {
      // the look-up's pool worker is not one of those other calls need (the
      // gate bounds look-ups under way)
      Kelvo::System::BlockingWait waitsOnTheManager;
      login = checker->LoginByCookie(managerCookie, csrfToken, record, request->ToString());
   }
   if (login == ZeltaMgmtAccessChecker::CookieLogin::kRefused) _refused->Remember(managerCookie, csrfToken);
   if (login == ZeltaMgmtAccessChecker::CookieLogin::kNotSent) return false;
   if (login != ZeltaMgmtAccessChecker::CookieLogin::kAccepted) return true;
   Ref<Kelvo::Session> created;
   if (Kelvo::Http::ResolveSession(request, kSessionCookie, response, created) != Kelvo::Http::kSessionCreated)
      return true;
   // The client keeps the manager's cookie, never the new session's id.
   AddManagerCookie(response, managerCookie);
   if (checker->RegisterZunSession(created.get(), managerCookie, csrfToken, *record)) {
      cookie->SetValue(Kelvo::Http::GetHttpSessionIdFromAppSession(created.get()));
      return true;
   }
   // Another request bound this cookie meanwhile: use its session.
   Kelvo::Service::GetSessionManager().RemoveSession(created->GetId());
   created = nullptr;
   Ref<Kelvo::Session> winner;
   if (checker->LookupZunSession(managerCookie, winner)) {
      std::string winnerId = Kelvo::Http::GetHttpSessionIdFromAppSession(winner.get());
      if (!winnerId.empty()) cookie->SetValue(winnerId);
   }
   return true;
}

void ZeltaSoapRequestHandler::_HandlePostTask(Request* request, Response* response) {
   // The request's connection is the current one on this thread too.
   Kelvo::System::BindingOnStack binding(request->GetBinding());
   try {
      // A cookie that could not be looked up is never answered as not
      // logged in: the client may retry.
      if (!_BindSession(request, response)) return AnswerRetryLater(response);
      _inner->HandlePost(request, response);
   } catch (const std::exception& e) {
      Kelvo::Service::Log(_logger, Kelvo::Service::kLogWarning, "Failed to handle a POST request:\n%1,\nEX: %2",
                          request->ToString(), e);
      if (response->IsHeadSent()) return;
      try {
         _SetXmlContentType(response);
         response->Answer(ResponseCode::InternalServerError);
      } catch (const Kelvo::IOException&) {
      } catch (const Kelvo::InvalidStateException&) {
         // The inner handler answered meanwhile.
      }
   }
}

void ZeltaSoapRequestHandler::_SetXmlContentType(Response* response) {
   response->SetCacheMaxAge(0);
   response->SetContentType(kXmlContentType, kXmlCharset);
}
