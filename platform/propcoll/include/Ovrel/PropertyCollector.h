// The runtime's property collector: a managed object (Ovrel::Core::
// PropertyCollector) served through an adapter server. Clients create
// filters naming objects by reference (optionally traversing a reference or
// reference-array property, e.g. a list view's "view") and the properties to
// report, then long-poll WaitForUpdatesEx for enter, modify and leave
// updates. Property changes come from the managed objects' property-provider
// part (PropertyProviderMixin::_RecordAssign under the write lock).
//
// Versions are decimal texts ("" or none: start over, every object of every
// filter of the session enters, and the answer comes at once, maybe without
// updates, so the client learns the version); an unknown version raises
// InvalidCollectorVersion. A wait returns at once when updates are pending,
// otherwise after maxWaitSeconds (bounded by maxWaitSecondsLimit; unset or
// negative: the limit) with no result, or with RequestCanceled once the
// session calls CancelWaitForUpdates or the collector is unregistered.
// Filters, versions and cancels belong to the calling session (calls outside
// an activation share one); a session's wait sees its own filters only.
// DestroyPropertyFilter of a filter the session does not hold raises
// ManagedObjectNotFound. Filter references are "<collector id>-filter-<n>"
// of the type ostra.core.PropertyCollector (there is no separate filter type).
// Paths name properties of the object itself (no nested paths). Every
// recorded change makes the pending waits compare their filters' objects
// again, so a wait costs in proportion to the objects its filters name.
//
// Configuration: "ovrel/propertyCollector/maxWaitSecondsLimit" of the
// application (900 when absent or without an application).
#pragma once

#include <cstdint>
#include <string>

#include "Kelvo/Object.h"
#include "Ovrel/AdapterServer.h"
#include "Ovrel/PropertyPath.h"
#include "Zun/Types.h"

namespace Ovrel {

struct PropertyCollectorConfig {
   int32_t maxWaitSecondsLimit = 900;
};

PropertyCollectorConfig GetPropertyCollectorConfig();

// A property collector whose managed-object id is name, reading objects
// through server's lookup. It is not registered: the caller registers it.
// It hears property changes from creation until it is unregistered from
// server (its _Unregistered), which also ends every wait.
void CreatePropertyCollector(const std::string& name, AdapterServer* server,
                             Kelvo::Ref<Core::PropertyCollector>& out);

}  // namespace Ovrel
