/*
 * Connects Python-held managed objects to the framework: it lists the objects a session may see
 * and creates stubs that dispatch through PyMoManager.
 */
#include "PyCppOvrel/MoManager.h"

#include "Kelvo/Exception.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/SessionObjects.h"
#include "Ovrel/Soap/HttpAdapter.h"
#include "PyCppOvrel/PyMoManager.h"

namespace PyCppOvrel {

void MoManager::GetObjects(Ovrel::Session* session, std::vector<Kelvo::Ref<Ovrel::ManagedObject>>& out) {
   // Sessions that are not HTTP sessions pass a null framework session to the id filter; the
   // session flag it fills in is not used.
   auto* http = dynamic_cast<Ovrel::Soap::HttpSession*>(session);
   Kelvo::Session* frameworkSession = http ? http->GetHttpSession() : nullptr;
   std::vector<Kelvo::Ref<Ovrel::ManagedObject>> all;
   PyMoManager::Instance()->GetObjects(all);
   for (auto& object : all) {
      bool sessionFlag = false;
      if (Ovrel::IsMoIdAllowedForSession(object->_GetRef()->GetId(), frameworkSession, sessionFlag))
         out.push_back(object);
   }
}

// Throws when the reference is null or its type is not registered; the stub calls into
// PyMoManager's stub adapter.
Kelvo::Ref<Ovrel::Stub> MoManager::CreatePyMoStub(Ovrel::MoRef* ref) {
   if (!ref) throw Kelvo::InvalidArgumentException("No managed-object reference for a Python object stub");
   Ovrel::ManagedObjectType* type = ref->GetMoType();
   if (!type) throw Kelvo::InvalidArgumentException("Managed object type is not registered: " + ref->GetTypeName());
   Kelvo::Ref<Ovrel::Stub> stub;
   type->CreateStub(ref, PyMoManager::Instance()->GetStub(), nullptr, stub);
   return stub;
}

}  // namespace PyCppOvrel
