// When a session's parked waits are delivered to: a session woken (it has
// work) is handed to one sweep, which starts its delivery; a session is
// delivered to once at a time, so that its answers keep their order, and one
// woken during its delivery is delivered to again after it. Keeps only the
// sessions woken and those being delivered to. Not locked: the collector's
// lock guards it; the collector runs the sweeps and deliveries.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace Ovrel {
namespace PropcollDetail {

class DeliveryScheduler {
public:
   // The session has work: true when a sweep is to be queued now (none is).
   bool Wake(const std::string& session);
   // For the sweep: the sessions woken since the last one.
   std::vector<std::string> TakeWoken();
   // Before delivering to a session the sweep took: false when a delivery to
   // it is under way (it is delivered to again after that one).
   bool Begin(const std::string& session);
   // After a delivery: true when a sweep is to be queued now (the session was
   // woken during the delivery).
   bool End(const std::string& session);

   bool IsDelivering(const std::string& session) const { return _delivering.count(session) != 0; }

private:
   std::set<std::string> _woken;
   std::map<std::string, bool> _delivering;  // session -> woken meanwhile
   bool _sweepQueued = false;
};

}  // namespace PropcollDetail
}  // namespace Ovrel
