// The Python function GetClusterMoId of the daemon's module _ZeltaMgmtServer:
// the managed-object id of a container's cluster, "" when the container is
// unknown or has no cluster. It keeps the interpreter lock.
#pragma once

namespace ZeltaJolmer {

// Adds GetClusterMoId to _ZeltaMgmtServer, taking the interpreter lock for
// it. Throws Kelvo::NotInitializedException "Not initialized" when the
// interpreter has no module dictionary or no _ZeltaMgmtServer.
void AddClusterMoIdFunction();

}  // namespace ZeltaJolmer
