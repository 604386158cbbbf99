#include "PyCppOvrel/MoManager.h"

#include "Ovrel/MoRef.h"
#include "Ovrel/SessionObjects.h"
#include "Ovrel/Soap/HttpAdapter.h"
#include "PyCppOvrel/PyMoManager.h"

namespace PyCppOvrel {

void MoManager::GetObjects(Ovrel::Session* session, std::vector<Kelvo::Ref<Ovrel::ManagedObject>>& out) {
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

}  // namespace PyCppOvrel
