// The waits of one collector session: the latest (the one its client reads),
// whether it still waits for its answer (in its call, or parked), which one
// the session canceled, and an answer that could not be written, kept for
// the wait its client sends again. Updates go to the latest wait only: a
// newer wait ends the older ones, which take nothing (the collector tells
// each whose client is still there that it lost its place), and a wait whose
// request came before that of the latest, still waiting, is the older one.
// Guarded by the collector's lock.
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

   // Whether a wait whose request came as order (where its request came
   // among all requests; 0: unknown) came before that of the latest wait,
   // which still waits for its answer: it has lost its place on its way.
   bool CameBeforeLatest(uint64_t order) const {
      return order != 0 && order < _latestOrder && (_parked != 0 || _latestInCall);
   }
   // A wait whose request came as order (0: unknown) arrives: the session's
   // latest from now on, in its call. Its number; the waits parked before it
   // go into older, to be ended.
   uint64_t Arrive(std::vector<uint64_t>& older, uint64_t order = 0);
   // The wait that arrived as arrival left its call without parking.
   void LeftCall(uint64_t arrival) {
      if (arrival == _latest) _latestInCall = false;
   }
   bool IsLatest(uint64_t arrival) const { return arrival == _latest; }
   // The session canceled its wait: the latest, parked or still collecting.
   void Cancel() { _canceled = _latest; }
   bool IsCanceled(uint64_t arrival) const { return arrival != 0 && arrival == _canceled; }
   // Whether updates may go to the wait that arrived as arrival.
   bool IsWanted(uint64_t arrival) const { return IsLatest(arrival) && !IsCanceled(arrival); }
   // Parks the wait id that arrived as arrival; false when a newer one
   // arrived meanwhile or the session canceled it (it is then ended instead).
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
   uint64_t _latestOrder = 0;
   bool _latestInCall = false;
   uint64_t _canceled = 0;
   uint64_t _parked = 0;
   Kelvo::Ref<UpdateSet> _unwritten;
   uint64_t _unwrittenVersion = 0;
};

}  // namespace PropcollDetail
}  // namespace Ovrel
