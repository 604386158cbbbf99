// The runtime's own infrastructure server.
#pragma once

namespace Ovrel {

// Switches off the runtime's own infrastructure server, so that calls are
// served only through the installed adapter server. This runtime starts no
// server of its own (every adapter it builds needs an adapter server), so
// there is nothing to switch off: the call keeps a host's start-up order the
// same whichever runtime it links.
void DisableInfraServer();

}  // namespace Ovrel
