// Calls refused with NotAuthenticated while the session stub adapter asks
// whether its session is alive take that question's answer when they went
// out before it was asked: one question for all of them, and at most one new
// login. A call sent after the question was asked asks again; a question
// that could not be sent answers nothing and logs nobody in.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kelvo/Exception.h"
#include "Kelvo/Http/Types.h"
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

// The adapter a session stub adapter calls through: every call goes to the
// manager fake's Call.
template <class Fake>
class AdapterOf : public Ovrel::StubAdapter, public Kelvo::ObjectImpl {
public:
   explicit AdapterOf(Fake& manager) : _manager(manager) {}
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
   Fake& _manager;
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
         Ref<Ovrel::StubAdapter>(new AdapterOf<Manager>(manager)), [&] { return manager.LogIn(); },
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

// The manager as the adapter sees it, one step at a time: every call is
// refused until the daemon's second login; each question waits until the
// test answers it, alive or not, or fails it as not sent.
class SteppedManager {
public:
   enum class Reply { kAlive, kEnded, kNotSent };

   void Call(Ovrel::MoRef* ref) {
      {
         std::lock_guard<std::mutex> g(_mutex);
         if (_logins >= 2) return;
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
      const int mine = ++_questions;
      _changed.notify_all();
      _changed.wait_for(g, kLimit, [&] { return static_cast<int>(_replies.size()) >= mine; });
      if (static_cast<int>(_replies.size()) < mine) throw Kelvo::InternalErrorException("no reply");
      const Reply reply = _replies[mine - 1];
      if (reply == Reply::kNotSent) throw Kelvo::Http::HttpNotSentException("not sent; try again later");
      return reply == Reply::kAlive;
   }
   bool WaitQuestions(int count) {
      std::unique_lock<std::mutex> g(_mutex);
      return _changed.wait_for(g, kLimit, [&] { return _questions >= count; });
   }
   void Give(Reply reply) {
      {
         std::lock_guard<std::mutex> g(_mutex);
         _replies.push_back(reply);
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
   std::mutex _mutex;
   std::condition_variable _changed;
   int _logins = 0;
   int _questions = 0;
   std::vector<Reply> _replies;
};

// One call through adapter on a thread of its own; its outcome once joined.
class Caller {
public:
   explicit Caller(SessionStubAdapter& adapter) : _thread([this, &adapter] { Run(adapter); }) {}
   std::string Outcome() {
      _thread.join();
      return _outcome;
   }

private:
   void Run(SessionStubAdapter& adapter) {
      Ref<Ovrel::MoRef> ref(new Ovrel::MoRef("Task", "task-1"));
      std::vector<Ref<Ovrel::Any>> args;
      Ref<Ovrel::Any> result;
      try {
         adapter.Invoke(ref.get(), nullptr, args, result, nullptr);
         _outcome = "answered";
      } catch (const Zun::Fault::NotAuthenticated::Exception&) {
         _outcome = "NotAuthenticated";
      } catch (const Kelvo::Http::HttpNotSentException&) {
         _outcome = "not sent";
      }
   }
   std::string _outcome;
   std::thread _thread;
};

TEST(SessionRecoveryTest, AQuestionAnswersNoCallSentAfterItWasAsked) {
   SteppedManager manager;
   Ref<SessionStubAdapter> adapter(new SessionStubAdapter(Ref<Ovrel::StubAdapter>(new AdapterOf<SteppedManager>(manager)),
                                                          [&] { return manager.LogIn(); },
                                                          [&] { return manager.AskAlive(); }));
   Caller first(*adapter);
   ASSERT_TRUE(manager.WaitQuestions(1));
   // sent while the question runs: its refusal waits for it, but is not answered by it
   Caller later(*adapter);
   manager.Give(SteppedManager::Reply::kAlive);
   EXPECT_EQ(first.Outcome(), "NotAuthenticated");
   ASSERT_TRUE(manager.WaitQuestions(2)) << "the later call's refusal took an answer asked before it went out";
   manager.Give(SteppedManager::Reply::kEnded);
   EXPECT_EQ(later.Outcome(), "answered");
   EXPECT_EQ(manager.Questions(), 2);
   EXPECT_EQ(manager.Logins(), 2);
}

TEST(SessionRecoveryTest, AQuestionNotSentAnswersNothingAndLogsNobodyIn) {
   SteppedManager manager;
   Ref<SessionStubAdapter> adapter(new SessionStubAdapter(Ref<Ovrel::StubAdapter>(new AdapterOf<SteppedManager>(manager)),
                                                          [&] { return manager.LogIn(); },
                                                          [&] { return manager.AskAlive(); }));
   Caller refused(*adapter);
   ASSERT_TRUE(manager.WaitQuestions(1));
   manager.Give(SteppedManager::Reply::kNotSent);
   EXPECT_EQ(refused.Outcome(), "not sent");
   EXPECT_EQ(manager.Logins(), 1);
   // the next refusal asks again
   Caller next(*adapter);
   ASSERT_TRUE(manager.WaitQuestions(2));
   manager.Give(SteppedManager::Reply::kAlive);
   EXPECT_EQ(next.Outcome(), "NotAuthenticated");
   EXPECT_EQ(manager.Logins(), 1);
}

}  // namespace
