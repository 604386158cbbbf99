/*
 * Keeps one process-wide AdapterServer in an atomic slot; SetAdapterServer replaces it and
 * GetAdapterServer returns a counted reference to the current one.
 */
#include "Ovrel/AdapterServer.h"

namespace Ovrel {

namespace {
Kelvo::AtomicRef<AdapterServer>& Slot() {
   // The slot is heap-allocated and never deleted, so it stays usable during static destruction.
   static auto* slot = new Kelvo::AtomicRef<AdapterServer>();
   return *slot;
}
}  // namespace

void SetAdapterServer(AdapterServer* server) { Slot().Store(server); }

Kelvo::Ref<AdapterServer> GetAdapterServer() { return Slot().Load(); }

}  // namespace Ovrel
