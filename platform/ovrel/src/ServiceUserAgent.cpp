/*
 * Wraps another HTTP user agent and forwards sending, cookie store and connection queries, and
 * closing to it, keeping an extra path string alongside. Cloning with a new cookie store wraps the
 * inner agent's clone again, so the path carries over.
 */
#include "Ovrel/ServiceUserAgent.h"

namespace Ovrel {

ServiceUserAgent::ServiceUserAgent(Kelvo::Ref<Kelvo::Http::UserAgent> agent, std::string path)
   : _agent(std::move(agent)), _path(std::move(path)) {
   // The null check lets every forwarding method dereference _agent without testing it.
   if (!_agent) throw Kelvo::InvalidArgumentException("A service user agent needs an HTTP user agent");
}

Kelvo::Http::ClientResponse ServiceUserAgent::Send(const Kelvo::Http::ClientRequest& request) {
   return _agent->Send(request);
}

Kelvo::Ref<Kelvo::Http::CookieStore> ServiceUserAgent::GetCookieStore() const { return _agent->GetCookieStore(); }

Kelvo::Ref<Kelvo::Http::ConnectionSpec> ServiceUserAgent::GetConnectionSpec() const {
   return _agent->GetConnectionSpec();
}

void ServiceUserAgent::Close() { _agent->Close(); }

Kelvo::Ref<Kelvo::Http::UserAgent> ServiceUserAgent::WithCookieStore(
   const Kelvo::Ref<Kelvo::Http::CookieStore>& cookies) {
   // The clone is again a ServiceUserAgent holding the same path; only the inner agent is rebuilt
   // with the new cookies.
   return Kelvo::Ref<Kelvo::Http::UserAgent>(new ServiceUserAgent(_agent->WithCookieStore(cookies), _path));
}

// For an inner agent that prints as A and a path /p, this yields "<A, /p>".
std::string ServiceUserAgent::ToString() const { return "<" + _agent->ToString() + ", " + _path + ">"; }

}  // namespace Ovrel
