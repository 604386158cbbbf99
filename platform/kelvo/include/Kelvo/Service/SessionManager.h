// The application's session manager (Kelvo/Session.h).
//
// Idle expiry runs on the thread pool's scheduler (and so on the test clock
// when one is installed): a session unused for its idle time-out is removed
// once that time has passed since its last use. RemoveSession and expiry
// close the login data outside the manager's lock.
//
// New sessions (CreateNewSession) are those of HTTP clients whose cookie no
// request has presented yet. A look-up by their HTTP session id, or login
// data attached to them, makes them ordinary sessions with the configured
// time-out. Until then they end after the short idle time of new sessions,
// and when the new sessions reach their limit the oldest new one ends
// first; one warning is logged per burst of such ends (none again until
// none happened for a minute). Http/Session.h names the settings.
#pragma once

#include <cstdint>
#include <string>

#include "Kelvo/Session.h"

namespace Kelvo {
namespace Service {

// Told of each session that ends (removed or expired), once, after its
// login data closed and outside the manager's lock.
class SessionEndListener : public virtual Object {
public:
   virtual void OnSessionEnded(const std::string& id) = 0;
};

class SessionManager {
public:
   virtual ~SessionManager() = default;
   // A new session; withHttpId gives it an HTTP session id. idleTimeoutUs 0
   // takes the configured session time-out (Http/Session.h).
   virtual Ref<Session> CreateSession(bool withHttpId, int64_t idleTimeoutUs) = 0;
   // A new session with an HTTP session id and the configured time-out, for
   // a client that has not presented a session cookie.
   virtual Ref<Session> CreateNewSession() = 0;
   virtual bool LookupSession(const std::string& id, Ref<Session>& out) = 0;
   // A session found so is no longer new.
   virtual bool LookupHttpSession(const std::string& httpSessionId, Ref<Session>& out) = 0;
   // Ends the session; false when unknown.
   virtual bool RemoveSession(const std::string& id) = 0;
   virtual size_t GetSessionCount() = 0;
   // How many of them are new.
   virtual size_t GetNewSessionCount() = 0;
   // The manager holds a listener until it is removed.
   virtual void AddEndListener(SessionEndListener* listener) = 0;
   virtual void RemoveEndListener(SessionEndListener* listener) = 0;
};

SessionManager& GetSessionManager();

}  // namespace Service
}  // namespace Kelvo
