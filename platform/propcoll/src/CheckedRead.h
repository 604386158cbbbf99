// One property read on behalf of a caller: an activation of the property's
// method in the caller's session, passed through the adapter server's
// validators (access, privileges, session-owned objects) and response
// filters, as a direct call of the property is.
#pragma once

#include <string>

#include "Ovrel/Activation.h"
#include "Ovrel/AdapterServer.h"
#include "Ovrel/MethodFault.h"
#include "PropertyCollectorState.h"

namespace Ovrel {
namespace PropcollDetail {

// Who reads: the session, connection and API version of the caller's call
// (all may be null: an in-process caller).
struct Reader {
   Kelvo::Ref<Session> session;
   Kelvo::Ref<Kelvo::System::ConnectionBinding> binding;
   Version* version = nullptr;
};

struct ReadOutcome {
   Kelvo::Ref<Any> value;         // when no fault
   Kelvo::Ref<MethodFault> fault;  // what a direct read would have answered
};

ReadOutcome ReadChecked(AdapterServer& server, const Reader& reader, ManagedObject* object, MoRef* ref,
                        ManagedMethod* property);

// A read for a filter: a fault that hides the object (not found, not
// authenticated) hides it, one that refuses the property (a security error)
// leaves the property out, any other is a failure to read again.
PropertyRead ReadForFilter(AdapterServer& server, const Reader& reader, ManagedObject* object, MoRef* ref,
                           ManagedMethod* property);

// The caller of the activation current on this thread.
Reader CurrentReader();

}  // namespace PropcollDetail
}  // namespace Ovrel
