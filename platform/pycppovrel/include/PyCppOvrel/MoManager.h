// The binding's view of its managed objects per session.
#pragma once

#include <vector>

#include "Ovrel/Activation.h"
#include "Ovrel/ManagedObject.h"

namespace PyCppOvrel {

class MoManager {
public:
   // The binding's managed objects that session may see (Ovrel's session
   // ownership rule), in id order; without a session (or with one that is
   // not an HTTP session), those no session owns.
   static void GetObjects(Ovrel::Session* session, std::vector<Kelvo::Ref<Ovrel::ManagedObject>>& out);
};

}  // namespace PyCppOvrel
