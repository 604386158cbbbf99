// The task service plug-in: makes the manager's tasks that calls return
// local objects of the daemon and lets Python code wait for a task.
#pragma once

#include "ZeltaMgmt/SvcPlugin.h"

class ZeltaTaskSvcPlugin : public ZeltaMgmt::SvcPlugin {
public:
   ZeltaTaskSvcPlugin();

protected:
   ~ZeltaTaskSvcPlugin() override = default;
   void _Init() override;
   bool _Stop(int64_t timeoutUs) override;
};
