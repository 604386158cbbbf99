/*
 * Opens the local manager's SOAP connection for the storage-monitoring namespace and creates typed
 * stubs that call through that connection's stub adapter.
 */
#include "PyCppOvrel/LorqConnection.h"

#include "Ovrel/VersionMap.h"

using Kelvo::Ref;

namespace PyCppOvrel {

// Throws NotFound when the namespace has no version record or the record carries no namespace id.
Ref<LorqConnection> LorqConnection::GetLocalFendroConnection() {
   const Ovrel::OstraVersions* record = Ovrel::VersionMap::Get().GetRecord(kNamespace);
   if (!record || !record->namespaceId)
      throw Kelvo::NotFoundException("The storage-monitoring namespace '" + std::string(kNamespace) + "' is not loaded");
   return Ref<LorqConnection>(new LorqConnection(SoapConnection::GetLocalZunServiceConnection(*record->namespaceId)));
}

// Returns a new, empty context on each call; nothing is carried over from the current request.
Ref<Ovrel::RequestContext> LorqConnection::GetValidRequestContext() const {
   return Ref<Ovrel::RequestContext>(new Ovrel::RequestContext());
}

void LorqConnection::ThrowNotA(const std::string& what) {
   throw Kelvo::TypeMismatchException("The stub for " + what + " is not of the expected class");
}

// Throws when the type is null; otherwise builds a reference from the type and id and lets the
// type create the stub.
Ref<Ovrel::Stub> LorqConnection::CreateStubOfType(Ovrel::ManagedObjectType* type, const std::string& id,
                                                  Ovrel::RequestContext* context) const {
   if (!type) throw Kelvo::TypeMismatchException("No managed type for the stub of " + id);
   Ref<Ovrel::Stub> stub;
   type->CreateStub(Ovrel::MakeMoRef(type, id).get(), _soap->GetStubAdapter().get(), context, stub);
   return stub;
}

std::string LorqConnection::ToString() const { return "storage-monitoring " + _soap->ToString(); }

}  // namespace PyCppOvrel
