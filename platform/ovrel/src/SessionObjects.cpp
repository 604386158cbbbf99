/*
 * Keeps a process-wide map from managed object id to the id of the session that owns it, guarded
 * by one mutex, and answers whether a given session may use an id.
 */
#include "Ovrel/SessionObjects.h"

#include <map>
#include <mutex>

namespace Ovrel {

namespace {

std::mutex gOwnersMutex;
std::map<std::string, std::string>& Owners() {
   // A function-local static, so the map is built on first use regardless of static initialization
   // order.
   static std::map<std::string, std::string> owners;
   return owners;
}

}  // namespace

void SetMoIdSessionOwner(const std::string& moId, const std::string& sessionId) {
   std::lock_guard<std::mutex> guard(gOwnersMutex);
   Owners()[moId] = sessionId;
}

void ClearMoIdSessionOwner(const std::string& moId) {
   std::lock_guard<std::mutex> guard(gOwnersMutex);
   Owners().erase(moId);
}

bool IsMoIdAllowedForSession(const std::string& moId, Kelvo::Session* session, bool& sessionFlag) {
   sessionFlag = false;
   std::lock_guard<std::mutex> guard(gOwnersMutex);
   auto it = Owners().find(moId);
   // Ids with no recorded owner are open to every session, and sessionFlag stays false.
   if (it == Owners().end()) return true;
   // An owned id needs a session whose id matches the owner; a null session is refused.
   if (!session || session->GetId() != it->second) return false;
   sessionFlag = true;
   return true;
}

}  // namespace Ovrel
