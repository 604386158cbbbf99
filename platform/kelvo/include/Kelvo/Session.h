// The framework's sessions: who calls, across requests and connections.
//
// A session has an id (for logs: "session-" and 16 hex digits, no secret),
// login data (SessionAuthData) that callers attach, a locale object, and an
// idle time-out; the application's session manager (Service/SessionManager.h)
// ends it when it stays unused that long, or when removed. Ending a session
// closes its login data once.
//
// Sessions of HTTP clients also have an HTTP session id: the value of their
// session cookie (32 random hex digits; a secret, never logged), and may
// carry a CSRF token that requests must present (Http/Session.h).
#pragma once

#include <cstdint>
#include <string>

#include "Kelvo/Http/Binding.h"
#include "Kelvo/Object.h"

namespace Kelvo {

class Session;

class SessionAuthData : public virtual Object {
public:
   // Called when attached to a session.
   virtual void OnAttach(Session*) {}
   // Called once when the session ends (and by owners that end it early).
   virtual void Close() {}
   virtual std::string GetUserName() const = 0;
};

class Session : public virtual Object {
public:
   virtual const std::string& GetId() const = 0;
   virtual Ref<SessionAuthData> GetAuthData() const = 0;
   virtual void SetAuthData(const Ref<SessionAuthData>& data) = 0;
   // The login data's user name; "" without login data.
   virtual std::string GetUserName() const = 0;
   virtual Ref<Object> GetLocale() const = 0;
   virtual void SetLocale(const Ref<Object>& locale) = 0;
   virtual int64_t GetIdleTimeoutUs() const = 0;
   // Marks the session used now (lookups through the framework do this).
   virtual void Touch() = 0;
   virtual bool IsEnded() const = 0;

   // The end points of type T of the connection of the current request
   // (System::GetCurrentBinding); false outside a request or without such an end.
   template <class T>
   bool GetBindingInfo(Ref<T>& local, Ref<T>& remote) const {
      System::ConnectionBinding* binding = System::GetCurrentBinding();
      if (!binding) return false;
      return binding->GetInfo(local, remote);
   }
};

}  // namespace Kelvo
