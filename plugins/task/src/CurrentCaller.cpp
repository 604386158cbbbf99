/*
 * Finds the session and login data of the call served on the current thread, through its
 * activation's HTTP session.
 */
#include "CurrentCaller.h"

#include "Ovrel/Activation.h"
#include "Ovrel/Soap/HttpAdapter.h"

using Kelvo::Ref;

namespace {

Kelvo::Session* CurrentSession(Ovrel::Activation* activation) {
   // Only an HTTP session yields a session; any other kind gives null.
   auto* session = activation ? dynamic_cast<Ovrel::Soap::HttpSession*>(activation->GetSession()) : nullptr;
   return session ? session->GetHttpSession() : nullptr;
}

}  // namespace

Ref<Kelvo::SessionAuthData> CurrentAuthData() {
   Kelvo::Session* session = CurrentSession(Ovrel::GetCurrentActivation());
   return session ? session->GetAuthData() : nullptr;
}

std::string CurrentCallerName() {
   Ovrel::Activation* activation = Ovrel::GetCurrentActivation();
   if (!activation) return std::string();
   // A user alice gives "user alice"; a session without login data falls back to its session id.
   if (Ref<Kelvo::SessionAuthData> data = CurrentAuthData()) return "user " + data->GetUserName();
   return "session " + activation->GetSessionId();
}
