// Manager sessions for tests of the daemon's checks: a manager login over the
// binding's local manager connection (the daemon must have been started
// against a running manager, e.g. ZeltaTest::FakeManager) and the login data
// a daemon session carries for a user.
#pragma once

#include <string>
#include <utility>

#include "Kelvo/Object.h"
#include "Kelvo/Session.h"
#include "PyCppOvrel/SoapConnection.h"
#include "Zun/Types.h"

namespace ZeltaTest {

// The login data of a daemon session that names user.
class LoginData : public Kelvo::SessionAuthData, public Kelvo::ObjectImpl {
public:
   explicit LoginData(std::string user) : _user(std::move(user)) {}
   std::string GetUserName() const override { return _user; }

private:
   std::string _user;
};

// Logs user in at the manager; the new manager session's key.
inline std::string ManagerLogin(const std::string& user, const std::string& password) {
   Kelvo::Ref<PyCppOvrel::SoapConnection> connection =
      PyCppOvrel::SoapConnection::GetLocalZunServiceConnection(Zun::ostraNamespaceId);
   Kelvo::Ref<Zun::ServiceInstance> instance =
      Kelvo::DynamicCast<Zun::ServiceInstance>(connection->GetServiceInstance(nullptr));
   Kelvo::Ref<Zun::ServiceContent> content;
   instance->RetrieveServiceContent(content);
   Kelvo::Ref<Zun::SessionManager> sessions(
      new Zun::SessionManagerStub(content->sessionManager.get(), connection->GetStubAdapter().get(), nullptr));
   Kelvo::Ref<Zun::UserSession> session;
   sessions->Login(user, password, Kelvo::Optional<std::string>(), session);
   return session->key;
}

}  // namespace ZeltaTest
