// Registration with the storage-monitoring service, against an in-process
// fake of the service and the test clock: the attempt's road (no provider,
// a stale one replaced, the current one found), its timing, retries after
// failed tasks and failures, the faults that end it, a poll that fails, and
// concurrent requests.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Fendro/Types.h"
#include "Kelvo/System/ThreadPool.h"
#include "Kelvo/System/Time.h"
#include "Ovrel/Faults.h"
#include "RegisterHelper.h"
#include "Zun/Types.h"
#include "support/FakeStorageMonitoring.h"

using JolmerTest::FakeStorageMonitoring;
using Kelvo::Ref;

namespace ZeltaJolmer {
namespace {

// Microseconds on the test clock: 5 s from a request, or from a retried failure, to its attempt.
constexpr int64_t kAttemptDelay = 5'000'000;
// 2 s between polls of a task.
constexpr int64_t kPollInterval = 2'000'000;
const std::string kUrl = "http://localhost:1080/zeltaHealth/zeltajolmer/version.xml";
const char* const kManager = FakeStorageMonitoring::kStorageManagerId;

// Builds "object.method" in the form the fake's log names calls.
std::string At(const std::string& object, const std::string& name) { return object + "." + name; }

template <class Predicate>
bool Eventually(Predicate predicate) {
   // Waits on the real steady clock, not the test clock, because it waits for pool threads. It
   // polls every 1 ms and gives up after 5 s with false, so callers can assert on it.
   auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
   while (!predicate()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   }
   return true;
}

class RegisterHelperTest : public ::testing::Test {
protected:
   // Lets pool jobs that the last step started reach their next wait (a
   // schedule made after a clock step would count from the later time).
   void Settle() { ASSERT_TRUE(Eventually([&] { return helper->IsSettled(); })); }
   void Advance(int64_t us) {
      Settle();
      clock.Advance(us);
   }
   // Steps the clock by the poll interval until the helper is idle.
   bool DriveUntilIdle(int steps = 10) {
      // At most 10 steps of 2 s, which is 20 s of test time, then up to 5 s of real time for the
      // helper to go idle.
      for (int i = 0; i < steps && helper->IsInProgress(); ++i) Advance(kPollInterval);
      return Eventually([&] { return !helper->IsInProgress(); });
   }
   // Times are relative to the fixture's start on the test clock.
   int64_t TimeOf(size_t index) { return fendro->Log().All().at(index).time - start; }

   // The helper is one per process, since GetInstance answers the same one. A test that stopped it
   // must not leave it stopped for the next.
   void TearDown() override { helper->Start(); }

   Kelvo::System::TestClock clock;
   std::unique_ptr<FakeStorageMonitoring> fendro = std::make_unique<FakeStorageMonitoring>();
   Ref<RegisterHelper> helper = RegisterHelper::GetInstance();
   // Members are initialised in declaration order, so start reads clock after it exists and before
   // any advance.
   const int64_t start = clock.Now();
};

TEST_F(RegisterHelperTest, GetInstanceAnswersOneHelper) {
   EXPECT_EQ(RegisterHelper::GetInstance(), helper);
   EXPECT_FALSE(helper->IsInProgress());
}

TEST_F(RegisterHelperTest, WithoutProviderTheSpecIsRegisteredFiveSecondsAfterTheRequest) {
   helper->RegisterProvider();
   EXPECT_TRUE(helper->IsInProgress());
   // Settling at 4,999,999 µs shows that nothing has been called yet. The single extra microsecond
   // then fires the attempt at exactly 5 s.
   Advance(kAttemptDelay - 1);
   Settle();
   EXPECT_TRUE(fendro->Log().All().empty());
   clock.Advance(1);
   ASSERT_TRUE(fendro->Log().WaitForCount("registerProvider", 1));
   // Likewise the task's first poll comes at exactly 7 s, 2 s after registration.
   Advance(kPollInterval - 1);
   Settle();
   EXPECT_EQ(fendro->Log().Count("queryInfo"), 0u);
   clock.Advance(1);
   ASSERT_TRUE(Eventually([&] { return !helper->IsInProgress(); }));

   EXPECT_EQ(fendro->Log().Names(),
             (std::vector<std::string>{At("ServiceInstance", "queryStorageManager"), At(kManager, "queryProvider"),
                                       At(kManager, "registerProvider"), At("task-1", "queryInfo")}));
   EXPECT_EQ(TimeOf(0), kAttemptDelay);
   EXPECT_EQ(TimeOf(3), kAttemptDelay + kPollInterval);

   auto args = fendro->ArgsOf("registerProvider");
   ASSERT_EQ(args.size(), 1u);
   ASSERT_EQ(args[0].size(), 1u);
   // The single argument must be an OstraPelunProviderSpec before its fields are read.
   auto* spec = dynamic_cast<Fendro::Provider::OstraPelunProviderSpec*>(args[0][0].get());
   ASSERT_NE(spec, nullptr);
   EXPECT_EQ(spec->name, "Halvex ZELTA");
   EXPECT_EQ(spec->description.GetValue(), "ZELTA PELUN 3.0 provider");
   EXPECT_EQ(spec->url, kUrl);
   EXPECT_EQ(spec->authenticationType, "UseSessionId");
}

struct ProviderCase {
   const char* name;
   std::string providerName;
   std::string url;
   Kelvo::Optional<std::string> status;
   std::vector<std::string> calls;  // after queryStorageManager and queryProvider
};

TEST_F(RegisterHelperTest, TheListedProvidersDecideWhatIsRegistered) {
   // The replace path queries both listed providers, unregisters ours and polls that task, then
   // registers the spec and polls the second task.
   const std::vector<std::string> replaced = {At("other", "queryProviderInfo"),  At("ours", "queryProviderInfo"),
                                              At(kManager, "unregisterProvider"), At("task-1", "queryInfo"),
                                              At(kManager, "registerProvider"),   At("task-2", "queryInfo")};
   // Only a provider with our name, our URL and status "online" is kept. Offline, no status or
   // another URL is replaced. A provider with another name is not ours, so the spec is registered
   // and nothing is unregistered.
   const ProviderCase cases[] = {
      {"current", "Halvex ZELTA", kUrl, std::string("online"),
       {At("other", "queryProviderInfo"), At("ours", "queryProviderInfo")}},
      {"offline", "Halvex ZELTA", kUrl, std::string("offline"), replaced},
      {"no status", "Halvex ZELTA", kUrl, Kelvo::Optional<std::string>(), replaced},
      {"other URL", "Halvex ZELTA", "http://localhost:1080/old/version.xml", std::string("online"), replaced},
      {"other name", "Halvex ZELTA 2", kUrl, std::string("online"),
       {At("other", "queryProviderInfo"), At("ours", "queryProviderInfo"), At(kManager, "registerProvider"),
        At("task-1", "queryInfo")}},
   };
   for (const ProviderCase& c : cases) {
      SCOPED_TRACE(c.name);
      // The old fake is destroyed before the new one is made, so two never exist together.
      fendro.reset();
      fendro = std::make_unique<FakeStorageMonitoring>();
      fendro->AddProvider("other", "uid-other", "Another provider", kUrl, std::string("online"));
      fendro->AddProvider("ours", "uid-ours", c.providerName, c.url, c.status);
      helper->RegisterProvider();
      Advance(kAttemptDelay);
      // Both info queries must be made before polls are driven.
      ASSERT_TRUE(fendro->Log().WaitForCount("queryProviderInfo", 2));
      ASSERT_TRUE(DriveUntilIdle());
      std::vector<std::string> expected = {At("ServiceInstance", "queryStorageManager"), At(kManager, "queryProvider")};
      expected.insert(expected.end(), c.calls.begin(), c.calls.end());
      EXPECT_EQ(fendro->Log().Names(), expected);
      auto unregistered = fendro->ArgsOf("unregisterProvider");
      if (!unregistered.empty()) {
         // unregisterProvider gets ours's uid as a string primitive.
         auto* uid = dynamic_cast<Ovrel::Primitive<std::string>*>(unregistered[0].at(0).get());
         ASSERT_NE(uid, nullptr);
         EXPECT_EQ(uid->GetValue(), "uid-ours");
      }
   }
}

TEST_F(RegisterHelperTest, AFailedTaskIsRetriedFiveSecondsLaterAndRequestsMeanwhileScheduleNothing) {
   // The first task reports running, then error; the second reports queued, then success. So
   // registration comes at 5 s, polls at 7 s (running) and 9 s (error), and the retry at 14 s.
   fendro->ScriptTasks({{"running", "error"}, {"queued", "success"}});
   helper->RegisterProvider();
   Advance(kAttemptDelay);
   ASSERT_TRUE(fendro->Log().WaitForCount("registerProvider", 1));
   Advance(kPollInterval);  // running
   ASSERT_TRUE(fendro->Log().WaitForCount("queryInfo", 1));
   Advance(kPollInterval);  // error: a retry is scheduled
   ASSERT_TRUE(fendro->Log().WaitForCount("queryInfo", 2));
   Settle();
   EXPECT_TRUE(helper->IsInProgress());
   // A request while the retry is pending adds nothing. At 14 s minus 1 µs there is still one
   // queryStorageManager, and the total stays at 10.
   helper->RegisterProvider();  // in progress: nothing more
   Advance(kAttemptDelay - 1);
   Settle();
   EXPECT_EQ(fendro->Log().Count("queryStorageManager"), 1u);
   clock.Advance(1);
   ASSERT_TRUE(fendro->Log().WaitForCount("registerProvider", 2));
   ASSERT_TRUE(DriveUntilIdle());
   EXPECT_EQ(fendro->Log().Count("queryStorageManager"), 2u);
   EXPECT_EQ(fendro->Log().Count("queryInfo"), 4u);

   auto calls = fendro->Log().All();
   // Ten calls in all: each attempt logs queryStorageManager, queryProvider, registerProvider and
   // two queryInfo.
   ASSERT_EQ(calls.size(), 10u);
   EXPECT_EQ(calls[4].name, "queryInfo");
   // The error poll comes at 5 + 2 × 2 = 9 s, and the retry's first call at 9 + 5 = 14 s.
   EXPECT_EQ(calls[4].time - start, kAttemptDelay + 2 * kPollInterval);
   EXPECT_EQ(calls[5].name, "queryStorageManager");
   EXPECT_EQ(calls[5].time - start, 2 * kAttemptDelay + 2 * kPollInterval);
   // Nothing else was scheduled.
   Advance(4 * kAttemptDelay);
   Settle();
   EXPECT_EQ(fendro->Log().All().size(), 10u);
}

struct FaultCase {
   const char* name;
   std::function<void()> fail;
   bool retried;
};

TEST_F(RegisterHelperTest, FaultsOfTheRegistrationEndTheAttemptOrRetryIt) {
   // AlreadyExists and InvalidArgument end the attempt. Any other fault keeps the helper in
   // progress and retries 5 s later.
   const FaultCase cases[] = {
      {"AlreadyExists", [] { Ref<Zun::Fault::AlreadyExists>(new Zun::Fault::AlreadyExists())->Throw(); }, false},
      {"InvalidArgument", [] { Ovrel::Fault::ThrowInvalidArgument("providerSpec"); }, false},
      {"another fault",
       [] { Ref<Fendro::Fault::ProviderRegistrationFault>(new Fendro::Fault::ProviderRegistrationFault())->Throw(); },
       true},
   };
   for (const FaultCase& c : cases) {
      SCOPED_TRACE(c.name);
      fendro.reset();
      fendro = std::make_unique<FakeStorageMonitoring>();
      fendro->FailRegistration(c.fail);
      helper->RegisterProvider();
      Advance(kAttemptDelay);
      ASSERT_TRUE(fendro->Log().WaitForCount("registerProvider", 1));
      Settle();
      EXPECT_EQ(helper->IsInProgress(), c.retried);
      // Registration succeeds again, so a retry can finish.
      fendro->FailRegistration(nullptr);
      Advance(kAttemptDelay);
      Settle();
      // There is one queryStorageManager per attempt: 2 with a retry, 1 without.
      EXPECT_EQ(fendro->Log().Count("queryStorageManager"), c.retried ? 2u : 1u);
      if (c.retried) {
         ASSERT_TRUE(fendro->Log().WaitForCount("registerProvider", 2));
         ASSERT_TRUE(DriveUntilIdle());
      }
      // Only a registration that succeeded leaves a task to poll.
      EXPECT_EQ(fendro->Log().Count("queryInfo"), c.retried ? 1u : 0u);
   }
}

TEST_F(RegisterHelperTest, APollThatFailsEndsTheAttemptWithoutRetry) {
   // The only scripted task state is kThrow, which makes the first poll fail.
   fendro->ScriptTasks({{FakeStorageMonitoring::kThrow}});
   helper->RegisterProvider();
   Advance(kAttemptDelay);
   ASSERT_TRUE(fendro->Log().WaitForCount("registerProvider", 1));
   Advance(kPollInterval);
   ASSERT_TRUE(Eventually([&] { return !helper->IsInProgress(); }));
   // 15 s more pass with no new attempt, so the failed poll scheduled no retry.
   Advance(3 * kAttemptDelay);
   Settle();
   EXPECT_EQ(fendro->Log().Count("queryStorageManager"), 1u);

   // The next request schedules a new attempt.
   helper->RegisterProvider();
   EXPECT_TRUE(helper->IsInProgress());
   Advance(kAttemptDelay);
   ASSERT_TRUE(fendro->Log().WaitForCount("registerProvider", 2));
   ASSERT_TRUE(DriveUntilIdle());
}

TEST_F(RegisterHelperTest, ConcurrentRequestsScheduleOneAttempt) {
   std::vector<std::thread> threads;
   // 800 requests from 8 threads arrive while the first attempt is pending.
   for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
         for (int i = 0; i < 100; ++i) helper->RegisterProvider();
      });
   for (std::thread& t : threads) t.join();
   Advance(kAttemptDelay);
   ASSERT_TRUE(fendro->Log().WaitForCount("registerProvider", 1));
   ASSERT_TRUE(DriveUntilIdle());
   Advance(3 * kAttemptDelay);
   Settle();
   // One attempt served them all, and none followed in the next 15 s.
   EXPECT_EQ(fendro->Log().Count("queryStorageManager"), 1u);
}

TEST_F(RegisterHelperTest, StopEndsTheWaitForATaskAndTheAttemptsUntilStart) {
   helper->RegisterProvider();
   Advance(kAttemptDelay);
   ASSERT_TRUE(fendro->Log().WaitForCount("registerProvider", 1));
   // the attempt waits for its task, whose poll is 2 s away
   helper->Stop();
   ASSERT_TRUE(Eventually([&] { return !helper->IsInProgress(); }));
   helper->RegisterProvider();
   EXPECT_FALSE(helper->IsInProgress()) << "stopped: nothing is scheduled";
   Advance(kPollInterval);
   Advance(3 * kAttemptDelay);
   Settle();
   // The poll time passes with no queryInfo.
   EXPECT_EQ(fendro->Log().Count("queryInfo"), 0u) << "the poll that ran after the stop did not call out";
   EXPECT_EQ(fendro->Log().Count("queryStorageManager"), 1u);

   // Start re-enables requests. The new attempt registers and polls once.
   helper->Start();
   helper->RegisterProvider();
   EXPECT_TRUE(helper->IsInProgress());
   Advance(kAttemptDelay);
   ASSERT_TRUE(fendro->Log().WaitForCount("registerProvider", 2));
   ASSERT_TRUE(DriveUntilIdle());
   EXPECT_EQ(fendro->Log().Count("queryInfo"), 1u);
}

// The attempt blocks its pool thread while the poll that wakes it needs
// another: the pool grows. Needs the process's pool to be made here.
TEST_F(RegisterHelperTest, AnAttemptFinishesOnAPoolOfOneThread) {
   Kelvo::System::ThreadPoolConfig config;
   config.minThreads = 1;
   config.maxThreads = 4;
   // The config applies only to a pool not yet made. Reading it back tells whether it took effect;
   // if not, the test is skipped.
   Kelvo::System::SetThreadPoolConfig(config);
   if (Kelvo::System::GetThreadPool().GetConfig().minThreads != 1)
      GTEST_SKIP() << "the process's thread pool was made before this test";
   // An offline provider takes the replace path: unregister, wait on its task, register, then wait
   // on the second task.
   fendro->AddProvider("ours", "uid-ours", "Halvex ZELTA", kUrl, std::string("offline"));
   helper->RegisterProvider();
   Advance(kAttemptDelay);
   ASSERT_TRUE(fendro->Log().WaitForCount("unregisterProvider", 1));
   ASSERT_TRUE(DriveUntilIdle());
   EXPECT_EQ(fendro->Log().Count("registerProvider"), 1u);
   // One queryInfo per task.
   EXPECT_EQ(fendro->Log().Count("queryInfo"), 2u);
}

}  // namespace
}  // namespace ZeltaJolmer
