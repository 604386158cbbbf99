// The runtime's property collector: a managed object (Ovrel::Core::
// PropertyCollector) served through an adapter server. Clients create
// filters naming objects by reference (optionally traversing a reference or
// reference-array property, e.g. a list view's "view") and the properties to
// report, then long-poll WaitForUpdatesEx for enter, modify and leave
// updates. Property changes come from the managed objects' property-provider
// part (PropertyProviderMixin::_RecordAssign under the write lock); an
// object registered with or unregistered from the adapter server
// (NotifyRegistrationChanged) changes as a whole: a filter that names or
// reached it takes it in (enter) or lets it go (leave).
//
// Versions are decimal texts ("" or none: start over, every object of every
// filter of the session enters, and the answer comes at once, maybe without
// updates, so the client learns the version); an unknown version raises
// InvalidCollectorVersion. A wait returns at once when updates are pending,
// otherwise after maxWaitSeconds (bounded by maxWaitSecondsLimit; unset or
// negative: the limit) with no result, or with RequestCanceled once the
// session calls CancelWaitForUpdates, the session ends ("The session
// ended", also when it ends while the wait reads) or the collector is
// unregistered. A version stays valid while the session lives, until the
// next answer with updates hands out a newer one. A wait of a call (an
// activation) holds no thread meanwhile: it is parked and answered later
// through the activation's response; an in-process call outside an
// activation blocks its own thread.
//
// Every property is read for the caller as a direct call of its property
// method would be: in the caller's session, through the adapter server's
// validators and response filters. A property the caller may not read (a
// SecurityError such as NoPermission) is left out of the update; an object
// whose read answers ManagedObjectNotFound or NotAuthenticated (another
// session's object, a caller without a login) is left out altogether. Any
// other read failure (a SystemError of the manager's privilege check, a
// dropped connection) leaves the filter as it reported last: it takes a
// full snapshot again on a later delivery, after 0.2 s doubling up to 5 s
// while reads keep failing, and a warning names the object, the property
// and the failure once per run of failures. A wait or a check whose owed
// objects all wait for that retry (a check whose own reads did not fail)
// waits for it, a wait not past its deadline and a check at most a second
// past the retry's time, and answers what the retry brought (without
// updates: the next version, truncated while objects are owed).
//
// A session has one waiter: a newer wait (a check with maxWaitSeconds 0
// too) ends the session's parked wait, which takes no update; a wait whose
// request came over the connections before that of the session's latest
// wait still waiting (Kelvo::System::ConnectionBinding::GetRequestOrder) is
// the older one when it arrives. The ended wait, also one that lost its
// place before it parked or arrived, is answered RequestCanceled "Another wait of this
// session took its place" whatever its version, unless its client gave it
// up (its connection closed or its client shut its sending side: it asks
// again): then it ends empty. A fresh
// start (any other version than the latest is refused) takes the session
// over, and a later wait with the version that was the latest when the fresh
// start came is told the same (rather than InvalidCollectorVersion, on which
// its client would start afresh in turn). A call whose client hung up before
// it reached the collector (while its cookie was looked up or its privileges
// checked) is answered empty and touches no wait of the session.
// CancelWaitForUpdates ends the session's wait wherever it is: parked, or
// still reading (once its reads return, taking no update).
// Filters, versions and cancels belong to the calling session (calls outside
// an activation share one); a session's wait sees its own filters only, and
// a session's filters and waits go when the session ends. A session holds at
// most maxFiltersPerSession filters: one more is refused with SystemError
// "Too many property filters" (its message names the limit, and is also
// its own faultMessage "ovrel.propertyCollector.tooManyFilters" with the
// argument "limit", so that localisation keeps it).
// DestroyPropertyFilter of a filter the session does not hold raises
// ManagedObjectNotFound. Filter references are "<collector id>-filter-<n>"
// of the type ostra.core.PropertyCollector (there is no separate filter type).
// Paths name properties of the object itself: a path with a member
// ("info.state"), selected or traversed, is refused with InvalidArgument naming
// the path. partialUpdates is not used: a changed property is assigned whole.
// An answer holds at most maxObjectUpdates object updates (unset: any number; 0
// or below: InvalidArgument "maxObjectUpdates"); when more are due it says
// truncated, and the next call with its version gets the rest (read then, so a
// newer value may take a held one's place). While objects are owed no answer is
// empty and untruncated: owed objects found as last sent give way to the next
// ones in the same call (up to 16 rounds of them; a check starts none after a
// second), and an answer without updates then (a check, a deadline, a read that
// failed during a page) carries the next version and says truncated. Each
// session keeps the changes recorded since its last report, and a wait computes
// its updates from them: a filter that reached none of the changed objects
// costs nothing; one whose reported object changed in a selected path reads
// that path again; one whose traversal read a changed path (or a filter new
// since the session's last report) takes a full snapshot. A wait without a
// version, and a session that missed more than 10,000 changed objects, compare
// every object their filters name. A collect reads each object's property once
// (one check at the manager), however many of the session's filters select it.
// Parked waits are answered from the collector's own work queues: up to 8
// sessions at a time, each session one delivery at a time (its answers keep
// their order), so that a slow read of one session holds up no other.
// Updates become what the filters reported only together with the wait
// they answer: when that wait ended meanwhile, the changes stay pending and
// the next wait reads them again (never an older value after a newer one).
//
// Configuration: "ovrel/propertyCollector/maxWaitSecondsLimit" (900) and
// "ovrel/propertyCollector/maxFiltersPerSession" (500) of the application
// (the defaults when absent or without an application).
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
   int32_t maxFiltersPerSession = 500;
};

PropertyCollectorConfig GetPropertyCollectorConfig();

// A property collector whose managed-object id is name, reading objects
// through server's lookup. It is not registered: the caller registers it.
// It hears property changes from creation until it is unregistered from
// server (its _Unregistered), which also ends every wait.
// The application's configuration; the overload takes it given. A limit
// not above 0 throws Kelvo::InvalidArgumentException.
void CreatePropertyCollector(const std::string& name, AdapterServer* server,
                             Kelvo::Ref<Core::PropertyCollector>& out);
void CreatePropertyCollector(const std::string& name, AdapterServer* server, const PropertyCollectorConfig& config,
                             Kelvo::Ref<Core::PropertyCollector>& out);

}  // namespace Ovrel
