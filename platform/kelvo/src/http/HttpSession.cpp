/*
 * Reads the HTTP session settings from the app's configuration, checking each against its range,
 * and ties requests to application sessions through a cookie. ResolveSession looks up the session
 * the cookie names, or creates one and sets its cookie on the response. GetAppSessionFromCookie
 * makes the same lookup and, when the session holds a CSRF token, also requires a matching token.
 * Session ids and CSRF tokens are reached through a dynamic_cast to SessionImpl. Any other Session
 * gives an empty id, and SetCsrfToken throws for it.
 */
#include "Kelvo/Http/Session.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "../service/SessionImpl.h"
#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "Kelvo/Service/SessionManager.h"

namespace Kelvo {
namespace Http {

namespace {

// The value read, whether configured or the fallback, must lie within low..high inclusive, or this
// throws with the key and the value in the message.
int32_t GetIntInRange(Service::ConfigSection& root, const char* key, int32_t fallback, int32_t low, int32_t high) {
   int32_t value = root.GetInt(key, fallback);
   if (value < low || value > high)
      throw InvalidArgumentException(std::string(key) + " must be " + std::to_string(low) + " to " +
                                     std::to_string(high) + ", not " + std::to_string(value));
   return value;
}

}  // namespace

SessionParameters GetSessionParameters() {
   SessionParameters p;
   Service::App* app = Service::GetApp();
   // Without an app, the defaults as SessionParameters holds them are returned unchecked.
   if (!app) return p;
   Ref<Service::ConfigSection> root = app->GetConfigRoot();
   p.sessionTimeoutMinutes =
      GetIntInRange(*root, "kelvo/http/sessionTimeoutMinutes", p.sessionTimeoutMinutes, 1, 1440);
   p.csrfHeaderName = root->GetString("kelvo/http/csrfHeaderName", p.csrfHeaderName);
   p.newSessionIdleSeconds =
      GetIntInRange(*root, "kelvo/http/newSessionIdleSeconds", p.newSessionIdleSeconds, 1, 86400);
   // A new session may not idle longer than the whole timeout: a 5-minute timeout with 600 idle
   // seconds gives 300.
   p.newSessionIdleSeconds = std::min(p.newSessionIdleSeconds, p.sessionTimeoutMinutes * 60);
   p.newSessionLimit = GetIntInRange(*root, "kelvo/http/newSessionLimit", p.newSessionLimit, 1, 1000000);
   return p;
}

int ResolveSession(Request* request, const std::string& cookieName, Response* response, Ref<Session>& out) {
   Service::SessionManager& manager = Service::GetSessionManager();
   if (Cookie* cookie = request->GetCookie(cookieName)) {
      // A cookie naming no live session falls through, so a new session and a replacing cookie are
      // made.
      if (manager.LookupHttpSession(cookie->GetValue(), out)) return kSessionFound;
   }
   Ref<Session> session = manager.CreateNewSession();
   Ref<Cookie> cookie;
   CreateCookie(cookieName, GetHttpSessionIdFromAppSession(session.get()), cookie);
   cookie->SetHttpOnly(true);
   // The cookie is marked Secure only when the request itself came over TLS.
   cookie->SetSecure(request->IsTls());
   response->AddCookie(cookie);
   out = session;
   return kSessionCreated;
}

bool GetAppSessionFromCookie(const std::string& cookieValue, const std::function<std::string()>& csrfToken,
                             Ref<Session>& out) {
   Ref<Session> session;
   if (!Service::GetSessionManager().LookupHttpSession(cookieValue, session)) return false;
   auto* impl = dynamic_cast<Service::SessionImpl*>(session.get());
   std::string expected = impl ? impl->GetCsrfToken() : std::string();
   // An empty stored token means no check, and the caller's token callback is then not called.
   if (!expected.empty()) {
      std::string given = csrfToken ? csrfToken() : std::string();
      if (!ConstantTimeEquals(expected, given)) return false;
   }
   out = session;
   return true;
}

std::string GetHttpSessionIdFromAppSession(Session* session) {
   auto* impl = dynamic_cast<Service::SessionImpl*>(session);
   return impl ? impl->GetHttpId() : std::string();
}

void SetCsrfToken(Session* session, const std::string& token) {
   auto* impl = dynamic_cast<Service::SessionImpl*>(session);
   if (!impl) throw InvalidArgumentException("Not a framework session");
   impl->SetCsrfToken(token);
}

bool ConstantTimeEquals(const std::string& a, const std::string& b) {
   if (a.size() != b.size()) return false;
   // Sizes differ: unequal at once. Two empty strings are equal without calling CRYPTO_memcmp.
   return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace Http
}  // namespace Kelvo
