// The debug browse adapter: read-only HTML pages over HTTP/1.1 that show the
// process's managed objects, one page per object with its properties and
// links to the objects they reference.
//
// Paths, below the service name svc (e.g. "/zelta/mob"):
//   svc                 the roots (a list of links)
//   svc/mo/<id>         the object registered under id (URL-encoded)
//   svc/login           GET: the login form; POST: user name and password
//                       (application/x-www-form-urlencoded: "userName",
//                       "password")
//   svc/logout          POST with the form field "token" of the page
// A request without a logged-in session is redirected (303) to the login
// form. A successful login always gets a new session (cookie
// kBrowseSessionCookie, HttpOnly, Path=svc); the session that made the
// request is ended. A refused login answers the form again with 401.
//
// Property values are read through the adapter server given at creation,
// as calls of the object's property methods in the logged-in session (so
// its validators decide what a user may read). No other method is ever
// invoked. Every text that comes from outside the page (ids, names, values,
// fault messages) is HTML-escaped. Passwords are never logged.
//
// The callbacks (SetRoots):
//   login(user, password) -> logged in: runs on the thread pool with the
//     current activation carrying the new browser session (Soap::HttpSession)
//     and the request's connection binding;
//   logout(session): when the user logs out;
//   lookup(id, out object) -> found;
//   session(session) -> the session's user name; "" means not logged in.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Kelvo/Object.h"
#include "Kelvo/Service/Logger.h"
#include "Kelvo/Session.h"
#include "Kelvo/System/Socket.h"
#include "Ovrel/AdapterServer.h"
#include "Ovrel/ManagedObject.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/VersionMap.h"

namespace Ovrel {

constexpr const char kBrowseSessionCookie[] = "ovrel_browse_session";

class DebugBrowseAdapter : public virtual Kelvo::Object {
public:
   using LoginFn = std::function<bool(const std::string& userName, const std::string& password)>;
   using LogoutFn = std::function<void(Kelvo::Session* session)>;
   using LookupFn = std::function<bool(const std::string& id, Kelvo::Ref<ManagedObject>& out)>;
   using SessionFn = std::function<std::string(Kelvo::Session* session)>;

   // Before Start; a later call replaces the roots and callbacks.
   virtual void SetRoots(std::vector<Kelvo::Ref<MoRef>> roots, LoginFn login, LogoutFn logout, LookupFn lookup,
                         SessionFn session) = 0;
   // Start serves the socket; Stop stops accepting, closes the open
   // connections and closes the socket (its file is removed). Stop may be
   // repeated; a stopped adapter is not started again.
   virtual void Start() = 0;
   virtual void Stop() = 0;
   virtual const std::string& GetServiceName() const = 0;
};

// Throws Kelvo::InvalidArgumentException for a null socket or a service
// name that is not an absolute path.
void CreateDebugBrowseAdapter(const Kelvo::Ref<Kelvo::Service::Logger>& logger, AdapterServer* server,
                              Kelvo::System::ServerSocket* socket, const Version* version,
                              const std::string& serviceName, Kelvo::Ref<DebugBrowseAdapter>& out);

}  // namespace Ovrel
