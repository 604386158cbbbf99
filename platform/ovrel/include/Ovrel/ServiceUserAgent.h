// An HTTP user agent bound to a service path: it forwards every operation to
// the wrapped agent and names the path in its text form
// ("<wrapped agent, path>"). Client services take their path from it.
#pragma once

#include <string>

#include "Kelvo/Http/UserAgent.h"

namespace Ovrel {

class ServiceUserAgent : public Kelvo::Http::UserAgent, public Kelvo::ObjectImpl {
public:
   ServiceUserAgent(Kelvo::Ref<Kelvo::Http::UserAgent> agent, std::string path);
   Kelvo::Http::ClientResponse Send(const Kelvo::Http::ClientRequest& request) override;
   Kelvo::Ref<Kelvo::Http::CookieStore> GetCookieStore() const override;
   Kelvo::Ref<Kelvo::Http::ConnectionSpec> GetConnectionSpec() const override;
   void Close() override;
   // The wrapped agent's WithCookieStore, on the same path.
   Kelvo::Ref<Kelvo::Http::UserAgent> WithCookieStore(const Kelvo::Ref<Kelvo::Http::CookieStore>& cookies) override;
   const std::string& GetPath() const { return _path; }
   const Kelvo::Ref<Kelvo::Http::UserAgent>& GetWrappedAgent() const { return _agent; }
   std::string ToString() const override;

private:
   Kelvo::Ref<Kelvo::Http::UserAgent> _agent;
   std::string _path;
};

}  // namespace Ovrel
