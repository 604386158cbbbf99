// Names the policy operations share: the object type they handle and the
// objects they call on the hosts and in the daemon's Python program.
#pragma once

namespace ZeltaJolmer {

// The only storage-object type of the association operations.
constexpr const char* kFileShareObjectType = "ZELTA_FILESHARE";
// File-share ids in compliance subjects start with this.
constexpr const char* kFileShareIdPrefix = "file:";

constexpr const char* kHostZeltaSystemId = "zeltaSystemEx";
constexpr const char* kHostInternalSystemId = "ha-zelta-internal-system";
constexpr const char* kClusterObjectSystemId = "zelta-cluster-object-system";

}  // namespace ZeltaJolmer
