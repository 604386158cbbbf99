// The binding's connection to the storage-monitoring service on this host.
// The service answers on the manager's local endpoint (SOAP to 127.0.0.1 at
// the manager's local HTTP port, path "/sdk"), speaking the newest release
// of the namespace "fendro": the connection is the local SOAP connection of
// that namespace (SoapConnection::GetLocalZunServiceConnection), so it
// shares that connection's HTTP session and its test seam. Calls carry the
// session of that connection; a request context holds nothing further.
#pragma once

#include <string>

#include "Kelvo/Exception.h"
#include "Kelvo/Object.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Stub.h"
#include "Ovrel/Type.h"
#include "PyCppOvrel/SoapConnection.h"

namespace PyCppOvrel {

class LorqConnection : public Kelvo::ObjectImpl {
public:
   static constexpr const char* kNamespace = "fendro";

   // The local storage-monitoring connection. Throws Kelvo::NotFoundException
   // when the storage-monitoring bindings are not loaded.
   static Kelvo::Ref<LorqConnection> GetLocalFendroConnection();

   // A fresh request context for one stub's calls.
   Kelvo::Ref<Ovrel::RequestContext> GetValidRequestContext() const;

   // A stub of T (a managed interface or a stub class) for the object id,
   // typed as T's managed type. I names the managed interface of T.
   template <class T, class I = T>
   Kelvo::Ref<T> CreateStub(const std::string& id, Ovrel::RequestContext* context) const {
      return Narrow<T>(CreateStubOfType(Ovrel::GetMoType<I>(), id, context), id);
   }
   // A stub for the reference, of the reference's own managed type, narrowed
   // to T. A reference of an unknown type or one whose stub is not a T throws
   // Kelvo::TypeMismatchException.
   template <class T>
   Kelvo::Ref<T> CreateStub(Ovrel::MoRef* ref, Ovrel::RequestContext* context) const {
      return _soap->CreateStub<T>(ref, context);
   }

   const Kelvo::Ref<SoapConnection>& GetSoapConnection() const { return _soap; }
   std::string ToString() const override;

private:
   explicit LorqConnection(Kelvo::Ref<SoapConnection> soap) : _soap(std::move(soap)) {}

   template <class T>
   static Kelvo::Ref<T> Narrow(const Kelvo::Ref<Ovrel::Stub>& stub, const std::string& what) {
      Kelvo::Ref<T> typed = Kelvo::DynamicCast<T>(stub);
      if (!typed) ThrowNotA(what);
      return typed;
   }
   [[noreturn]] static void ThrowNotA(const std::string& what);
   Kelvo::Ref<Ovrel::Stub> CreateStubOfType(Ovrel::ManagedObjectType* type, const std::string& id,
                                            Ovrel::RequestContext* context) const;

   Kelvo::Ref<SoapConnection> _soap;
};

}  // namespace PyCppOvrel
