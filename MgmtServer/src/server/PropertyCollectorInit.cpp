/*
 * Checks the property collector's wait limit against the HTTP session time-out, then creates the
 * collector under a fixed name and registers it with the adapter server.
 */
#include "PropertyCollectorInit.h"

#include "Kelvo/Exception.h"
#include "Kelvo/Http/Session.h"
#include "Ovrel/PropertyCollector.h"

using Kelvo::Ref;
using Kelvo::Service::kLogError;
using Kelvo::Service::kLogInfo;
using Kelvo::Service::Log;

namespace ZeltaMgmt {

const char kPropertyCollectorName[] = "zelta-property-collector";

Ref<Ovrel::Core::PropertyCollector> InitPropertyCollector(bool enabled, Ovrel::AdapterServer* server,
                                                          Kelvo::Service::Logger* logger) {
   if (!enabled) return nullptr;
   int32_t limit = Ovrel::GetPropertyCollectorConfig().maxWaitSecondsLimit;
   // Minutes become seconds in 64 bits; for example, a 30-minute session gives 1800, so limits
   // from 1 to 1799 pass the check below.
   int64_t sessionSeconds = int64_t(Kelvo::Http::GetSessionParameters().sessionTimeoutMinutes) * 60;
   if (limit <= 0 || limit >= sessionSeconds) {
      Log(logger, kLogError, "Bad config: maxWaitSecondsLimit = %1", limit);
      throw Kelvo::InvalidArgumentException("Invalid property collector config");
   }
   // The limit is checked before the server, so a bad limit throws even when no server is given.
   if (!server) throw Kelvo::NotInitializedException("The adapter server is not initialized");
   Ref<Ovrel::Core::PropertyCollector> collector;
   Ovrel::CreatePropertyCollector(kPropertyCollectorName, server, collector);
   server->RegisterObject(collector.get());
   Log(logger, kLogInfo, "Initialized Property Collector '%1', maxWaitSecondsLimit: %2", kPropertyCollectorName,
       limit);
   return collector;
}

}  // namespace ZeltaMgmt
