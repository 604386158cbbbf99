// One property change delivered to parked waits when every property read
// costs a privilege check at the manager: the in-process server's validator
// stands for that check (a round trip of kRoundTripUs, one check slowed to
// the given seconds). Scenarios: S sessions each parked on a filter over the
// same object, with and without one slowed check (the first session's); and
// one session holding F filters over that object. For each: the time from
// the change to the median and the last answer, and the checks the change
// cost. Usage: propcoll_delivery_bench [slow seconds (3)] [rounds (3)].
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kelvo/Exception.h"
#include "Kelvo/System/Lock.h"
#include "Ovrel/Activation.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/PropertyCollector.h"
#include "Ovrel/Type.h"

using Kelvo::Ref;
using Ovrel::DataArray;
using Ovrel::MoRef;
using Ovrel::Core::PropertyCollector;
using Clock = std::chrono::steady_clock;

namespace {

const int kRoundTripUs = 500;
const int kSessions = 200;
const int kFilters = 400;

class BenchView : public Zun::View::ListView, public Ovrel::ManagedObjectImpl {
public:
   explicit BenchView(const std::string& id) : Ovrel::ManagedObjectImpl(id) {}
   void Destroy() override {}
   void GetView(Ref<DataArray<MoRef>>& result) override {
      std::lock_guard<std::mutex> g(_mutex);
      result = new DataArray<MoRef>();
      for (int i = 0; i < _size; ++i) result->Append(_GetRef());
   }
   void Modify(DataArray<MoRef>*, DataArray<MoRef>*, Ref<DataArray<MoRef>>&) override {}
   void Grow() {
      Kelvo::System::WriteGuard guard(*this);
      {
         std::lock_guard<std::mutex> g(_mutex);
         _size = _size % 4 + 1;
      }
      _RecordAssign("view");
   }

private:
   std::mutex _mutex;
   int _size = 0;
};

// Every read passes the "manager's" check: counted, a round trip long, the
// first of the slowed session's as long as asked.
class Server : public Ovrel::AdapterServer, public Kelvo::ObjectImpl {
public:
   void Add(Ovrel::ManagedObject* object) { _objects[object->_GetRef()->GetId()] = object; }
   void Invoke(Ovrel::Activation*) override {}
   void Invoke_Task(Ovrel::Activation*) override {}
   bool Validate(Ovrel::Activation* activation) override {
      ++checks;
      bool slow = false;
      {
         std::lock_guard<std::mutex> g(_mutex);
         slow = !slowSession.empty() && activation->GetSessionId() == slowSession;
         if (slow) slowSession.clear();
      }
      std::this_thread::sleep_for(slow ? std::chrono::microseconds(slowUs) : std::chrono::microseconds(kRoundTripUs));
      return true;
   }
   void FilterResponse(Ovrel::Activation*, Ovrel::Any* value, Ref<Ovrel::Any>& replacement) override {
      replacement = value;
   }
   void AddValidator(Ovrel::ActivationValidator*) override {}
   void AddResponseFilter(Ovrel::ActivationResponseFilter*) override {}
   void LookupObject(MoRef* ref, Ref<Ovrel::ManagedObject>& out) override {
      auto it = _objects.find(ref->GetId());
      if (it == _objects.end()) throw Kelvo::NotFoundException("Object not found");
      out = it->second;
   }
   void RegisterObject(Ovrel::ManagedObject* object) override { Add(object); }
   void UnregisterObject(Ovrel::ManagedObject* object) override { object->_Unregistered(); }
   void SlowNext(const std::string& session, int64_t us) {
      std::lock_guard<std::mutex> g(_mutex);
      slowSession = session;
      slowUs = us;
   }

   std::atomic<int64_t> checks{0};

private:
   std::mutex _mutex;
   std::string slowSession;
   int64_t slowUs = 0;
   std::map<std::string, Ref<Ovrel::ManagedObject>> _objects;  // filled before the waits start
};

// The answer of one parked wait: its version and when it came.
class Answer : public Ovrel::ActivationResponse, public Kelvo::ObjectImpl {
public:
   struct Board {
      std::mutex mutex;
      std::condition_variable done;
      std::vector<Clock::time_point> times;
   };
   Answer(Board& board, std::string& version) : _board(board), _version(version) {}
   void SendResult(Ovrel::Any* result) override {
      std::lock_guard<std::mutex> g(_board.mutex);
      if (auto* set = dynamic_cast<PropertyCollector::UpdateSet*>(result)) _version = set->version;
      _board.times.push_back(Clock::now());
      _board.done.notify_all();
   }
   void SendFault(Ovrel::MethodFault*) override { SendResult(nullptr); }

private:
   Board& _board;
   std::string& _version;
};

struct Rig {
   Ref<Server> server{new Server()};
   Ref<PropertyCollector> collector;
   Ref<BenchView> view{new BenchView("view-0")};
   std::vector<std::string> sessions;
   std::vector<std::string> versions;

   template <class Fn>
   void InSession(const std::string& session, Fn fn, Ovrel::ActivationResponse* response = nullptr) {
      Ref<Ovrel::SessionImpl> s(new Ovrel::SessionImpl(session));
      Ref<Ovrel::RequestContext> context(new Ovrel::RequestContext());
      Ref<Ovrel::Activation> activation(new Ovrel::Activation(
         s.get(), dynamic_cast<Ovrel::ManagedObject*>(collector.get())->_GetRef(), nullptr, {}, context.get(),
         response));
      Ovrel::ActivationOnStack current(activation.get(), nullptr);
      fn();
   }

   Rig(int sessionCount, int filtersPerSession) {
      Ovrel::InitializeStaticTypes();
      Ovrel::PropertyCollectorConfig config;
      Ovrel::CreatePropertyCollector("bench-collector", server.get(), config, collector);
      server->Add(view.get());
      for (int s = 0; s < sessionCount; ++s) {
         sessions.push_back("session-" + std::to_string(s));
         InSession(sessions.back(), [&] {
            for (int f = 0; f < filtersPerSession; ++f) {
               Ref<PropertyCollector::PropertySpec> property(new PropertyCollector::PropertySpec());
               property->type = Ovrel::GetMoType<Zun::View::ListView>()->GetName();
               property->GetPathSet()->Append("view");
               Ref<PropertyCollector::ObjectSpec> object(new PropertyCollector::ObjectSpec());
               object->obj = view->_GetRef();
               Ref<PropertyCollector::FilterSpec> spec(new PropertyCollector::FilterSpec());
               spec->GetPropSet()->Append(property.get());
               spec->GetObjectSet()->Append(object.get());
               Ref<MoRef> filter;
               collector->CreateFilter(spec.get(), false, filter);
            }
            Ref<PropertyCollector::WaitOptions> options(new PropertyCollector::WaitOptions());
            options->maxWaitSeconds = 0;
            Ref<PropertyCollector::UpdateSet> first;
            collector->WaitForUpdatesEx(Kelvo::Optional<std::string>(), options.get(), first);
            versions.push_back(first->version);
         });
      }
   }
   ~Rig() {
      dynamic_cast<Ovrel::ManagedObject*>(collector.get())->_Unregistered();
   }

   struct Figures {
      double medianMs, lastMs;
      int64_t checks;
   };

   // Parks a wait of every session, changes the view, waits for every answer.
   Figures Round(int64_t slowUs) {
      Answer::Board board;
      std::vector<Ref<Answer>> answers;
      for (size_t s = 0; s < sessions.size(); ++s) {
         answers.emplace_back(new Answer(board, versions[s]));
         InSession(sessions[s], [&] {
            Ref<PropertyCollector::WaitOptions> options(new PropertyCollector::WaitOptions());
            options->maxWaitSeconds = 120;
            Ref<PropertyCollector::UpdateSet> ignored;
            collector->WaitForUpdatesEx(versions[s], options.get(), ignored);
         }, answers.back().get());
      }
      if (slowUs > 0) server->SlowNext(sessions.front(), slowUs);
      server->checks = 0;
      const Clock::time_point start = Clock::now();
      view->Grow();
      std::unique_lock<std::mutex> lock(board.mutex);
      if (!board.done.wait_for(lock, std::chrono::seconds(120), [&] { return board.times.size() >= sessions.size(); })) {
         std::fprintf(stderr, "not every wait was answered within 120 s\n");
         std::exit(1);
      }
      std::vector<double> ms;
      for (const auto& t : board.times) ms.push_back(std::chrono::duration<double, std::milli>(t - start).count());
      std::sort(ms.begin(), ms.end());
      return {ms[ms.size() / 2], ms.back(), server->checks.load()};
   }
};

void Report(const char* name, Rig& rig, int64_t slowUs, int rounds) {
   for (int r = 0; r < rounds; ++r) {
      Rig::Figures f = rig.Round(slowUs);
      std::printf("%-40s round %d: median %8.2f ms  last %8.2f ms  checks per change %lld\n", name, r + 1, f.medianMs,
                  f.lastMs, static_cast<long long>(f.checks));
   }
}

}  // namespace

int main(int argc, char** argv) {
   const double slowSeconds = argc > 1 ? std::atof(argv[1]) : 3.0;
   const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
   const int64_t slowUs = static_cast<int64_t>(slowSeconds * 1e6);
   std::printf("each check %d us; the slowed check %.1f s\n", kRoundTripUs, slowSeconds);
   {
      Rig rig(kSessions, 1);
      Report("200 sessions, no slowed check", rig, 0, rounds);
      Report("200 sessions, one slowed check", rig, slowUs, rounds);
   }
   {
      Rig rig(1, kFilters);
      Report("1 session, 400 filters on one object", rig, 0, rounds);
   }
   return 0;
}
