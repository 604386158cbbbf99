// The storage container identifier a datastore URL names.
#pragma once

#include <string>

namespace ZeltaJolmer {

// "...zelta:<16 hex>-<16 hex>[/...]" answers the 33 characters with ok set.
// Without the "zelta:" prefix: the last path segment of a URL ending in '/',
// else the one before the last, with ok clear; "" when a '/' is missing.
std::string ContainerIdFromDatastoreUrl(const std::string& url, bool& ok);

}  // namespace ZeltaJolmer
