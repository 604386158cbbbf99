// The binding's view of its managed objects per session.
#pragma once

#include <vector>

#include "Ovrel/Activation.h"
#include "Ovrel/ManagedObject.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Stub.h"

namespace PyCppOvrel {

class MoManager {
public:
   // The binding's managed objects that session may see (Ovrel's session
   // ownership rule), in id order; without a session (or with one that is
   // not an HTTP session), those no session owns.
   static void GetObjects(Ovrel::Session* session, std::vector<Kelvo::Ref<Ovrel::ManagedObject>>& out);

   // A stub, of ref's managed type, of the Python-implemented object with
   // ref's id (the binding holds every one, among them those registered
   // through _ZeltaMgmtServer.RegisterObject). Its calls run in this process
   // on the calling thread and enter the Python method with the interpreter
   // lock taken by the binding; a Python failure arrives as its fault, an
   // unknown id as the managed-object-not-found fault. No reference, or one
   // of an unregistered type: Kelvo::InvalidArgumentException; a type
   // without stubs: the not-supported fault.
   static Kelvo::Ref<Ovrel::Stub> CreatePyMoStub(Ovrel::MoRef* ref);
};

}  // namespace PyCppOvrel
