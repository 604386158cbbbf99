#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "ChangeIndex.h"
#include "CheckedRead.h"
#include "CollectorSession.h"
#include "DeliveryScheduler.h"
#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "Kelvo/Service/Logger.h"
#include "Kelvo/Service/SessionManager.h"
#include "Kelvo/System/Time.h"
#include "Ovrel/Activation.h"
#include "Ovrel/Faults.h"
#include "Ovrel/ManagedObject.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Primitive.h"
#include "Ovrel/PropertyCollector.h"
#include "Ovrel/RuntimeData.h"
#include "Ovrel/Type.h"
#include "ParkedWait.h"
#include "PropertyCollectorState.h"
#include "Zun/Types.h"

using Kelvo::Ref;
using Ovrel::Core::PropertyCollector;
using Ovrel::PropcollDetail::BlockingAnswer;
using Ovrel::PropcollDetail::ParkedWait;
using Ovrel::PropcollDetail::PropertyRead;
using Ovrel::PropcollDetail::Reader;

namespace Ovrel {

namespace {

const int32_t kDefaultMaxWaitSecondsLimit = 900;
const int32_t kDefaultMaxFiltersPerSession = 500;
// Sessions whose parked waits are answered at the same time (each session
// one delivery at a time, so that its answers keep their order).
const int32_t kConcurrentDeliveries = 8;
// Reads that failed are made again after a delay that doubles up to a cap.
const int64_t kFirstRetryDelayUs = 200000;
const int64_t kMaxRetryDelayUs = 5000000;
// Rounds of owed objects one collect reads while those it read have nothing
// to send any more (each round at most a page of them), and how long a check
// (maxWaitSeconds 0) starts new rounds; also how long a check that waits for
// a retry waits past the retry's time.
const int kOwedRounds = 16;
const int64_t kCheckRoundsUs = 1000000;
// What a wait gets when a newer wait of its session takes its place, and
// when its session cancels it.
const char kDisplaced[] = "Another wait of this session took its place";
const char kCanceled[] = "The wait was canceled";

Kelvo::Service::Logger* CollectorLogger() {
   static Ref<Kelvo::Service::Logger> logger = Kelvo::Service::StaticLogger("PropertyCollector");
   return logger.get();
}

Ref<MethodFault> CanceledFault(const std::string& message) {
   Ref<Core::RequestCanceled> fault(new Core::RequestCanceled());
   fault->msg = message;
   return fault;
}

class PropertyCollectorImpl : public Core::PropertyCollector,
                              public ManagedObjectImpl,
                              public PropertyChangeListener,
                              public Kelvo::Service::SessionEndListener {
public:
   PropertyCollectorImpl(const std::string& name, AdapterServer* server, const PropertyCollectorConfig& config)
      : ManagedObjectImpl(name), _server(server), _config(config) {
      _deliveries = Kelvo::System::GetThreadPool().CreateWorkQueue({"wq.propertyCollector", 1, "", 1, nullptr});
      _sessionDeliveries = Kelvo::System::GetThreadPool().CreateWorkQueue(
         {"wq.propertyCollector.sessions", kConcurrentDeliveries, "", 1, nullptr});
   }

   Type* _GetType() const override { return GetMoType<Core::PropertyCollector>(); }

   void CreateFilter(FilterSpec* spec, bool /*partialUpdates*/, Ref<MoRef>& result) override {
      if (!spec) Fault::ThrowInvalidArgument("spec");
      // a member of a property would read nothing: refused, naming the path
      const std::string nested = PropcollDetail::FindNestedPath(spec);
      if (!nested.empty()) Fault::ThrowInvalidArgument(nested);
      std::lock_guard<std::mutex> g(_mutex);
      if (_stopped) ThrowCanceled("The property collector is stopped");
      SessionState& session = SessionOf(SessionKey());
      if (session.state.GetFilterCount() >= static_cast<size_t>(_config.maxFiltersPerSession)) {
         TooManyFilters(_config.maxFiltersPerSession)->Throw();
      }
      std::string id = GetId() + "-filter-" + std::to_string(++_filterCount);
      session.state.AddFilter(id, Ref<FilterSpec>(static_cast<FilterSpec*>(spec->_Clone())));
      result = MakeMoRef(_GetType(), id);
      // a wait of the session already parked reports the new filter's objects
      if (!session.waits.empty()) QueueDelivery(session.key);
   }

   void DestroyPropertyFilter(MoRef* filter) override {
      std::lock_guard<std::mutex> g(_mutex);
      auto session = _sessions.find(SessionKey());
      if (!filter || session == _sessions.end() || !session->second->state.RemoveFilter(filter->GetId())) {
         Ref<MoRef> ref = filter ? Ref<MoRef>(filter) : MakeMoRef(_GetType(), "");
         ThrowMonf(ref.get());
      }
   }

   void WaitForUpdatesEx(const Kelvo::Optional<std::string>& version, WaitOptions* options,
                         Ref<UpdateSet>& result) override {
      int32_t seconds = _config.maxWaitSecondsLimit;
      if (options && options->maxWaitSeconds.IsSet() && options->maxWaitSeconds.GetValue() >= 0 &&
          options->maxWaitSeconds.GetValue() < seconds)
         seconds = options->maxWaitSeconds.GetValue();
      size_t maxUpdates = 0;  // no limit
      if (options && options->maxObjectUpdates.IsSet()) {
         if (options->maxObjectUpdates.GetValue() <= 0) Fault::ThrowInvalidArgument("maxObjectUpdates");
         maxUpdates = static_cast<size_t>(options->maxObjectUpdates.GetValue());
      }
      const std::string key = SessionKey();
      const std::string given = version.IsSet() ? version.GetValue() : std::string();
      Activation* activation = GetCurrentActivation();
      Kelvo::System::ConnectionBinding* binding =
         activation && activation->GetResponse() ? activation->GetBinding() : nullptr;
      // a call whose client hung up before it came (while its cookie was
      // looked up or its privileges checked) touches no wait of the session
      if (binding && binding->IsClientGone()) {
         Log(CollectorLogger(), Kelvo::Service::kLogVerbose,
             "Dropped a wait of session '%1': its client hung up before it arrived", key);
         return;
      }
      // until it parks, the wait is in its call
      struct InCall {
         PropertyCollectorImpl& collector;
         const std::string& key;
         uint64_t arrival = 0;
         bool parked = false;
         ~InCall() {
            if (arrival && !parked) collector.LeftCall(key, arrival);
         }
      } inCall{*this, key};
      uint64_t arrival = 0;
      std::vector<ParkedWait> older;  // ended
      Ref<UpdateSet> missed;  // an answer its connection did not write
      {
         std::lock_guard<std::mutex> g(_mutex);
         if (_stopped) ThrowCanceled("The property collector is stopped");
         SessionState& session = SessionOf(key);
         // a wait whose request came before that of the latest wait, still
         // waiting (it was held up on its way), changes nothing
         const uint64_t order = binding ? binding->GetRequestOrder() : 0;
         if (session.waits.CameBeforeLatest(order)) ThrowCanceled(kDisplaced);
         missed = session.waits.TakeUnwritten(given, session.version);
         if (!missed && given.empty()) {
            // the version a waiter held until this fresh start, which no
            // wait may take from now on
            session.replacedVersion = std::to_string(session.version++);
            session.state.Restart();
            session.needsFull = true;
         } else if (!missed && given != std::to_string(session.version)) {
            if (given == session.replacedVersion) ThrowCanceled(kDisplaced);
            ThrowInvalidVersion();
         }
         // updates go to this wait, the one its client reads
         std::vector<uint64_t> ended;
         inCall.arrival = arrival = session.waits.Arrive(ended, order);
         for (uint64_t id : ended) {
            ParkedWait wait;
            if (!Take(id, wait)) continue;
            if (wait.timer) wait.timer->Cancel();
            older.push_back(std::move(wait));
         }
         session.reader = PropcollDetail::CurrentReader();
      }
      for (ParkedWait& wait : older) EndReplaced(wait);
      if (missed) {
         ExpectWritten(binding, key, missed.get());
         result = missed;
         return;
      }
      const bool check = seconds == 0;
      auto wanted = [this, &key, arrival] { return IsWanted(key, arrival); };
      Collected collected =
         Collect(key, maxUpdates, {wanted, wanted, check ? Kelvo::System::GetMonotonicTime() + kCheckRoundsUs : 0});
      if (collected.sessionEnded) ThrowCanceled("The session ended");
      int64_t deadlineUs = Kelvo::System::GetMonotonicTime() + int64_t(seconds) * 1000000;
      if (!collected.updates && (given.empty() || check)) {
         switch (NothingCollected(key, arrival, given.empty(), collected.failed, deadlineUs, collected.updates)) {
            case Settled::kCanceled: ThrowCanceled(kCanceled);
            case Settled::kReplaced:
               if (binding && binding->IsClientGone()) return;
               ThrowCanceled(kDisplaced);
            case Settled::kAnswer:
               if (!collected.updates) return;
               break;
            case Settled::kPark: break;
         }
      }
      if (collected.updates) {
         ExpectWritten(binding, key, collected.updates.get());
         result = collected.updates;
         return;
      }

      ParkedWait wait;
      wait.sessionKey = key;
      wait.deadlineUs = deadlineUs;
      wait.maxUpdates = maxUpdates;
      wait.check = check;
      Ref<BlockingAnswer> blocking;
      if (activation && activation->GetResponse()) {
         wait.activation = activation;
         wait.response = activation->GetResponse();
         wait.binding = activation->GetBinding();
      } else {
         blocking = new BlockingAnswer();
         wait.response = blocking;
      }
      Ref<Kelvo::System::ConnectionBinding> parkedBinding = wait.binding;
      const uint64_t id = Park(std::move(wait), arrival);
      inCall.parked = id != 0;
      if (activation && !blocking) {
         if (id && parkedBinding) DropWhenClientGoes(id, parkedBinding);
         // answered later through the activation's response
         activation->SetAnswered();
         return;
      }
      result = blocking->Take();
   }

   void CancelWaitForUpdates() override {
      std::vector<ParkedWait> canceled;
      {
         std::lock_guard<std::mutex> g(_mutex);
         auto session = _sessions.find(SessionKey());
         if (session == _sessions.end()) return;
         canceled = TakeWaits(*session->second);
         // a wait still collecting is answered so once its reads return
         session->second->waits.Cancel();
      }
      Ref<MethodFault> fault = CanceledFault(kCanceled);
      for (ParkedWait& wait : canceled) AnswerFault(wait, fault.get());
   }

   void OnPropertiesChanged(ManagedObject* object, const std::vector<std::string>& paths) override {
      Changed(object, paths);
   }

   // An object that joins or leaves changes as a whole: the filters that
   // name or reached it take it in or let it go.
   void OnRegistrationChanged(ManagedObject* object, bool /*registered*/) override { Changed(object, {}); }

   void OnSessionEnded(const std::string& id) override {
      std::vector<ParkedWait> ended;
      {
         std::lock_guard<std::mutex> g(_mutex);
         auto session = _sessions.find(id);
         if (session == _sessions.end()) return;
         ended = TakeWaits(*session->second);
         if (session->second->retry) session->second->retry->Cancel();
         session->second->state.Detach();
         _sessions.erase(session);
      }
      Ref<MethodFault> fault = CanceledFault("The session ended");
      for (ParkedWait& wait : ended) AnswerFault(wait, fault.get());
   }

   void _Unregistered() override {
      std::vector<ParkedWait> stopped;
      {
         std::lock_guard<std::mutex> g(_mutex);
         _stopped = true;
         for (auto& [key, session] : _sessions) {
            if (session->retry) session->retry->Cancel();
            std::vector<ParkedWait> taken = TakeWaits(*session);
            for (ParkedWait& wait : taken) stopped.push_back(std::move(wait));
         }
      }
      RemovePropertyChangeListener(this);
      Kelvo::Service::GetSessionManager().RemoveEndListener(this);
      Ref<MethodFault> fault = CanceledFault("The property collector is stopped");
      for (ParkedWait& wait : stopped) AnswerFault(wait, fault.get());
   }

   std::string ToString() const override { return "property collector '" + GetId() + "'"; }

private:
   using SessionState = PropcollDetail::CollectorSession;
   using Sessions = std::map<std::string, std::shared_ptr<SessionState>>;

   SessionState& SessionOf(const std::string& key) {
      std::shared_ptr<SessionState>& session = _sessions[key];
      if (!session) session = std::make_shared<SessionState>(key, &_index);
      return *session;
   }

   static std::string SessionKey() {
      Activation* activation = GetCurrentActivation();
      return activation ? activation->GetSessionId() : std::string();
   }

   // Called as each object write lock is released: recorded by the sessions
   // whose filters reached the object, and by those collecting now (their
   // collect may be reading an object its filters reach only from now on).
   // The paths become a set only for a session that records them.
   void Changed(ManagedObject* object, const std::vector<std::string>& paths) {
      std::lock_guard<std::mutex> g(_mutex);
      if (_stopped || !object || !object->_GetRef()) return;
      const std::string& id = object->_GetRef()->GetId();
      std::set<std::string> changed;
      bool made = false;
      auto record = [&](SessionState* session) {
         if (session->needsFull) return;
         if (!made) changed.insert(paths.begin(), paths.end());
         made = true;
         session->Record(id, changed);
         if (!session->waits.empty()) QueueDelivery(session->key);
      };
      for (PropcollDetail::ChangeIndex::Owner owner : _index.OwnersReaching(id))
         record(static_cast<SessionState*>(const_cast<void*>(owner)));
      for (SessionState* session : _collecting) record(session);
   }

   // The parked wait's id; 0 when it was answered at once (a newer wait of
   // its session arrived meanwhile, or the session canceled it).
   uint64_t Park(ParkedWait wait, uint64_t arrival) {
      std::lock_guard<std::mutex> g(_mutex);
      auto session = _sessions.find(wait.sessionKey);
      if (_stopped || session == _sessions.end()) {
         Ref<MethodFault> fault = CanceledFault(_stopped ? "The property collector is stopped" : "The session ended");
         Kelvo::System::GetThreadPool().Post([wait, fault]() mutable { AnswerFault(wait, fault.get()); });
         return 0;
      }
      wait.id = ++_waitCount;
      const uint64_t id = wait.id;
      if (!session->second->waits.Park(id, arrival)) {
         const bool canceled = session->second->waits.IsCanceled(arrival);
         Kelvo::System::GetThreadPool().Post([wait, canceled]() mutable {
            if (!canceled) return EndReplaced(wait);
            Ref<MethodFault> fault = CanceledFault(kCanceled);
            AnswerFault(wait, fault.get());
         });
         return 0;
      }
      Ref<PropertyCollectorImpl> self(this);
      wait.timer = Kelvo::System::GetThreadPool().ScheduleAt([self, id] { self->OnDeadline(id); }, wait.deadlineUs);
      // work that came between the collect and now is delivered too
      if (session->second->HasWork()) QueueDelivery(wait.sessionKey);
      _parked.emplace(id, std::move(wait));
      return id;
   }

   // Outside _mutex: the listener may run at once.
   void DropWhenClientGoes(uint64_t id, const Ref<Kelvo::System::ConnectionBinding>& binding) {
      Ref<PropertyCollectorImpl> self(this);
      const uint64_t token = binding->AddCloseListener([self, id] { self->OnClientGone(id); });
      std::lock_guard<std::mutex> g(_mutex);
      auto found = _parked.find(id);
      if (found != _parked.end()) found->second.closeToken = token;
      else if (token) binding->RemoveCloseListener(token);
   }

   // The client hung up (shut its sending side, or went away): the wait is
   // answered as at its deadline with nothing new, taking no update, so that
   // its connection ends now.
   void OnClientGone(uint64_t id) {
      ParkedWait wait;
      {
         std::lock_guard<std::mutex> g(_mutex);
         if (!Take(id, wait)) return;
         if (wait.timer) wait.timer->Cancel();
      }
      // one a hang-up, and clients hang up often: a debug line
      Log(CollectorLogger(), Kelvo::Service::kLogVerbose, "Ended a wait of session '%1' empty: its client hung up",
          wait.sessionKey);
      AnswerEmpty(wait);
   }

   void LeftCall(const std::string& key, uint64_t arrival) {
      std::lock_guard<std::mutex> g(_mutex);
      auto session = _sessions.find(key);
      if (session != _sessions.end()) session->second->waits.LeftCall(arrival);
   }

   // With _mutex held: whether the wait that arrived as arrival is still its
   // session's latest, and not canceled.
   bool IsWanted(const std::string& key, uint64_t arrival) const {
      auto session = _sessions.find(key);
      return session != _sessions.end() && session->second->waits.IsWanted(arrival);
   }

   // An answer with updates that its connection does not write is kept for
   // the session's next wait, which would otherwise miss it.
   void ExpectWritten(Kelvo::System::ConnectionBinding* binding, const std::string& key, UpdateSet* updates) {
      if (!binding || !updates) return;
      const uint64_t version = std::strtoull(updates->version.c_str(), nullptr, 10);
      Kelvo::WeakRef<PropertyCollectorImpl> weak(this);
      Ref<UpdateSet> kept(updates);
      binding->SetUnwrittenListener([weak, key, version, kept] {
         if (Ref<PropertyCollectorImpl> self = weak.Promote()) self->OnUnwritten(key, version, kept);
      });
   }

   void OnUnwritten(const std::string& key, uint64_t version, const Ref<UpdateSet>& updates) {
      {
         std::lock_guard<std::mutex> g(_mutex);
         auto session = _sessions.find(key);
         // answers after it went to the client
         if (session == _sessions.end() || session->second->version != version) return;
         session->second->waits.KeepUnwritten(version, updates);
      }
      Log(CollectorLogger(), Kelvo::Service::kLogInfo,
          "An answer of session '%1' was not written; its next wait gets it again", key);
   }

   static void StopListening(ParkedWait& wait) {
      if (wait.binding && wait.closeToken) wait.binding->RemoveCloseListener(wait.closeToken);
      wait.closeToken = 0;
   }

   // With _mutex held: the session's parked waits are delivered to.
   void QueueDelivery(const std::string& key) {
      if (!_stopped && _scheduler.Wake(key)) QueueSweep();
   }

   // With _mutex held.
   void QueueSweep() {
      Ref<PropertyCollectorImpl> self(this);
      _deliveries->Enqueue([self] { self->Deliver(); });
   }

   // Takes a parked wait out; false when it was answered or taken already.
   bool Take(uint64_t id, ParkedWait& out) {
      auto found = _parked.find(id);
      if (found == _parked.end()) return false;
      out = std::move(found->second);
      _parked.erase(found);
      StopListening(out);
      auto session = _sessions.find(out.sessionKey);
      if (session != _sessions.end()) session->second->waits.Remove(id);
      return true;
   }

   std::vector<ParkedWait> TakeWaits(SessionState& session) {
      std::vector<ParkedWait> taken;
      for (uint64_t id : session.waits.TakeParked()) {
         auto found = _parked.find(id);
         if (found == _parked.end()) continue;
         taken.push_back(std::move(found->second));
         _parked.erase(found);
      }
      for (ParkedWait& wait : taken) {
         if (wait.timer) wait.timer->Cancel();
         StopListening(wait);
      }
      return taken;
   }

   // Nothing new came; while objects are owed the answer says more follow.
   void OnDeadline(uint64_t id) {
      ParkedWait wait;
      Ref<UpdateSet> owing;
      {
         std::lock_guard<std::mutex> g(_mutex);
         if (!Take(id, wait)) return;
         auto session = _sessions.find(wait.sessionKey);
         if (session != _sessions.end() && session->second->state.HasOwed())
            owing = NextVersion(*session->second);
      }
      AnswerResult(wait, owing.get());
   }

   // A parked wait of a session with work, to answer.
   struct Due {
      uint64_t id;
      std::string key;
      std::shared_ptr<SessionState> session;
      size_t maxUpdates;
   };

   // Hands every session woken that has work and a parked wait to a delivery
   // of its own; one under way for a session takes the work on after it.
   void Deliver() {
      std::vector<Due> due;
      {
         std::lock_guard<std::mutex> g(_mutex);
         for (const std::string& key : _scheduler.TakeWoken()) {
            auto session = _sessions.find(key);
            if (session == _sessions.end() || session->second->waits.empty() || !session->second->HasWork()) continue;
            auto wait = _parked.find(session->second->waits.Parked());
            if (wait == _parked.end() || !_scheduler.Begin(key)) continue;
            due.push_back({wait->first, key, session->second, wait->second.maxUpdates});
         }
      }
      Ref<PropertyCollectorImpl> self(this);
      for (Due& one : due) _sessionDeliveries->Enqueue([self, one] { self->DeliverTo(one); });
   }

   // Answers the session's parked wait when it has updates now.
   void DeliverTo(const Due& due) {
      struct Done {
         PropertyCollectorImpl& collector;
         const Due& due;
         ~Done() {
            std::lock_guard<std::mutex> g(collector._mutex);
            if (collector._scheduler.End(due.key) && !collector._stopped) collector.QueueSweep();
         }
      } done{*this, due};
      ParkedWait wait;
      bool taken = false;
      auto claim = [&] {
         taken = Take(due.id, wait);
         if (taken && wait.timer) wait.timer->Cancel();
         return taken;
      };
      Collected collected = Collect(due.key, due.maxUpdates, {claim, [&] { return _parked.count(due.id) != 0; }});
      // an ended session's waits were answered when it ended
      if (taken) return AnswerResult(wait, collected.updates.get());
      if (collected.retried && !collected.updates) AnswerAfterRetry(due);
   }

   // The delivery made the retry the parked wait waited for and found nothing
   // to send: while objects are owed the wait is told that more follow, and a
   // check is answered.
   void AnswerAfterRetry(const Due& due) {
      ParkedWait wait;
      Ref<UpdateSet> owing;
      {
         std::lock_guard<std::mutex> g(_mutex);
         auto parked = _parked.find(due.id);
         if (parked == _parked.end() || !IsCurrent(due.key, due.session)) return;
         const bool owes = due.session->state.HasOwed();
         if (!owes && !parked->second.check) return;
         Take(due.id, wait);
         if (wait.timer) wait.timer->Cancel();
         if (owes) owing = NextVersion(*due.session);
      }
      AnswerResult(wait, owing.get());
   }

   struct Collected {
      Ref<UpdateSet> updates;     // with the session's next version
      bool sessionEnded = false;  // the session ended before the collect ended
      bool failed = false;        // a read failed
      bool retried = false;       // it read again what failed before (the retry was due)
   };

   // The wait a collect is for. claim takes it for the collect's updates and
   // wanted says whether it could still take them (both with _mutex held);
   // roundsUntilUs: when no further round of owed objects starts (0: any time).
   struct CollectFor {
      std::function<bool()> claim;
      std::function<bool()> wanted;
      int64_t roundsUntilUs = 0;
   };

   // The updates of the session's filters against what they reported, or
   // none: from the changes recorded since the session's last collect,
   // reading again only what they touch in each filter. Reads objects
   // without the collector's lock (getters may take object locks or call out).
   // Updates are made what the filters reported only when the wait's claim
   // takes it; otherwise the changes stay pending, and the next collect reads
   // them again. No further round starts once the wait is not wanted.
   // At most maxUpdates object updates (0: any number) go out, the rest on
   // the next collect (the answer says truncated).
   Collected Collect(const std::string& key, size_t maxUpdates, const CollectFor& wait) {
      Collected collected;
      std::shared_ptr<SessionState> session;
      {
         std::lock_guard<std::mutex> g(_mutex);
         auto found = _sessions.find(key);
         collected.sessionEnded = found == _sessions.end();
         if (collected.sessionEnded) return collected;
         session = found->second;
      }
      std::lock_guard<std::mutex> collecting(session->collecting);
      // owed objects found as last sent: the next ones, up to a bound
      for (int round = 1;; ++round) {
         const Round done = CollectRound(key, session, maxUpdates, wait.claim, collected);
         if (done != Round::kOwedUnchanged) return collected;
         const bool late = wait.roundsUntilUs && Kelvo::System::GetMonotonicTime() >= wait.roundsUntilUs;
         std::lock_guard<std::mutex> g(_mutex);
         if (round == kOwedRounds || late || !wait.wanted()) {
            if (!session->waits.empty()) QueueDelivery(key);
            return collected;
         }
      }
   }

   enum class Round { kDone, kOwedUnchanged };

   // One collect's plan, reads and diff; with session->collecting held.
   // kOwedUnchanged: the owed objects read had nothing to send and more are
   // owed.
   Round CollectRound(const std::string& key, const std::shared_ptr<SessionState>& session, size_t maxUpdates,
                      const std::function<bool()>& claim, Collected& collected) {
      PropcollDetail::CollectPlan plan;
      Reader reader;
      {
         std::lock_guard<std::mutex> g(_mutex);
         collected.sessionEnded = !IsCurrent(key, session);
         if (collected.sessionEnded) return Round::kDone;
         const bool retryDue = !session->retry;
         collected.retried = collected.retried || (retryDue && !session->failing.empty());
         plan = session->TakePlan(maxUpdates, retryDue);
         _collecting.insert(session.get());
         reader = session->reader;
      }
      auto lookup = [&](MoRef* ref) { return Lookup(ref); };
      // one read (one check at the manager) per object and property a collect,
      // however many filters select it
      std::map<std::pair<std::string, std::string>, PropertyRead> reads;
      auto read = [&](ManagedObject* object, MoRef* ref, ManagedMethod* property) {
         auto readKey = std::make_pair(ref ? ref->GetId() : std::string(), property->GetName());
         auto found = reads.find(readKey);
         if (found != reads.end()) return found->second;
         PropertyRead value = _server ? PropcollDetail::ReadForFilter(*_server, reader, object, ref, property)
                                      : PropertyRead();
         reads.emplace(std::move(readKey), value);
         return value;
      };
      PropcollDetail::CollectReads taken = PropcollDetail::ReadPlans(plan, lookup, read);
      std::string firstFailure;
      Round done = Round::kDone;
      collected.failed = collected.failed || !taken.failed.empty();
      {
         std::lock_guard<std::mutex> g(_mutex);
         _collecting.erase(session.get());
         collected.sessionEnded = !IsCurrent(key, session);
         if (collected.sessionEnded) return Round::kDone;
         if (session->NoteFailures(plan, taken.failed) && ScheduleRetry(key, *session))
            firstFailure = taken.failed.front().failure;
         if (session->failing.empty()) session->retryDelayUs = 0;
         PropcollDetail::SentUpdates sent;
         bool cut = false;
         Ref<UpdateSet> updates = session->Updates(taken.snapshots, maxUpdates, sent, cut);
         if (updates && !claim()) {
            session->PutBack(plan);
            if (!session->waits.empty()) QueueDelivery(key);
         } else {
            session->Commit(taken.snapshots, updates.get(), cut, sent);
            collected.updates = updates;
            if (!updates && plan.owedRead && taken.failed.empty() && session->state.HasOwed())
               done = Round::kOwedUnchanged;
         }
      }
      if (!firstFailure.empty())
         Log(CollectorLogger(), Kelvo::Service::kLogWarning,
             "Reading %1 for session '%2' failed; it is read again until it succeeds", firstFailure, key);
      return done;
   }

   // With _mutex held.
   bool IsCurrent(const std::string& key, const std::shared_ptr<SessionState>& session) const {
      auto found = _sessions.find(key);
      return found != _sessions.end() && found->second == session;
   }

   // With _mutex held: a delivery after the session's next retry delay.
   // True when this starts a run of failures.
   bool ScheduleRetry(const std::string& key, SessionState& session) {
      const bool first = session.retryDelayUs == 0;
      session.retryDelayUs = first ? kFirstRetryDelayUs : std::min(session.retryDelayUs * 2, kMaxRetryDelayUs);
      if (!session.retry && !_stopped) {
         Ref<PropertyCollectorImpl> self(this);
         session.retryDueUs = Kelvo::System::GetMonotonicTime() + session.retryDelayUs;
         session.retry =
            Kelvo::System::GetThreadPool().ScheduleAt([self, key] { self->OnRetryDue(key); }, session.retryDueUs);
      }
      return first;
   }

   void OnRetryDue(const std::string& key) {
      std::lock_guard<std::mutex> g(_mutex);
      auto session = _sessions.find(key);
      if (session == _sessions.end()) return;
      session->second->retry = nullptr;
      if (!session->second->waits.empty()) QueueDelivery(key);
   }

   enum class Settled { kAnswer, kPark, kReplaced, kCanceled };

   // What a fresh start (freshStart) or a check does whose collect found no
   // updates: it answers (a fresh start learns its version, a check while
   // objects are owed is told that more follow: updates; else none), or a
   // check whose owed objects all wait for a retry it did not make (failed:
   // a read of its own failed) parks until the retry (deadlineUs set), or a
   // newer wait took its place, or its session canceled it. Throws when the
   // session ended.
   Settled NothingCollected(const std::string& key, uint64_t arrival, bool freshStart, bool failed, int64_t& deadlineUs,
                            Ref<UpdateSet>& updates) {
      std::lock_guard<std::mutex> g(_mutex);
      auto found = _sessions.find(key);
      if (found == _sessions.end()) ThrowCanceled("The session ended");
      SessionState& session = *found->second;
      if (session.waits.IsCanceled(arrival)) return Settled::kCanceled;
      if (!session.waits.IsLatest(arrival)) return Settled::kReplaced;
      if (!freshStart && !failed && session.OwesOnlyRetries()) {
         deadlineUs = session.retryDueUs + kCheckRoundsUs;
         return Settled::kPark;
      }
      if (freshStart || session.state.HasOwed()) updates = NextVersion(session);
      return Settled::kAnswer;
   }

   // With _mutex held: an answer without updates, with the session's next
   // version (truncated while objects are owed).
   static Ref<UpdateSet> NextVersion(SessionState& session) {
      Ref<UpdateSet> updates(new UpdateSet());
      session.Commit({}, updates.get(), false, PropcollDetail::SentUpdates());
      return updates;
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

   void AnswerResult(ParkedWait& wait, UpdateSet* updates) {
      ExpectWritten(wait.binding.get(), wait.sessionKey, updates);
      Send(wait, updates);
   }

   // What a wait gets at its deadline when nothing changed.
   static void AnswerEmpty(ParkedWait& wait) { Send(wait, nullptr); }

   // A newer wait of the session took the wait's place: its client is told
   // so, unless it gave the wait up (its connection gone) and asks again:
   // then the wait ends empty.
   static void EndReplaced(ParkedWait& wait) {
      if (wait.binding && wait.binding->IsClientGone()) return AnswerEmpty(wait);
      Ref<MethodFault> fault = CanceledFault(kDisplaced);
      AnswerFault(wait, fault.get());
   }

   static void Send(ParkedWait& wait, UpdateSet* updates) {
      try {
         wait.response->SendResult(updates);
      } catch (std::exception&) {
         // the caller is gone; nothing is lost that a new wait would not report
      }
   }

   static void AnswerFault(ParkedWait& wait, MethodFault* fault) {
      try {
         wait.response->SendFault(fault);
      } catch (std::exception&) {
      }
   }

   // The cap's fault; it carries its text as its own message too, which
   // localisation keeps.
   static Ref<Fault::SystemError> TooManyFilters(int32_t limit) {
      Ref<Fault::SystemError> fault(new Fault::SystemError("Too many property filters"));
      fault->msg = "This session holds " + std::to_string(limit) + " property filters, the most a session may hold";
      Ref<LocalizableMessage> message(new LocalizableMessage());
      message->key = "ovrel.propertyCollector.tooManyFilters";
      Ref<KeyAnyValue> argument(new KeyAnyValue());
      argument->key = "limit";
      argument->value = new Primitive<int32_t>(limit);
      message->GetArg()->Append(argument.get());
      message->message = fault->msg;
      fault->GetFaultMessage()->Append(message.get());
      return fault;
   }

   [[noreturn]] static void ThrowInvalidVersion() {
      Ref<Core::InvalidCollectorVersion> fault(new Core::InvalidCollectorVersion());
      fault->msg = "Unknown collector version";
      throw Core::InvalidCollectorVersion::Exception(fault.get());
   }

   [[noreturn]] static void ThrowCanceled(const std::string& message) {
      Ref<Core::RequestCanceled> fault(new Core::RequestCanceled());
      fault->msg = message;
      throw Core::RequestCanceled::Exception(fault.get());
   }

   AdapterServer* _server;
   PropertyCollectorConfig _config;
   Ref<Kelvo::System::WorkQueue> _deliveries;         // finds the sessions due
   Ref<Kelvo::System::WorkQueue> _sessionDeliveries;  // delivers to one session each
   std::mutex _mutex;
   PropcollDetail::ChangeIndex _index;  // the sessions' filters, by the objects they reached
   Sessions _sessions;
   std::set<SessionState*> _collecting;  // sessions between taking their changes and the diff
   PropcollDetail::DeliveryScheduler _scheduler;
   std::map<uint64_t, ParkedWait> _parked;
   uint64_t _filterCount = 0;
   uint64_t _waitCount = 0;
   bool _stopped = false;
};

}  // namespace

PropertyCollectorConfig GetPropertyCollectorConfig() {
   PropertyCollectorConfig config;
   config.maxWaitSecondsLimit = kDefaultMaxWaitSecondsLimit;
   config.maxFiltersPerSession = kDefaultMaxFiltersPerSession;
   if (Kelvo::Service::App* app = Kelvo::Service::GetApp()) {
      config.maxWaitSecondsLimit =
         app->GetConfigRoot()->GetInt("ovrel/propertyCollector/maxWaitSecondsLimit", kDefaultMaxWaitSecondsLimit);
      config.maxFiltersPerSession =
         app->GetConfigRoot()->GetInt("ovrel/propertyCollector/maxFiltersPerSession", kDefaultMaxFiltersPerSession);
   }
   return config;
}

void CreatePropertyCollector(const std::string& name, AdapterServer* server, Ref<Core::PropertyCollector>& out) {
   CreatePropertyCollector(name, server, GetPropertyCollectorConfig(), out);
}

void CreatePropertyCollector(const std::string& name, AdapterServer* server, const PropertyCollectorConfig& config,
                             Ref<Core::PropertyCollector>& out) {
   if (config.maxWaitSecondsLimit <= 0) throw Kelvo::InvalidArgumentException("maxWaitSecondsLimit must be positive");
   if (config.maxFiltersPerSession <= 0)
      throw Kelvo::InvalidArgumentException("maxFiltersPerSession must be positive");
   Ref<PropertyCollectorImpl> collector(new PropertyCollectorImpl(name, server, config));
   AddPropertyChangeListener(collector.get());
   Kelvo::Service::GetSessionManager().AddEndListener(collector.get());
   out = collector;
}

}  // namespace Ovrel
