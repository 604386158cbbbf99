// In-process stand-ins for placement's peers: the hosts' internal-system
// objects (scripted answers, a latency, a call log and the number of calls
// running at once) and the cluster-configuration object, plus storage
// profiles built from property lists. Shared by the placement tests and
// the placement benchmark.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Kelvo/Exception.h"
#include "Ovrel/ManagedObject.h"
#include "Ovrel/Primitive.h"
#include "Pelun/Types.h"
#include "PlacementSatisfiability.h"
#include "Qor/Types.h"
#include "Zun/Types.h"

namespace PlacementFakes {

using Kelvo::Ref;
using ZeltaJolmer::InternalSystem;
using ZeltaJolmer::PolicyVerdicts;

// A profile "p1" with one capability holding the properties in order.
inline Ref<Pelun::Data::Policy::StorageProfile> Profile(
   const std::vector<std::pair<std::string, Ref<Ovrel::Any>>>& properties) {
   // The properties go into one constraint, which sits inside one capability, one subprofile and
   // the profile's constraints, in that order.
   Ref<Qor::Capability::ConstraintInstance> constraint(new Qor::Capability::ConstraintInstance());
   for (const auto& [id, value] : properties) {
      Ref<Qor::Capability::PropertyInstance> property(new Qor::Capability::PropertyInstance());
      property->id = id;
      property->value = value;
      // Properties keep the order given.
      constraint->GetPropertyInstance()->Append(property.get());
   }
   Ref<Qor::Capability::CapabilityInstance> capability(new Qor::Capability::CapabilityInstance());
   capability->id = new Qor::Capability::CapabilityMetadata::UniqueId("ZELTA", "c");
   capability->GetConstraint()->Append(constraint.get());
   Ref<Qor::Profile::SubProfileCapabilityConstraints::SubProfile> sub(
      new Qor::Profile::SubProfileCapabilityConstraints::SubProfile());
   sub->GetCapability()->Append(capability.get());
   Ref<Qor::Profile::SubProfileCapabilityConstraints> constraints(new Qor::Profile::SubProfileCapabilityConstraints());
   constraints->GetSubProfiles()->Append(sub.get());
   Ref<Qor::Profile::CapabilityBasedProfile> profile(new Qor::Profile::CapabilityBasedProfile());
   profile->profileId = new Qor::Profile::ProfileId("p1");
   profile->constraints = constraints;
   Ref<Pelun::Data::Policy::StorageProfile> storage(new Pelun::Data::Policy::StorageProfile());
   storage->profile = profile;
   return storage;
}

inline Ref<Ovrel::Any> Text(const std::string& text) {
   return Ref<Ovrel::Any>(new Ovrel::Primitive<std::string>(text));
}
// Int and Long let tests give a property as a 32-bit or a 64-bit value.
inline Ref<Ovrel::Any> Bool(bool value) { return Ref<Ovrel::Any>(new Ovrel::Primitive<bool>(value)); }
inline Ref<Ovrel::Any> Int(int32_t value) { return Ref<Ovrel::Any>(new Ovrel::Primitive<int32_t>(value)); }
inline Ref<Ovrel::Any> Long(int64_t value) { return Ref<Ovrel::Any>(new Ovrel::Primitive<int64_t>(value)); }

inline Ref<PolicyVerdicts> Verdicts(const std::vector<std::pair<bool, std::string>>& verdicts) {
   // Each pair gives one verdict with no id. An empty reason leaves the message null.
   Ref<PolicyVerdicts> out(new PolicyVerdicts());
   for (const auto& [satisfiable, reason] : verdicts) {
      Ref<Ovrel::LocalizableMessage> message;
      if (!reason.empty()) {
         message = new Ovrel::LocalizableMessage();
         message->message = reason;
      }
      out->Append(
         Ref<InternalSystem::PolicySatisfiability>(
            new InternalSystem::PolicySatisfiability(Kelvo::Optional<std::string>(), satisfiable, message.get()))
            .get());
   }
   return out;
}

// One query a fake host received.
struct HostCall {
   std::string host;
   // The kind of query received: "change" for a policy change, "new" for a new policy.
   std::string method;  // "change" or "new"
   std::string policy;
   std::vector<std::string> uuids;
   // The sizes of a new-policy query, collected from every batch.
   std::vector<int64_t> sizes;
   // True only when the flag was given and is false. An absent flag and true both give false.
   bool detailedFalse = false;  // the optional flag given, as false
};

// The fake hosts' shared state; fakes and pool jobs hold it, so a job that
// outlives its test still finds it.
class FakeHostState {
public:
   using Answer = std::function<Ref<PolicyVerdicts>(const HostCall&)>;

   // host answers with answer (it may throw); a host without one answers
   // one satisfiable verdict.
   void Script(const std::string& host, Answer answer) {
      // A later script for the same host replaces the earlier one.
      std::lock_guard<std::mutex> guard(_mutex);
      _answers[host] = std::move(answer);
   }
   // The delay applies to every later query and is spent outside the lock.
   void SetLatency(std::chrono::microseconds latency) { _latency = latency; }

   // The call is recorded and the running count raised while the lock is held. The lock is
   // released before sleeping and answering, so queries overlap and MaxRunning can exceed 1.
   Ref<PolicyVerdicts> Query(HostCall call) {
      Answer answer;
      {
         std::lock_guard<std::mutex> guard(_mutex);
         _calls.push_back(call);
         _maxRunning = std::max(_maxRunning, ++_running);
         auto it = _answers.find(call.host);
         // The answer is copied out, so it runs outside the lock and a Script call made meanwhile
         // does not change it.
         if (it != _answers.end()) answer = it->second;
      }
      // The guard lowers the running count even when a scripted answer throws.
      struct Leave {
         FakeHostState* state;
         ~Leave() {
            std::lock_guard<std::mutex> guard(state->_mutex);
            --state->_running;
         }
      } leave{this};
      if (_latency.count() > 0) std::this_thread::sleep_for(_latency);
      // A host without a script gets one satisfiable verdict with no message.
      return answer ? answer(call) : Verdicts({{true, ""}});
   }

   // This returns a copy, taken under the lock, in the order the calls arrived.
   std::vector<HostCall> Calls() {
      std::lock_guard<std::mutex> guard(_mutex);
      return _calls;
   }
   int MaxRunning() {
      std::lock_guard<std::mutex> guard(_mutex);
      return _maxRunning;
   }
   // Scripts, latency and the running count are kept. Keeping the running count lets queries still
   // in flight finish their decrement correctly.
   void ClearCounts() {
      std::lock_guard<std::mutex> guard(_mutex);
      _calls.clear();
      _maxRunning = 0;
   }

private:
   std::mutex _mutex;
   std::map<std::string, Answer> _answers;
   std::chrono::microseconds _latency{0};
   std::vector<HostCall> _calls;
   int _running = 0;
   int _maxRunning = 0;
};

class FakeInternalSystem : public InternalSystem, public Ovrel::ManagedObjectImpl {
public:
   // One fake per host, all sharing one state, and each recording its host's id on every call.
   FakeInternalSystem(std::string host, std::shared_ptr<FakeHostState> state)
      : Ovrel::ManagedObjectImpl("ha-zelta-internal-system"), _host(std::move(host)), _state(std::move(state)) {}

   void QueryPolicyChangeSatisfiability(Ovrel::DataArray<InternalSystem::PolicyChangeBatch>* batches,
                                        const Kelvo::Optional<bool>& detailed, Ref<PolicyVerdicts>& result) override {
      HostCall call = Begin("change", detailed);
      // With no batches the call carries no uuids and the policy stays empty. With several batches
      // the policy is the last batch's and the uuids of all batches are joined, "-" standing for
      // an unset policy.
      for (size_t i = 0; batches && i < batches->GetCollectionLength(); ++i) {
         InternalSystem::PolicyChangeBatch* batch = batches->Get(i);
         call.policy = batch->policy.IsSet() ? batch->policy.GetValue() : "-";
         for (size_t u = 0; batch->uuids && u < batch->uuids->GetCollectionLength(); ++u)
            call.uuids.push_back(batch->uuids->Get(u));
      }
      result = _state->Query(call);
   }
   void QueryNewPolicySatisfiability(Ovrel::DataArray<InternalSystem::NewPolicyBatch>* batches,
                                     const Kelvo::Optional<bool>& detailed, Ref<PolicyVerdicts>& result) override {
      HostCall call = Begin("new", detailed);
      // This mirrors the change query but collects sizes instead of uuids.
      for (size_t i = 0; batches && i < batches->GetCollectionLength(); ++i) {
         InternalSystem::NewPolicyBatch* batch = batches->Get(i);
         call.policy = batch->policy.IsSet() ? batch->policy.GetValue() : "-";
         for (size_t s = 0; batch->sizes && s < batch->sizes->GetCollectionLength(); ++s)
            call.sizes.push_back(batch->sizes->Get(s));
      }
      result = _state->Query(call);
   }

private:
   HostCall Begin(const char* method, const Kelvo::Optional<bool>& detailed) {
      HostCall call;
      call.host = _host;
      call.method = method;
      call.detailedFalse = detailed.IsSet() && !detailed.GetValue();
      return call;
   }

   std::string _host;
   std::shared_ptr<FakeHostState> _state;
};

// The host objects placement asks, for SetInternalSystemOfHostForTests.
inline ZeltaJolmer::InternalSystemOfHost SystemsOf(std::shared_ptr<FakeHostState> state) {
   // Each lookup makes a new fake for that host's id, and all of them share the given state.
   return [state](Ovrel::MoRef* host) -> Ref<InternalSystem> {
      return Ref<InternalSystem>(new FakeInternalSystem(host->GetId(), state));
   };
}

// The cluster-configuration object: a configuration per cluster id
// (none: no configuration); the clusters asked are recorded.
class FakeClusterConfigSystem : public Zun::Cluster::ZeltaTlrClusterConfigSystem, public Ovrel::ManagedObjectImpl {
public:
   FakeClusterConfigSystem() : Ovrel::ManagedObjectImpl("zelta-cluster-config-system") {}

   void Set(const std::string& cluster, Ref<Zun::Cluster::ZeltaClusterConfig> config) {
      std::lock_guard<std::mutex> guard(_mutex);
      _configs[cluster] = std::move(config);
   }
   void QueryClusterConfig(Ovrel::MoRef* cluster, Ref<Zun::Cluster::ZeltaClusterConfig>& result) override {
      std::lock_guard<std::mutex> guard(_mutex);
      // A null cluster is recorded as "-". With no stored configuration the result is left
      // untouched.
      _asked.push_back(cluster ? cluster->GetId() : "-");
      auto it = _configs.find(cluster ? cluster->GetId() : "");
      if (it != _configs.end()) result = it->second;
   }
   std::vector<std::string> Asked() {
      // This returns a copy of the clusters asked, in order.
      std::lock_guard<std::mutex> guard(_mutex);
      return _asked;
   }

private:
   std::mutex _mutex;
   std::map<std::string, Ref<Zun::Cluster::ZeltaClusterConfig>> _configs;
   std::vector<std::string> _asked;
};

}  // namespace PlacementFakes
