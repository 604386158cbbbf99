// The manager's storage-cluster datastores, through its resource model.
#pragma once

#include <string>
#include <vector>

#include "Ovrel/Any.h"
#include "Zun/Types.h"

namespace ZeltaJolmer {

// The manager's resource-model query for "Datastore" resources: the
// properties in order, filtered on "summary/type" IN types when types is
// not empty. Failures of the connection or the query propagate.
Kelvo::Ref<Zun::Kesh::QueryResult> QueryZeltaDatastores(const std::vector<std::string>& properties,
                                                        const std::vector<std::string>& types);

// One datastore: one value per requested property, in the requested order
// (null for a value the manager does not have).
using DatastoreRow = std::vector<Kelvo::Ref<Ovrel::Any>>;

// The properties of the datastores whose "summary/type" is one of types
// (every datastore when types is empty). No rows when the answer has no
// property list or no rows. Failures of the query propagate.
std::vector<DatastoreRow> QueryZeltaDatastoreRows(const std::vector<std::string>& properties,
                                                  const std::vector<std::string>& types);

}  // namespace ZeltaJolmer
