/*
 * Implements the registry's copy-on-write updates: every change builds a new map and a new State
 * with its checksum, and readers work on the snapshot they loaded.
 */
#include "provider/InterfaceContainer.h"

#include "common/Messages.h"

namespace Tovan {
namespace Provider {

using Container = AsyncApiInterfaceConcurrentContainer<DummyMutex>;

std::shared_ptr<Container> Container::GetInstance(const InterfaceList& interfaces) {
   auto map = std::make_shared<InterfaceMap>();
   for (const auto& iface : interfaces) {
      // Null entries are skipped; for a repeated name, insert keeps the first entry.
      if (iface) map->insert(ProviderHelper::MakeInterfacePair(iface));
   }
   auto state = std::make_shared<State>(std::move(map));
   state->ComputeChecksum();
   return std::make_shared<Container>(std::move(state));
}

bool Container::Add(const InterfacePtr& iface, std::vector<BaseMessage>& messages) {
   for (;;) {
      auto snapshot = Snapshot();
      // Copies the current map, so readers of the old snapshot are unaffected.
      auto map = std::make_shared<InterfaceMap>(*snapshot->interfaces);
      if (!map->insert(ProviderHelper::MakeInterfacePair(iface)).second) {
         messages.push_back(MakeMessage("tovan.provider.interface.already.registered", iface->GetIdentifier()->name()));
         return false;
      }
      auto state = std::make_shared<State>(std::move(map));
      state->ComputeChecksum();
      std::shared_ptr<const State> expected = snapshot;
      // Publishes only if _state is still the snapshot that was copied. If another Add won, the
      // loop redoes the copy and the duplicate check on the newer State.
      if (std::atomic_compare_exchange_strong(&_state, &expected, std::shared_ptr<const State>(state))) return true;
   }
}

bool Container::Find(const Core::InterfaceIdentifier& id, InterfacePtr& out, std::vector<BaseMessage>& messages) const {
   auto snapshot = Snapshot();
   // Looks up by name alone through the comparator's transparent overloads.
   auto it = snapshot->interfaces->find(id.name());
   if (it == snapshot->interfaces->end()) {
      messages.push_back(MakeMessage("tovan.provider.interface.unknown", id.name()));
      return false;
   }
   out = it->second;
   return true;
}

void Container::ForEach(const std::function<void(const InterfacePtr&)>& fn) const {
   auto snapshot = Snapshot();
   for (const auto& entry : *snapshot->interfaces) fn(entry.second);
}

std::string Container::checksum() const { return Snapshot()->checksum; }

}  // namespace Provider
}  // namespace Tovan
