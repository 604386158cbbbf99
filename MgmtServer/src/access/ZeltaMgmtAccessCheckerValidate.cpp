// The access checker as the adapter server's validator.
#include "Kelvo/Exception.h"
#include "Kelvo/Service/SessionManager.h"
#include "Ovrel/Faults.h"
#include "Ovrel/Primitive.h"
#include "Ovrel/SessionObjects.h"
#include "Ovrel/Soap/HttpAdapter.h"
#include "Zun/Types.h"
#include "ZeltaMgmtAccessChecker.h"
#include "ZeltaMgmtPrivChecker.h"
#include "ZeltaMgmtServer.h"
#include "ZeltaMgmtSessionAuthData.h"

using Kelvo::Ref;
using Kelvo::Service::kLogError;
using Kelvo::Service::kLogInfo;
using Kelvo::Service::kLogWarning;
using Kelvo::Service::Log;

// Returns the framework session behind an HTTP adapter session, or null for any other kind of
// session; Validate then treats the call as having no login.
Kelvo::Session* ZeltaMgmtAccessChecker::FrameworkSessionOf(Ovrel::Session* session) {
   auto* http = dynamic_cast<Ovrel::Soap::HttpSession*>(session);
   return http ? http->GetHttpSession() : nullptr;
}

// Sends the fault only when the activation has a response to send it on. It always returns false,
// so every refusal path can end with `return Refuse(...)`.
bool ZeltaMgmtAccessChecker::Refuse(Ovrel::Activation* activation, Ovrel::MethodFault* fault) {
   if (Ref<Ovrel::ActivationResponse> response = activation->GetResponse()) response->SendFault(fault);
   return false;
}

bool ZeltaMgmtAccessChecker::RefuseNotAuthenticated(Ovrel::Activation* activation) {
   Ref<Zun::Fault::NotAuthenticated> fault(
      new Zun::Fault::NotAuthenticated(activation->GetMoRef(), std::string(), nullptr));
   return Refuse(activation, fault.get());
}

// Returns true to let the call run. Before deciding, it sends any refusal as a fault.
bool ZeltaMgmtAccessChecker::Validate(Ovrel::Activation* activation) {
   // The checks that read the caller's connection see the call's own.
   Kelvo::System::BindingOnStack binding(activation->GetBinding() ? activation->GetBinding()
                                                                  : Kelvo::System::GetCurrentBinding());
   Kelvo::Session* session = FrameworkSessionOf(activation->GetSession());
   // No login data means the session was never logged in: only anonymous methods or a certificate
   // login get through.
   Ref<Kelvo::SessionAuthData> loginData = session ? session->GetAuthData() : nullptr;

   if (!loginData) {
      Ovrel::ManagedMethod* method = activation->GetMethod();
      const char* privilege = method ? method->GetPrivilege() : nullptr;
      // Methods marked with the anonymous privilege run without any login.
      if (privilege && std::string(privilege) == kAnonymousPrivilege) return true;
      // On success, this installs thumbprint login data on the session, so that session's later
      // calls take the logged-in path and return at the thumbprint check below.
      if (session && LoginByThumbprint(session)) return true;
      return RefuseNotAuthenticated(activation);
   }

   Ovrel::MoRef* moRef = activation->GetMoRef();
   bool sessionFlag = false;
   // The call fills sessionFlag. CheckPrivileges later uses it to skip the method's own privilege
   // and to accept a call that yields no checks.
   if (!moRef || !Ovrel::IsMoIdAllowedForSession(moRef->GetId(), session, sessionFlag)) {
      Ref<Ovrel::Fault::ManagedObjectNotFound> fault(new Ovrel::Fault::ManagedObjectNotFound());
      fault->obj = moRef;
      return Refuse(activation, fault.get());
   }

   Ref<ZeltaMgmtPrivChecker> privChecker = ZeltaMgmtPrivChecker::GetInstance();
   // Until Enable has stored a validator, every logged-in call is refused as not authenticated,
   // not just dynamic-privilege calls.
   if (!privChecker->HasValidator()) {
      Log(_logger, kLogError, "Validator is not registered, all requests will be rejected!");
      return RefuseNotAuthenticated(activation);
   }

   auto* data = dynamic_cast<ZeltaMgmtSessionAuthData*>(loginData.get());
   // Thrown outside the try block below, so it is not turned into a fault here.
   if (!data) throw Kelvo::TypeMismatchException("The session's login data is not the access checker's");
   // Only the daemon's own certificate skips the privilege check: a manager
   // login without a cookie never does.
   if (data->GetLoginKind() == ZeltaMgmtSessionAuthData::LoginKind::kThumbprint) return true;

   try {
      // Returns at once for sessions without a cookie or with a job already pending, so most calls
      // only re-arm a keep-alive when the last one has finished.
      data->ScheduleKeepAliveTimer(session);
      const std::string user = data->GetUserName();
      // The installation's own service accounts, derived from its domain name and machine id, skip
      // the manager's check entirely.
      if (privChecker->IsPrivilegedUser(user)) return true;
      // Makes this activation current, so that CurrentMoRef and CurrentLoginUserName inside the
      // checker read this call and not another.
      Ovrel::ActivationOnStack current(activation, Ovrel::GetCurrentActivation());
      privChecker->CheckPrivileges(data->GetManagerSessionKey(), moRef, activation->GetMethod(),
                                   activation->GetArguments(), sessionFlag);
      if (Ovrel::RequestContext* context = activation->GetRequestContext()) {
         // A real user already placed in the request context is kept. Only a missing one is filled
         // with this session's user.
         if (!context->Get(kRealUserKey)) {
            Ref<Ovrel::Primitive<std::string>> boxed(new Ovrel::Primitive<std::string>(user));
            context->Set(kRealUserKey, boxed.get());
         }
      }
      return true;
   } catch (Zun::Fault::NotAuthenticated::Exception& e) {
      // Listed before the general MethodFault handler so it is matched first. Only a
      // not-authenticated outcome ends the session, and the client must log in again. Here session
      // cannot be null, since login data came from it.
      Kelvo::Service::GetSessionManager().RemoveSession(session->GetId());
      return Refuse(activation, e.GetFault());
   } catch (Ovrel::MethodFault::Exception& e) {
      // Other faults, such as a missing privilege or a check the manager was never sent, refuse
      // the call but keep the session.
      return Refuse(activation, e.GetFault());
   } catch (std::exception& e) {
      // Any other standard exception reaches the client as a RuntimeFault carrying its message.
      Ref<Ovrel::RuntimeFault> fault(new Ovrel::RuntimeFault());
      fault->msg = e.what();
      return Refuse(activation, fault.get());
   }
}

bool ZeltaMgmtAccessChecker::LoginByThumbprint(Kelvo::Session* session) {
   Ref<Kelvo::System::SSLBindingInfo> local, remote;
   // Needs the connection's SSL details and a peer certificate. A plain connection or a missing
   // remote side fails quietly.
   if (!session || !session->GetBindingInfo(local, remote) || !remote) return false;
   Ref<Kelvo::Crypto::Certificate> own = ZeltaMgmtServer::GetInstance()->GetCertificate();
   if (!own) return false;
   const std::string peer = remote->GetThumbprint();
   // A client that sent no certificate is simply not logged in this way.
   if (peer.empty()) return false;
   // Only a peer presenting the same certificate thumbprint as this server's own certificate is
   // accepted. Any other thumbprint is logged and refused.
   if (peer != own->GetThumbprint()) {
      Log(_logger, kLogWarning, "SSL thumbprint with '%1' was rejected.", peer);
      return false;
   }
   session->SetAuthData(ZeltaMgmtSessionAuthData::ForThumbprint(*this, GetPeerAddress(session)));
   Log(_logger, kLogInfo, "SSL thumbprint logged in as %1. %2", session->GetUserName(), session->GetId());
   return true;
}
