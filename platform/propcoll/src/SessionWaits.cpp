/*
 * Tracks one session's waits: Arrive hands back any parked wait to be ended and makes the newcomer
 * latest, Park admits only the latest uncanceled wait into the single parked slot, and an
 * unwritten answer waits for the next wait's version check.
 */
#include "SessionWaits.h"

#include <utility>

namespace Ovrel {
namespace PropcollDetail {

uint64_t SessionWaits::Arrive(std::vector<uint64_t>& older, uint64_t order) {
   older = TakeParked();
   _latestOrder = order;
   _latestInCall = true;
   // Pre-increment starts arrival numbers at 1, so 0 never names a wait.
   return _latest = ++_arrivals;
}

bool SessionWaits::Park(uint64_t id, uint64_t arrival) {
   if (!IsWanted(arrival)) return false;
   _parked = id;
   _latestInCall = false;
   return true;
}

bool SessionWaits::Remove(uint64_t id) {
   if (id == 0 || _parked != id) return false;
   _parked = 0;
   return true;
}

std::vector<uint64_t> SessionWaits::TakeParked() {
   std::vector<uint64_t> taken;
   if (_parked) taken.push_back(_parked);
   _parked = 0;
   return taken;
}

void SessionWaits::KeepUnwritten(uint64_t version, Kelvo::Ref<UpdateSet> updates) {
   _unwritten = std::move(updates);
   _unwrittenVersion = version;
}

Kelvo::Ref<SessionWaits::UpdateSet> SessionWaits::TakeUnwritten(const std::string& given, uint64_t current) {
   Kelvo::Ref<UpdateSet> kept = std::move(_unwritten);
   _unwritten = nullptr;
   // Kept at version 5 with current 5 and given "4", it is returned; any mismatch discards it,
   // since it was already moved out.
   if (!kept || current != _unwrittenVersion || given != std::to_string(_unwrittenVersion - 1)) return nullptr;
   return kept;
}

}  // namespace PropcollDetail
}  // namespace Ovrel
