// The daemon's property collector: the configuration check and creation of
// the server's start step.
#pragma once

#include "Kelvo/Service/Logger.h"
#include "Ovrel/AdapterServer.h"
#include "Zun/Types.h"

namespace ZeltaMgmt {

extern const char kPropertyCollectorName[];

// Nothing when not enabled. Otherwise checks the runtime's
// maxWaitSecondsLimit (it must lie strictly between 0 and 60 times the HTTP
// session time-out in minutes), creates the collector, registers it with
// server and answers it. A bad limit is logged at level 3 and throws
// Kelvo::InvalidArgumentException "Invalid property collector config".
Kelvo::Ref<Ovrel::Core::PropertyCollector> InitPropertyCollector(bool enabled, Ovrel::AdapterServer* server,
                                                                 Kelvo::Service::Logger* logger);

}  // namespace ZeltaMgmt
