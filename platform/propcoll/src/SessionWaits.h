// The waits of one collector session: which arrived last (the one its client
// reads), which one is parked, and an answer that could not be written,
// kept for the wait its client sends again. Updates go to the latest wait
// only: a newer wait ends the older ones, which take nothing. A newer wait
// with the same version is its client asking again (it gave the older up);
// one with another version (a fresh start) comes from another waiter of the
// session, and the older is told that it lost its place. Guarded by the
// collector's lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Zun/Types.h"

namespace Ovrel {
namespace PropcollDetail {

class SessionWaits {
public:
   using UpdateSet = Core::PropertyCollector::UpdateSet;

   // A wait with version (none: "") arrives: the session's latest from now
   // on. Its number; the waits parked before it go into older, to be ended.
   uint64_t Arrive(std::vector<uint64_t>& older, const std::string& version = std::string());
   bool IsLatest(uint64_t arrival) const { return arrival == _latest; }
   // Whether an older wait with version, ended by the latest, is to be told
   // so: it was a fresh start (which never answers without a version), or
   // the latest came with another version.
   bool IsReplacedByOther(const std::string& version) const {
      return version.empty() || version != _latestVersion;
   }
   // Parks the wait id that arrived as arrival; false when a newer one
   // arrived meanwhile (it is then ended instead).
   bool Park(uint64_t id, uint64_t arrival);
   // Forgets a parked wait; false when it is not parked.
   bool Remove(uint64_t id);
   // The parked waits, taken out.
   std::vector<uint64_t> TakeParked();
   // The parked wait (0: none).
   uint64_t Parked() const { return _parked; }
   bool empty() const { return _parked == 0; }

   // An answer of the session's version that was not written: kept for
   // the next wait, should it come with the version before.
   void KeepUnwritten(uint64_t version, Kelvo::Ref<UpdateSet> updates);
   // For a wait with version given while the session is at current: the
   // answer it missed, or null. Whatever was kept goes either way.
   Kelvo::Ref<UpdateSet> TakeUnwritten(const std::string& given, uint64_t current);

private:
   uint64_t _arrivals = 0;
   uint64_t _latest = 0;
   std::string _latestVersion;
   uint64_t _parked = 0;
   Kelvo::Ref<UpdateSet> _unwritten;
   uint64_t _unwrittenVersion = 0;
};

}  // namespace PropcollDetail
}  // namespace Ovrel
