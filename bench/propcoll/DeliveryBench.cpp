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
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchCollectorFixture.h"

using BenchCollector::BenchView;
using BenchCollector::CollectorOnServer;
using Kelvo::Ref;
using Ovrel::MoRef;
using Ovrel::Core::PropertyCollector;
using Clock = std::chrono::steady_clock;

namespace {

const int kRoundTripUs = 500;
const int kSessions = 200;
const int kFilters = 400;

// Every read passes the "manager's" check: counted, a round trip long, the
// first of the slowed session's as long as asked.
class Server : public BenchCollector::BenchServer {
public:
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

struct Rig : CollectorOnServer<Server> {
   Ref<BenchView> view{new BenchView("view-0")};
   std::vector<std::string> sessions;
   std::vector<std::string> versions;

   Rig(int sessionCount, int filtersPerSession) {
      server->Add(view.get());
      for (int s = 0; s < sessionCount; ++s) {
         sessions.push_back("session-" + std::to_string(s));
         InSession(sessions.back(), [&] {
            for (int f = 0; f < filtersPerSession; ++f) {
               Ref<PropertyCollector::FilterSpec> spec = BenchCollector::ViewFilterSpec(&view, &view + 1);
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
