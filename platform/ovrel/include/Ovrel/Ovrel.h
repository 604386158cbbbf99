// Everything generated type libraries include.
//
// Choices this runtime makes where the bindings leave them open:
// - Types are registered when InitializeStaticTypes runs the queued modules
//   (call it again after loading a further library); every identity a record
//   names is resolved by address when first asked for, so load order does not
//   matter. A design name claimed by two identities is an error.
// - Namespace ids are given in registration order from 0 ("ostra" first). The
//   internal version array holds every row but the disabled one, the public
//   array the release rows, both in row order.
// - Enum tags and values not listed raise the invalid-argument fault.
// - A data-object array copy clones its elements; DataArray<MoRef> shares
//   them. Equality and difference treat an empty array as none, and answer
//   "unequal" (or record the prefix) for objects of different classes.
// - Lazy array getters publish under a lock chosen by the member's address.
// - Dispatchers check the method index, the argument count and required
//   scalar arguments and raise the invalid-argument fault; property callbacks
//   do the same for an index outside the type's own properties.
// - A stub's required value result that arrives as null raises the
//   type-mismatch exception.
// - ToString prints flag-512 (secret) properties as "<secret>".
#pragma once

#include "Kelvo/Optional.h"
#include "Kelvo/System/Time.h"
#include "Ovrel/Any.h"
#include "Ovrel/Array.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/Descriptors.h"
#include "Ovrel/DynamicData.h"
#include "Ovrel/Faults.h"
#include "Ovrel/Gen/Boxing.h"
#include "Ovrel/Gen/EnumFuncs.h"
#include "Ovrel/Gen/Members.h"
#include "Ovrel/ManagedObject.h"
#include "Ovrel/MethodFault.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Narrow.h"
#include "Ovrel/Primitive.h"
#include "Ovrel/RuntimeData.h"
#include "Ovrel/Stub.h"
#include "Ovrel/Type.h"
#include "Ovrel/VersionMap.h"
