/*
 * Serves an HTTP browser interface under one service path for logging in and viewing managed
 * objects and their property values. BrowseHandler answers GETs for the login form, the list of
 * roots and object pages, and POSTs for login and log-out. The callbacks set through SetRoots, the
 * per-session log-out tokens and the logger live in one BrowseState that the adapter and the
 * handler share. An object page is answered asynchronously: PageReads counts one share for itself
 * plus one per property, each PropertyReadResponse ends one share, and whichever share ends last
 * renders and sends the page. Login and log-out finish on the thread pool, and
 * CreateDebugBrowseAdapter checks the service name before building the adapter, whose Start and
 * Stop drive the HTTP service.
 */
#include "Ovrel/DebugBrowseAdapter.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>

#include "Kelvo/Exception.h"
#include "Kelvo/Http/HttpSvc.h"
#include "Kelvo/Http/RequestHandler.h"
#include "Kelvo/Http/Session.h"
#include "Kelvo/Service/SessionManager.h"
#include "Kelvo/System/ThreadPool.h"
#include "Ovrel/Activation.h"
#include "Ovrel/Browse/Html.h"
#include "Ovrel/MethodFault.h"
#include "Ovrel/Soap/HttpAdapter.h"
#include "Ovrel/Stub.h"
#include "Ovrel/Type.h"

namespace Ovrel {
namespace {

using Kelvo::Ref;
using Kelvo::Http::Request;
using Kelvo::Http::Response;
using Kelvo::Service::kLogInfo;
using Kelvo::Service::kLogWarning;
using Kelvo::Service::Log;

// The policy lets pages load nothing, lets forms post only to the same origin, and forbids framing
// the pages.
const char kSecurityPolicy[] = "default-src 'none'; form-action 'self'; frame-ancestors 'none'";

// Four draws of std::random_device, each printed as eight lowercase hex digits, give a
// 32-character token; a draw of 0x1a2b adds "00001a2b".
std::string NewToken() {
   std::random_device random;
   std::string token;
   // Eight digits plus the terminating null.
   char hex[9];
   for (int i = 0; i < 4; ++i) {
      std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(random()));
      token += hex;
   }
   return token;
}

// Every HTML answer is marked uncacheable and carries the security policy; the response is
// completed here, so callers must not write to it afterwards.
void SendHtml(Response* response, int status, const std::string& html) {
   response->SetStatus(status, Kelvo::Http::ReasonPhrase(status));
   response->SetContentType("text/html", "utf-8");
   response->SetCacheMaxAge(0);
   response->SetHeader("Content-Security-Policy", kSecurityPolicy);
   response->Write(html);
   response->Complete();
}

// A 303 makes the browser follow a POST with a GET of the location; the response is completed
// here.
void SendRedirect(Response* response, const std::string& location) {
   response->SetStatus(303, "See Other");
   response->SetHeader("Location", location);
   response->SetCacheMaxAge(0);
   response->Complete();
}

// What the adapter and its request handler share.
class BrowseState : public Kelvo::ObjectImpl {
public:
   BrowseState(Ref<Kelvo::Service::Logger> logger, Ref<AdapterServer> server, const Version* version,
               std::string serviceName)
      : logger(std::move(logger)), server(std::move(server)), version(const_cast<Version*>(version)),
        serviceName(std::move(serviceName)) {}

   struct Callbacks {
      std::vector<Ref<MoRef>> roots;
      DebugBrowseAdapter::LoginFn login;
      DebugBrowseAdapter::LogoutFn logout;
      DebugBrowseAdapter::LookupFn lookup;
      DebugBrowseAdapter::SessionFn session;
   };

   // Returns a copy, so callers run the callbacks without holding the mutex, and a later
   // SetCallbacks leaves a copy already taken unchanged.
   Callbacks GetCallbacks() {
      std::lock_guard<std::mutex> guard(mutex);
      return callbacks;
   }
   void SetCallbacks(Callbacks replacement) {
      std::lock_guard<std::mutex> guard(mutex);
      // All five callbacks and the roots are replaced together, so readers never see a mix of old
      // and new.
      callbacks = std::move(replacement);
   }

   // The log-out token of a logged-in session.
   std::string TokenOf(const std::string& sessionId) {
      // An empty result means the session has no token, which LoggedIn treats as not logged in.
      std::lock_guard<std::mutex> guard(mutex);
      auto found = tokens.find(sessionId);
      return found == tokens.end() ? std::string() : found->second;
   }
   std::string NewSessionToken(const std::string& sessionId) {
      // The token is drawn before locking, keeping random_device out of the critical section.
      std::string token = NewToken();
      std::lock_guard<std::mutex> guard(mutex);
      // Drop the tokens of sessions that ended meanwhile.
      for (auto it = tokens.begin(); it != tokens.end();) {
         Ref<Kelvo::Session> alive;
         // Any session the manager no longer knows loses its token here, so the map sweeps itself
         // on every login.
         if (Kelvo::Service::GetSessionManager().LookupSession(it->first, alive)) ++it;
         else it = tokens.erase(it);
      }
      // Overwrites any earlier token for the same session id.
      tokens[sessionId] = token;
      return token;
   }
   void DropToken(const std::string& sessionId) {
      std::lock_guard<std::mutex> guard(mutex);
      // Once dropped, LoggedIn refuses the session even while its cookie remains.
      tokens.erase(sessionId);
   }

   // The logger, server, version and service name are fixed for the state's lifetime; only the
   // callbacks and tokens change, and only under the mutex.
   const Ref<Kelvo::Service::Logger> logger;
   const Ref<AdapterServer> server;
   Version* const version;
   const std::string serviceName;

private:
   std::mutex mutex;
   Callbacks callbacks;
   std::map<std::string, std::string> tokens;
};

// The logged-in caller of a request.
struct Caller {
   // Null when the request is not logged in; LoggedIn sets all three fields together or none of
   // them.
   Ref<Kelvo::Session> session;
   std::string user;
   std::string token;
};

// One object page whose property values are being read; answers the
// request when the last read has answered.
class PageReads : public Kelvo::ObjectImpl {
public:
   PageReads(Ref<BrowseState> state, Ref<Response> response, Caller caller, std::string id, std::string typeName,
             std::vector<Browse::PropertyRow> rows)
      : _state(std::move(state)), _response(std::move(response)), _caller(std::move(caller)), _id(std::move(id)),
        _typeName(std::move(typeName)), _rows(std::move(rows)) {}

   // Each read must be expected before it can answer, so the count cannot reach zero while
   // ServeObject is still starting reads.
   void Expect() { _pending.fetch_add(1); }
   void Done(size_t row, std::string html) {
      {
         std::lock_guard<std::mutex> guard(_mutex);
         // A row outside the table is ignored but still ends its share.
         if (row < _rows.size()) _rows[row].valueHtml = std::move(html);
      }
      Release();
   }
   // Drops the page's own share; the last share answers.
   void Release() {
      // fetch_sub returns the old value, so 1 means this call ended the last share. With two
      // properties: start 1, two Expects make 3, two Done calls make 1, and ServeObject's Release
      // makes 0 and sends the page.
      if (_pending.fetch_sub(1) != 1) return;
      std::string html;
      {
         std::lock_guard<std::mutex> guard(_mutex);
         // Rendering reads the rows under the same mutex that guarded their writes.
         html = Browse::RenderObjectPage(_state->serviceName, _caller.user, _caller.token, _id, _typeName, _rows);
      }
      // A failure to send is only logged; the page is not sent again.
      try {
         SendHtml(_response.get(), 200, html);
      } catch (const std::exception& e) {
         Log(_state->logger, kLogWarning, "Cannot answer the page of '%1': %2", _id, e);
      }
   }
   const std::string& GetServiceName() const { return _state->serviceName; }

private:
   Ref<BrowseState> _state;
   Ref<Response> _response;
   Caller _caller;
   std::string _id, _typeName;
   std::mutex _mutex;
   std::vector<Browse::PropertyRow> _rows;
   // Starts at 1 for the share ServeObject holds until its final Release.
   std::atomic<int> _pending{1};
};

// Answers one property read into its row of the page, once.
class PropertyReadResponse : public ActivationResponse, public Kelvo::ObjectImpl {
public:
   PropertyReadResponse(Ref<PageReads> page, size_t row) : _page(std::move(page)), _row(row) {}
   void SendResult(Any* result) override {
      // The exchange lets only the first of a result, a fault or destruction reach Done, so each
      // response ends exactly one share.
      if (!_answered.exchange(true)) _page->Done(_row, Browse::RenderValue(_page->GetServiceName(), result));
   }
   void SendFault(MethodFault* fault) override {
      if (_answered.exchange(true)) return;
      // The text is the fault's type name, or "fault" when there is no fault or no type, followed
      // by ": " and the message when there is one.
      std::string text = fault && fault->_GetType() ? fault->_GetType()->GetName() : std::string("fault");
      if (fault && !fault->msg.empty()) text += ": " + fault->msg;
      _page->Done(_row, Browse::RenderFault(text));
   }
   // A read that never answered (its activation dropped) still ends its share.
   ~PropertyReadResponse() override {
      // Ends the share even when the activation dropped the response without answering, so the
      // page is still sent.
      if (!_answered.exchange(true)) _page->Done(_row, Browse::RenderFault("no answer"));
   }

private:
   Ref<PageReads> _page;
   size_t _row;
   std::atomic<bool> _answered{false};
};

// Every property of a managed type, own first, then the bases' (by name,
// once).
std::vector<ManagedMethod*> PropertiesOf(ManagedObjectType* type) {
   std::vector<ManagedMethod*> properties;
   std::vector<std::string> seen;
   // Walks up the base chain and stops at the first level that is not a managed object type.
   for (Type* level = type; level; level = level->GetBase()) {
      auto* managed = dynamic_cast<ManagedObjectType*>(level);
      if (!managed) break;
      // Indices span methods and properties together; entries that are null or not properties are
      // skipped.
      const int count = managed->GetMethodCount() + managed->GetPropertyCount();
      for (int i = 0; i < count; ++i) {
         ManagedMethod* method = managed->GetMethodAt(i);
         if (!method || !method->IsProperty()) continue;
         bool known = false;
         // A name already taken at a derived level hides the same name in a base.
         for (const auto& name : seen) known = known || name == method->GetName();
         if (known) continue;
         seen.push_back(method->GetName());
         properties.push_back(method);
      }
   }
   return properties;
}

std::string TypeNameOf(const PropertyTypeInfo* info) {
   // Empty when the info, its type or the type's name is missing.
   if (!info || !info->type || !info->type->name) return std::string();
   return info->type->name;
}

class BrowseHandler : public Kelvo::Http::RequestHandlerMixin, public Kelvo::ObjectImpl {
public:
   explicit BrowseHandler(Ref<BrowseState> state) : _state(std::move(state)) {}

   void HandleGet(Request* request, Response* response) override {
      // The part of the path after the service name selects the page.
      const std::string rest = Rest(request);
      // The login form is the only GET served without a logged-in caller.
      if (rest == "/login") return SendHtml(response, 200, Browse::RenderLoginPage(_state->serviceName, ""));
      Caller caller = LoggedIn(request);
      // Every other GET, known path or not, redirects to the login form when the caller is not
      // logged in.
      if (!caller.session) return SendRedirect(response, _state->serviceName + "/login");
      if (rest.empty() || rest == "/") return ServeRoots(caller, response);
      static const std::string kObjects = "/mo/";
      // The id is URL-decoded after "/mo/"; with service "/browse", "/browse/mo/vm%2D1" gives id
      // "vm-1".
      if (rest.compare(0, kObjects.size(), kObjects) == 0)
         return ServeObject(caller, Kelvo::Http::URLDecode(rest.substr(kObjects.size())), response);
      SendHtml(response, 404, Browse::RenderNotFoundPage(_state->serviceName, caller.user, caller.token, rest));
   }

   void HandlePost(Request* request, Response* response) override {
      const std::string rest = Rest(request);
      if (rest == "/login") return Login(request, response);
      if (rest == "/logout") return Logout(request, response);
      // Any POST other than login or log-out gets 405.
      response->Answer(Kelvo::Http::ResponseCode::MethodNotAllowed);
   }

   // Request bodies are capped at 16 KiB, 16384 bytes.
   int64_t GetMaxBodySize() const override { return 16 * 1024; }

private:
   std::string Rest(Request* request) const {
      const std::string path = request->GetPath();
      // Cuts off as many leading characters as the service name has; "/browse/login" with
      // "/browse" gives "/login", and a path no longer than the name gives the empty roots path.
      return path.size() > _state->serviceName.size() ? path.substr(_state->serviceName.size()) : std::string();
   }

   Caller LoggedIn(Request* request) {
      Caller caller;
      Kelvo::Http::Cookie* cookie = request->GetCookie(kBrowseSessionCookie);
      if (!cookie || cookie->GetValue().empty()) return caller;
      Ref<Kelvo::Session> session;
      // The cookie must resolve to an application session.
      if (!Kelvo::Http::GetAppSessionFromCookie(cookie->GetValue(), [] { return std::string(); }, session)) {
         return caller;
      }
      BrowseState::Callbacks callbacks = _state->GetCallbacks();
      // Logged in needs both a user named by the session callback and a log-out token; without a
      // session callback nobody is logged in.
      const std::string user = callbacks.session ? callbacks.session(session.get()) : std::string();
      const std::string token = _state->TokenOf(session->GetId());
      if (user.empty() || token.empty()) return caller;
      caller.session = session;
      caller.user = user;
      caller.token = token;
      return caller;
   }

   void ServeRoots(const Caller& caller, Response* response) {
      std::vector<std::string> ids;
      for (const auto& root : _state->GetCallbacks().roots) {
         // Null roots are left out of the list.
         if (root) ids.push_back(root->GetId());
      }
      SendHtml(response, 200, Browse::RenderRootsPage(_state->serviceName, caller.user, caller.token, ids));
   }

   void ServeObject(const Caller& caller, const std::string& id, Response* response) {
      BrowseState::Callbacks callbacks = _state->GetCallbacks();
      Ref<ManagedObject> object;
      bool found = false;
      try {
         // A missing lookup callback, a false return, a null object or a thrown exception all end
         // as 404.
         found = callbacks.lookup && callbacks.lookup(id, object) && object;
      } catch (const std::exception& e) {
         Log(_state->logger, kLogWarning, "Cannot look up managed object '%1': %2", id, e);
      }
      if (!found) {
         return SendHtml(response, 404,
                         Browse::RenderNotFoundPage(_state->serviceName, caller.user, caller.token, id));
      }
      // An object whose type is not a managed object type gets a page with no properties and an
      // empty type name.
      auto* type = dynamic_cast<ManagedObjectType*>(object->_GetType());
      const std::vector<ManagedMethod*> properties = type ? PropertiesOf(type) : std::vector<ManagedMethod*>();
      std::vector<Browse::PropertyRow> rows;
      for (ManagedMethod* property : properties) {
         // Rows follow the property order, so a row index is also the property index.
         rows.push_back({property->GetName(), TypeNameOf(property->GetPropertyInfo()), std::string()});
      }
      // The page holds the response until the last share answers it.
      Ref<PageReads> page(new PageReads(_state, Ref<Response>(response), caller, id,
                                        type ? type->GetName() : std::string(), rows));
      Ref<MoRef> ref(object->_GetRef());
      // Reads run in an HTTP session wrapping the caller's session.
      Ref<Soap::HttpSession> session(new Soap::HttpSession(caller.session));
      for (size_t row = 0; row < properties.size(); ++row) {
         const PropertyTypeInfo* info = properties[row]->GetPropertyInfo();
         // Each property takes a share; secret ones are never read, and their row is filled and
         // its share ended at once.
         page->Expect();
         if (info && (info->flags & kPropSecret)) {
            page->Done(row, Browse::RenderSecret());
            continue;
         }
         ReadProperty(page, row, session.get(), ref.get(), properties[row]);
      }
      // Ends ServeObject's own share; with no properties, or with every read already answered, the
      // page is sent from here.
      page->Release();
   }

   // One read through the adapter server, in the caller's session.
   void ReadProperty(const Ref<PageReads>& page, size_t row, Session* session, MoRef* ref, ManagedMethod* property) {
      // The response exists before anything can throw, so every failure path below still ends the
      // row's share through it.
      Ref<PropertyReadResponse> answer(new PropertyReadResponse(page, row));
      try {
         Ref<RequestContext> context(new RequestContext());
         Ref<Activation> activation(new Activation(session, ref, property, {}, context.get(), answer.get(),
                                                   _state->version));
         _state->server->Invoke_Task(activation.get());
      } catch (MethodFault::Exception& e) {
         // A thrown fault becomes the row's answer; the exchange in SendFault ignores it when the
         // activation already answered.
         answer->SendFault(e.GetFault());
      } catch (const std::exception& e) {
         answer->SendFault(nullptr);
         Log(_state->logger, kLogWarning, "Cannot read property '%1' of '%2': %3", property->GetName(),
             ref ? ref->GetId() : std::string(), e);
      } catch (...) {
         answer->SendFault(nullptr);
      }
   }

   void Login(Request* request, Response* response) {
      std::map<std::string, std::string> form = Browse::ParseForm(request->GetBody());
      const std::string user = form["userName"];
      // An empty user name gets 401 and the form again, without calling the login callback.
      if (user.empty()) {
         return SendHtml(response, 401, Browse::RenderLoginPage(_state->serviceName, "Enter a user name."));
      }
      Ref<Kelvo::Session> previous;
      // The previous session is resolved now so that it can be ended after a successful login.
      if (Kelvo::Http::Cookie* cookie = request->GetCookie(kBrowseSessionCookie)) {
         if (!cookie->GetValue().empty())
            Kelvo::Http::GetAppSessionFromCookie(cookie->GetValue(), [] { return std::string(); }, previous);
      }
      // A login never reuses the session that asked for it.
      Ref<Kelvo::Session> fresh = Kelvo::Service::GetSessionManager().CreateSession(true, 0);
      // Everything the task needs is captured by value, since the task runs after HandlePost has
      // returned.
      Ref<BrowseState> state = _state;
      Ref<Response> answer(response);
      Ref<Kelvo::System::ConnectionBinding> binding(request->GetBinding());
      const bool tls = request->IsTls();
      std::string password = form["password"];
      // The login callback runs on the thread pool, not on the request's thread.
      Kelvo::System::GetThreadPool().Post([state, answer, binding, fresh, previous, user, password, tls] {
         RunLogin(state, answer, binding, fresh, previous, user, password, tls);
      });
   }

   static void RunLogin(const Ref<BrowseState>& state, const Ref<Response>& response,
                        const Ref<Kelvo::System::ConnectionBinding>& binding, const Ref<Kelvo::Session>& fresh,
                        const Ref<Kelvo::Session>& previous, const std::string& user, const std::string& password,
                        bool tls) {
      BrowseState::Callbacks callbacks = state->GetCallbacks();
      bool loggedIn = false;
      try {
         // The connection binding and an activation in the fresh session, aimed at the first root
         // or at none, are installed around the login callback.
         Kelvo::System::BindingOnStack bindingScope(binding.get());
         Ref<Soap::HttpSession> session(new Soap::HttpSession(fresh));
         Ref<MoRef> root = callbacks.roots.empty() ? nullptr : callbacks.roots.front();
         Ref<RequestContext> context(new RequestContext());
         Ref<Activation> activation(new Activation(session.get(), root.get(), nullptr, {}, context.get(), nullptr,
                                                   state->version));
         ActivationOnStack current(activation.get(), GetCurrentActivation());
         // Without a login callback every login is refused.
         loggedIn = callbacks.login && callbacks.login(user, password);
      } catch (const std::exception& e) {
         Log(state->logger, kLogWarning, "Login of user %1 failed: %2", user, e);
      } catch (...) {
         Log(state->logger, kLogWarning, "Login of user %1 failed", user);
      }
      try {
         if (!loggedIn) {
            // A refused login removes only the fresh session; the previous one stays as it was.
            Kelvo::Service::GetSessionManager().RemoveSession(fresh->GetId());
            Log(state->logger, kLogWarning, "Browser login of user %1 was refused", user);
            return SendHtml(response.get(), 401, Browse::RenderLoginPage(state->serviceName, "Login failed."));
         }
         // The previous session ends only after a successful login, so a failed attempt does not
         // log the caller out.
         if (previous) EndSession(state, callbacks, previous.get());
         // The token is stored before the redirect, so the following GET finds the session logged
         // in.
         state->NewSessionToken(fresh->GetId());
         Ref<Kelvo::Http::Cookie> cookie;
         Kelvo::Http::CreateCookie(kBrowseSessionCookie, Kelvo::Http::GetHttpSessionIdFromAppSession(fresh.get()),
                                   cookie);
         // The cookie is limited to the service path, hidden from scripts, and marked Secure only
         // when the request came over TLS.
         cookie->SetPath(state->serviceName);
         cookie->SetHttpOnly(true);
         cookie->SetSecure(tls);
         response->AddCookie(cookie);
         Log(state->logger, kLogInfo, "Browser session %1 of user %2 started", fresh->GetId(), user);
         SendRedirect(response.get(), state->serviceName);
      } catch (const std::exception& e) {
         Log(state->logger, kLogWarning, "Cannot answer the login of user %1: %2", user, e);
      } catch (...) {
         Log(state->logger, kLogWarning, "Cannot answer the login of user %1", user);
      }
   }

   static void EndSession(const Ref<BrowseState>& state, const BrowseState::Callbacks& callbacks,
                          Kelvo::Session* session) {
      // The token goes first, so the session stops counting as logged in; logout is called only
      // while the session callback still names a user, then the manager removes the session.
      state->DropToken(session->GetId());
      const bool loggedIn = callbacks.session && !callbacks.session(session).empty();
      if (loggedIn && callbacks.logout) callbacks.logout(session);
      Kelvo::Service::GetSessionManager().RemoveSession(session->GetId());
   }

   void Logout(Request* request, Response* response) {
      Caller caller = LoggedIn(request);
      std::map<std::string, std::string> form = Browse::ParseForm(request->GetBody());
      // Needs a logged-in caller and a form token equal to the session's, compared in constant
      // time; otherwise it redirects to the login form and ends nothing.
      if (!caller.session || !Kelvo::Http::ConstantTimeEquals(form["token"], caller.token)) {
         return SendRedirect(response, _state->serviceName + "/login");
      }
      BrowseState::Callbacks callbacks = _state->GetCallbacks();
      Ref<BrowseState> state = _state;
      Ref<Response> answer(response);
      Ref<Kelvo::Session> session = caller.session;
      // Ending a manager session calls the manager: not on the I/O thread.
      Kelvo::System::GetThreadPool().Post([state, callbacks, answer, session] {
         try {
            // A failure to end the session is logged, and the cookie is cleared anyway.
            EndSession(state, callbacks, session.get());
         } catch (const std::exception& e) {
            Log(state->logger, kLogWarning, "Cannot end browser session %1: %2", session->GetId(), e);
         } catch (...) {
            Log(state->logger, kLogWarning, "Cannot end browser session %1", session->GetId());
         }
         try {
            // An empty value with max age 0 on the same path makes the browser drop the cookie.
            Ref<Kelvo::Http::Cookie> cookie(new Kelvo::Http::Cookie(kBrowseSessionCookie, ""));
            cookie->SetPath(state->serviceName);
            cookie->SetMaxAge(0);
            cookie->SetHttpOnly(true);
            answer->AddCookie(cookie);
            SendRedirect(answer.get(), state->serviceName + "/login");
         } catch (const std::exception& e) {
            Log(state->logger, kLogWarning, "Cannot answer the log-out of session %1: %2", session->GetId(), e);
         }
      });
   }

   Ref<BrowseState> _state;
};

class DebugBrowseAdapterImpl : public DebugBrowseAdapter, public Kelvo::ObjectImpl {
public:
   DebugBrowseAdapterImpl(Ref<BrowseState> state, Ref<Kelvo::System::ServerSocket> socket)
      : _state(std::move(state)), _socket(std::move(socket)) {
      _http = Kelvo::Http::CreateHttpSvc(_socket, _state->logger, Kelvo::Http::GetDefaultResponseHeadersDefinitions());
      // One handler serves every path under the service name.
      _http->AddHandler(_state->serviceName, Ref<Kelvo::Http::RequestHandler>(new BrowseHandler(_state)));
   }
   // Destruction stops the service if Stop was not called.
   ~DebugBrowseAdapterImpl() override { Stop(); }

   void SetRoots(std::vector<Ref<MoRef>> roots, LoginFn login, LogoutFn logout, LookupFn lookup,
                 SessionFn session) override {
      _state->SetCallbacks({std::move(roots), std::move(login), std::move(logout), std::move(lookup),
                            std::move(session)});
   }

   void Start() override {
      std::lock_guard<std::mutex> guard(_mutex);
      // Once stopped, the adapter cannot start again.
      if (_stopped) throw Kelvo::InvalidStateException("The browse adapter was stopped");
      _http->Start();
      Log(_state->logger, Kelvo::Service::kLogVerbose, "Browse adapter serving %1 on %2", _state->serviceName, _socket->GetAddress());
   }

   void Stop() override {
      std::lock_guard<std::mutex> guard(_mutex);
      // Stop is idempotent; the HTTP service stops before the socket is closed.
      if (_stopped) return;
      _stopped = true;
      _http->Stop();
      _socket->Close();
   }

   const std::string& GetServiceName() const override { return _state->serviceName; }

private:
   std::mutex _mutex;
   bool _stopped = false;
   Ref<BrowseState> _state;
   Ref<Kelvo::System::ServerSocket> _socket;
   Ref<Kelvo::Http::HttpSvc> _http;
};

}  // namespace

void CreateDebugBrowseAdapter(const Ref<Kelvo::Service::Logger>& logger, AdapterServer* server,
                              Kelvo::System::ServerSocket* socket, const Version* version,
                              const std::string& serviceName, Ref<DebugBrowseAdapter>& out) {
   // A null socket is rejected before anything is built.
   if (!socket) throw Kelvo::InvalidArgumentException("The browse adapter needs a server socket");
   // The name is also the session cookie's path: plain path characters only.
   bool plain = serviceName.size() >= 2 && serviceName[0] == '/' && serviceName.back() != '/';
   // Allowed are letters, digits and "/-_.~"; "/browse" passes, while "/", "/a/" and "/a b" are
   // rejected.
   for (char c : serviceName) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/-_.~", c));
   if (!plain) throw Kelvo::InvalidArgumentException("Invalid browse service name '" + serviceName + "'");
   // The state and the adapter take references to the server and the socket.
   Ref<BrowseState> state(new BrowseState(logger, Ref<AdapterServer>(server), version, serviceName));
   out = new DebugBrowseAdapterImpl(state, Ref<Kelvo::System::ServerSocket>(socket));
}

}  // namespace Ovrel
