// The datastore listener's kept logger: the first one handed to its Init.
#pragma once

#include "Kelvo/Service/Logger.h"

namespace ZeltaJolmer {

// Keeps logger unless one is kept already (compare-and-swap; a later one is
// not kept).
void KeepListenerLogger(Kelvo::Service::Logger* logger);
// The kept logger, or null before Init.
Kelvo::Ref<Kelvo::Service::Logger> ListenerLogger();

}  // namespace ZeltaJolmer
