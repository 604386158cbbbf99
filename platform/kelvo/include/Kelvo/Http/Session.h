// HTTP sessions of the framework's servers.
//
// Session parameters come from the configuration: "kelvo/http/sessionTimeoutMinutes"
// (30; 1 to 1440), "kelvo/http/csrfHeaderName" ("X-CSRF-Token"), and for
// sessions whose cookie no request has presented yet
// "kelvo/http/newSessionIdleSeconds" (60; 1 to 86400, never longer than the
// session time-out) and "kelvo/http/newSessionLimit" (10000; 1 to 1000000).
//
// ResolveSession(request, cookieName, response, out) finds the session whose
// HTTP session id is the value of the request's cookie cookieName (result
// 1), or creates one (result 2) and adds the cookie "cookieName=<HTTP
// session id>; Path=/; HttpOnly" (and "; Secure" on TLS connections) to the
// response. A created session is new (SessionManager::CreateNewSession)
// until a request presents its cookie. 0 is never answered by this framework
// (kept for callers that test it: no session).
//
// GetAppSessionFromCookie(value, csrf, out) finds the session whose HTTP
// session id is value; when that session carries a CSRF token (SetCsrfToken),
// csrf() must give the same text (compared in constant time), or no session
// is found. GetHttpSessionIdFromAppSession answers the HTTP session id, ""
// for a session made without one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Kelvo/Http/Request.h"
#include "Kelvo/Http/Response.h"
#include "Kelvo/Session.h"

namespace Kelvo {
namespace Http {

struct SessionParameters {
   int32_t sessionTimeoutMinutes = 30;
   std::string csrfHeaderName = "X-CSRF-Token";
   int32_t newSessionIdleSeconds = 60;
   int32_t newSessionLimit = 10000;
};

SessionParameters GetSessionParameters();

enum ResolveSessionResult : int { kSessionNone = 0, kSessionFound = 1, kSessionCreated = 2 };

int ResolveSession(Request* request, const std::string& cookieName, Response* response, Ref<Session>& out);
bool GetAppSessionFromCookie(const std::string& cookieValue, const std::function<std::string()>& csrfToken,
                             Ref<Session>& out);
std::string GetHttpSessionIdFromAppSession(Session* session);
// The token later requests of this session must present; "" for none.
void SetCsrfToken(Session* session, const std::string& token);

// Equal texts, in time independent of where they differ.
bool ConstantTimeEquals(const std::string& a, const std::string& b);

}  // namespace Http
}  // namespace Kelvo
