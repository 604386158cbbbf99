// Calls refused with NotAuthenticated while the session stub adapter asks
// whether its session is alive take that question's answer: one question
// for all of them, and at most one new login.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kelvo/Exception.h"
#include "Ovrel/MoRef.h"
#include "PyCppOvrel/SessionStubAdapter.h"
#include "Zun/Types.h"

using Kelvo::Ref;
using PyCppOvrel::SessionStubAdapter;

namespace {

constexpr auto kLimit = std::chrono::seconds(30);

// The manager as the adapter sees it: refuses calls until the daemon's
// second login, each once all the calls came, and counts refusals, logins
// and questions; a question waits until the test lets it answer.
class Manager {
public:
   Manager(bool sessionAlive, int calls) : _sessionAlive(sessionAlive), _calls(calls) {}

   void Call(Ovrel::MoRef* ref) {
      {
         std::unique_lock<std::mutex> g(_mutex);
         if (_logins >= 2) return;
         ++_refused;
         _changed.notify_all();
         _changed.wait_for(g, kLimit, [this] { return _refused >= _calls; });
      }
      Ref<Zun::Fault::NotAuthenticated> fault(new Zun::Fault::NotAuthenticated(ref, "", nullptr));
      fault->Throw();
   }
   bool LogIn() {
      std::lock_guard<std::mutex> g(_mutex);
      ++_logins;
      return true;
   }
   bool AskAlive() {
      std::unique_lock<std::mutex> g(_mutex);
      ++_questions;
      _changed.notify_all();
      _changed.wait_for(g, kLimit, [this] { return _answer; });
      return _sessionAlive;
   }
   bool WaitRefused(int count) {
      std::unique_lock<std::mutex> g(_mutex);
      return _changed.wait_for(g, kLimit, [&] { return _refused >= count && _questions >= 1; });
   }
   void Answer() {
      {
         std::lock_guard<std::mutex> g(_mutex);
         _answer = true;
      }
      _changed.notify_all();
   }
   int Logins() {
      std::lock_guard<std::mutex> g(_mutex);
      return _logins;
   }
   int Questions() {
      std::lock_guard<std::mutex> g(_mutex);
      return _questions;
   }

private:
   const bool _sessionAlive;
   const int _calls;
   std::mutex _mutex;
   std::condition_variable _changed;
   int _refused = 0;
   int _logins = 0;
   int _questions = 0;
   bool _answer = false;
};

class ManagerAdapter : public Ovrel::StubAdapter, public Kelvo::ObjectImpl {
public:
   explicit ManagerAdapter(Manager& manager) : _manager(manager) {}
   void Invoke(Ovrel::MoRef* ref, Ovrel::ManagedMethod*, std::vector<Ref<Ovrel::Any>>&, Ref<Ovrel::Any>&,
               Ovrel::RequestContext*) override {
      _manager.Call(ref);
   }
   void StartInvoke(Ovrel::MoRef*, Ovrel::ManagedMethod*, const std::vector<Ref<Ovrel::Any>>&,
                    Ovrel::RequestContext*, const Ovrel::InvokeCallback&,
                    Ref<Kelvo::System::ScheduledItem>&) override {
      throw Kelvo::InternalErrorException("not used");
   }
   std::string ToString() const override { return "manager adapter"; }

private:
   Manager& _manager;
};

TEST(SessionRecoveryTest, RefusalsDuringAQuestionTakeItsAnswer) {
   struct Case {
      bool sessionAlive;
      const char* outcome;  // of every call
      int logins;
   };
   const Case cases[] = {
      {true, "NotAuthenticated", 1},  // refused for the caller's own reason: the fault is the answer
      {false, "answered", 2},         // the session ended: one new login, every call made again in it
   };
   constexpr int kCalls = 12;
   for (const Case& c : cases) {
      SCOPED_TRACE(c.sessionAlive);
      Manager manager(c.sessionAlive, kCalls);
      Ref<SessionStubAdapter> adapter(new SessionStubAdapter(
         Ref<Ovrel::StubAdapter>(new ManagerAdapter(manager)), [&] { return manager.LogIn(); },
         [&] { return manager.AskAlive(); }));
      Ref<Ovrel::MoRef> ref(new Ovrel::MoRef("Task", "task-1"));
      std::vector<std::string> outcomes(kCalls);
      std::vector<std::thread> callers;
      for (int i = 0; i < kCalls; ++i) {
         callers.emplace_back([&, i] {
            std::vector<Ref<Ovrel::Any>> args;
            Ref<Ovrel::Any> result;
            try {
               adapter->Invoke(ref.get(), nullptr, args, result, nullptr);
               outcomes[i] = "answered";
            } catch (const Zun::Fault::NotAuthenticated::Exception&) {
               outcomes[i] = "NotAuthenticated";
            }
         });
      }
      // every call went out before the first refusal, and was refused while
      // the first question waits for its answer
      const bool allRefused = manager.WaitRefused(kCalls);
      manager.Answer();
      for (auto& caller : callers) caller.join();
      ASSERT_TRUE(allRefused);
      EXPECT_EQ(outcomes, std::vector<std::string>(kCalls, c.outcome));
      EXPECT_EQ(manager.Questions(), 1);
      EXPECT_EQ(manager.Logins(), c.logins);
   }
}

}  // namespace
