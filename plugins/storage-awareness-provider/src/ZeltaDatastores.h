// The manager's storage-cluster datastores, through its resource model.
#pragma once

#include <string>
#include <vector>

#include "Ovrel/Any.h"

namespace ZeltaJolmer {

// One datastore: one value per requested property, in the requested order
// (null for a value the manager does not have).
using DatastoreRow = std::vector<Kelvo::Ref<Ovrel::Any>>;

// The properties of the datastores whose "summary/type" is one of types
// (every datastore when types is empty). No rows when the answer has no
// property list or no rows. Failures of the query propagate.
std::vector<DatastoreRow> QueryZeltaDatastoreRows(const std::vector<std::string>& properties,
                                                  const std::vector<std::string>& types);

}  // namespace ZeltaJolmer
