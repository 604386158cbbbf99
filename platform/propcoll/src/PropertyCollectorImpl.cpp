#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "Ovrel/Activation.h"
#include "Ovrel/Faults.h"
#include "Ovrel/ManagedObject.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/PropertyCollector.h"
#include "Ovrel/Type.h"
#include "PropertyCollectorState.h"

using Kelvo::Ref;
using Ovrel::Core::PropertyCollector;

namespace Ovrel {

namespace {

const int32_t kDefaultMaxWaitSecondsLimit = 900;

class PropertyCollectorImpl : public Core::PropertyCollector,
                              public ManagedObjectImpl,
                              public PropertyChangeListener {
public:
   PropertyCollectorImpl(const std::string& name, AdapterServer* server, int32_t maxWaitSecondsLimit)
      : ManagedObjectImpl(name), _server(server), _limit(maxWaitSecondsLimit) {}

   Type* _GetType() const override { return GetMoType<Core::PropertyCollector>(); }

   void CreateFilter(FilterSpec* spec, bool /*partialUpdates*/, Ref<MoRef>& result) override {
      if (!spec) Fault::ThrowInvalidArgument("spec");
      std::lock_guard<std::mutex> g(_mutex);
      std::string id = GetId() + "-filter-" + std::to_string(++_filterCount);
      _sessions[SessionKey()].state.AddFilter(id, Ref<FilterSpec>(static_cast<FilterSpec*>(spec->_Clone())));
      result = MakeMoRef(_GetType(), id);
      _changed.notify_all();
   }

   void DestroyPropertyFilter(MoRef* filter) override {
      std::lock_guard<std::mutex> g(_mutex);
      auto session = _sessions.find(SessionKey());
      if (!filter || session == _sessions.end() || !session->second.state.RemoveFilter(filter->GetId())) {
         Ref<MoRef> ref = filter ? Ref<MoRef>(filter) : MakeMoRef(_GetType(), "");
         ThrowMonf(ref.get());
      }
      if (session->second.state.GetFilters().empty() && session->second.waiters == 0) _sessions.erase(session);
   }

   void WaitForUpdatesEx(const Kelvo::Optional<std::string>& version, WaitOptions* options,
                         Ref<UpdateSet>& result) override {
      int32_t seconds = _limit;
      if (options && options->maxWaitSeconds.IsSet() && options->maxWaitSeconds.GetValue() >= 0 &&
          options->maxWaitSeconds.GetValue() < _limit)
         seconds = options->maxWaitSeconds.GetValue();
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);

      const std::string key = SessionKey();
      std::unique_lock<std::mutex> lock(_mutex);
      SessionState& session = _sessions[key];
      struct Waiting {
         SessionState& s;
         explicit Waiting(SessionState& session) : s(session) { ++s.waiters; }
         ~Waiting() { --s.waiters; }
      } waiting(session);
      std::string given = version.IsSet() ? version.GetValue() : std::string();
      if (given.empty()) session.state.Restart();
      else if (given != std::to_string(session.version)) ThrowInvalidVersion();
      uint64_t cancels = session.cancels;
      for (;;) {
         if (_stopped || session.cancels != cancels) ThrowCanceled();
         uint64_t seen = _changeCount;
         lock.unlock();
         Ref<UpdateSet> updates = Collect(session);
         lock.lock();
         if (!updates && given.empty()) updates = new UpdateSet();
         if (updates) {
            updates->version = std::to_string(++session.version);
            result = updates;
            return;
         }
         if (_changeCount != seen) continue;
         if (!_changed.wait_until(lock, deadline, [&] {
                return _stopped || session.cancels != cancels || _changeCount != seen;
             })) {
            result = nullptr;
            return;
         }
      }
   }

   void CancelWaitForUpdates() override {
      std::lock_guard<std::mutex> g(_mutex);
      auto session = _sessions.find(SessionKey());
      if (session != _sessions.end()) ++session->second.cancels;
      _changed.notify_all();
   }

   void OnPropertiesChanged(ManagedObject*, const std::vector<std::string>&) override {
      std::lock_guard<std::mutex> g(_mutex);
      ++_changeCount;
      _changed.notify_all();
   }

   void _Unregistered() override {
      {
         std::lock_guard<std::mutex> g(_mutex);
         _stopped = true;
         _changed.notify_all();
      }
      RemovePropertyChangeListener(this);
   }

   std::string ToString() const override { return "property collector '" + GetId() + "'"; }

private:
   // Filters, versions and cancels of one session (of the calling
   // activation; "" for calls outside an activation).
   struct SessionState {
      PropcollDetail::CollectorState state;
      uint64_t version = 0;
      uint64_t cancels = 0;
      int waiters = 0;
   };

   static std::string SessionKey() {
      Activation* activation = GetCurrentActivation();
      Session* session = activation ? activation->GetSession() : nullptr;
      return session ? session->GetId() : std::string();
   }

   // The updates of the session's filters against what they reported, or
   // none. Reads objects without the collector's lock (getters may take
   // object locks); one waiter of a session collects at a time.
   Ref<UpdateSet> Collect(SessionState& session) {
      std::lock_guard<std::mutex> collecting(_collectMutex);
      std::vector<std::pair<std::string, Ref<FilterSpec>>> filters;
      {
         std::lock_guard<std::mutex> g(_mutex);
         filters = session.state.GetFilters();
      }
      std::vector<PropcollDetail::FilterSnapshot> snapshots;
      for (auto& [id, spec] : filters)
         snapshots.push_back(PropcollDetail::TakeSnapshot(id, spec.get(), [&](MoRef* ref) { return Lookup(ref); }));
      std::lock_guard<std::mutex> g(_mutex);
      return session.state.Diff(snapshots);
   }

   Ref<ManagedObject> Lookup(MoRef* ref) {
      Ref<ManagedObject> object;
      if (!ref || !_server) return object;
      try {
         _server->LookupObject(ref, object);
      } catch (Kelvo::Exception&) {
         object = nullptr;
      }
      return object;
   }

   [[noreturn]] void ThrowInvalidVersion() {
      Ref<Core::InvalidCollectorVersion> fault(new Core::InvalidCollectorVersion());
      fault->msg = "Unknown collector version";
      throw Core::InvalidCollectorVersion::Exception(fault.get());
   }

   [[noreturn]] void ThrowCanceled() {
      Ref<Core::RequestCanceled> fault(new Core::RequestCanceled());
      fault->msg = "The wait was canceled";
      throw Core::RequestCanceled::Exception(fault.get());
   }

   AdapterServer* _server;
   int32_t _limit;
   std::mutex _mutex;
   std::condition_variable _changed;
   std::mutex _collectMutex;
   std::map<std::string, SessionState> _sessions;  // by session id; node addresses are stable
   uint64_t _filterCount = 0;
   uint64_t _changeCount = 0;
   bool _stopped = false;
};

}  // namespace

PropertyCollectorConfig GetPropertyCollectorConfig() {
   PropertyCollectorConfig config;
   config.maxWaitSecondsLimit = kDefaultMaxWaitSecondsLimit;
   if (Kelvo::Service::App* app = Kelvo::Service::GetApp())
      config.maxWaitSecondsLimit =
         app->GetConfigRoot()->GetInt("ovrel/propertyCollector/maxWaitSecondsLimit", kDefaultMaxWaitSecondsLimit);
   return config;
}

void CreatePropertyCollector(const std::string& name, AdapterServer* server, Ref<Core::PropertyCollector>& out) {
   int32_t limit = GetPropertyCollectorConfig().maxWaitSecondsLimit;
   if (limit <= 0) throw Kelvo::InvalidArgumentException("maxWaitSecondsLimit must be positive");
   Ref<PropertyCollectorImpl> collector(new PropertyCollectorImpl(name, server, limit));
   AddPropertyChangeListener(collector.get());
   out = collector;
}

}  // namespace Ovrel
