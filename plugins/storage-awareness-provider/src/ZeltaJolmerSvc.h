// The storage-awareness provider plug-in: its start-up creates, publishes
// and registers the provider's objects in a fixed order.
#pragma once

#include "ZeltaMgmt/SvcPlugin.h"

namespace ZeltaJolmer {

class ZeltaJolmerSvc : public ZeltaMgmt::SvcPlugin {
public:
   ZeltaJolmerSvc();

protected:
   ~ZeltaJolmerSvc() override = default;
   // Runs the components' Init functions in order; the first failure
   // propagates and what ran before it stays in place.
   void _Init() override;
   // Ends the storage-monitoring registration's waits; the provider's
   // objects stay registered.
   bool _Stop(int64_t timeoutUs) override;
};

}  // namespace ZeltaJolmer
