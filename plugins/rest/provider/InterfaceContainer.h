// The interface registry: one immutable State (checksum and map, keyed by
// identifier name) replaced as a whole by each change. Readers take the
// current State without a lock; Add publishes its State only when no other
// change came first, and otherwise retries.
#pragma once

#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "Tovan/DummyMutex.h"
#include "Tovan/Provider/ApiInterface.h"

namespace Tovan {
namespace Provider {

// Orders identifiers by name (none first); a name alone finds its entry.
struct IdentifierByName {
   using is_transparent = void;
   bool operator()(const std::shared_ptr<const Core::InterfaceIdentifier>& a,
                   const std::shared_ptr<const Core::InterfaceIdentifier>& b) const {
      if (!a || !b) return !a && b;
      return a->name() < b->name();
   }
   bool operator()(const std::shared_ptr<const Core::InterfaceIdentifier>& a, const std::string& name) const {
      return !a || a->name() < name;
   }
   bool operator()(const std::string& name, const std::shared_ptr<const Core::InterfaceIdentifier>& b) const {
      return b && name < b->name();
   }
};

using InterfaceMap = std::map<std::shared_ptr<const Core::InterfaceIdentifier>, InterfacePtr, IdentifierByName>;

template <class Mutex>
class AsyncApiInterfaceConcurrentContainer;

template <>
class AsyncApiInterfaceConcurrentContainer<DummyMutex> : public AsyncApiInterfaceContainer {
public:
   struct State {
      explicit State(std::shared_ptr<const InterfaceMap> map) : interfaces(std::move(map)) {}
      // MD5 over every identifier, method identifier and data definition.
      void ComputeChecksum();

      std::string checksum;
      std::shared_ptr<const InterfaceMap> interfaces;
   };

   // Later duplicates in the list are dropped without a message.
   static std::shared_ptr<AsyncApiInterfaceConcurrentContainer> GetInstance(const InterfaceList& interfaces);

   bool Add(const InterfacePtr& iface, std::vector<BaseMessage>& messages) override;
   bool Find(const Core::InterfaceIdentifier& id, InterfacePtr& out, std::vector<BaseMessage>& messages) const override;
   void ForEach(const std::function<void(const InterfacePtr&)>& fn) const override;
   std::string checksum() const override;

   explicit AsyncApiInterfaceConcurrentContainer(std::shared_ptr<const State> state) : _state(std::move(state)) {}

private:
   std::shared_ptr<const State> Snapshot() const { return std::atomic_load(&_state); }

   std::shared_ptr<const State> _state;
};

// The canonical text that the checksum digests for one definition.
void WriteCanonicalText(std::ostream& os, const Data::DataDefinition& def);

}  // namespace Provider
}  // namespace Tovan
