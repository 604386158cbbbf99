/*
 * Tests AdapterServerImpl's dispatch of calls: lookup, validation, invocation, fault mapping,
 * response filters, operation ids, queue bounds and tracing. Each test installs a fresh server as
 * the runtime's adapter server and registers Echo objects whose ids carry the test's name. It
 * sends calls through SendCall into RecordingResponse objects, then checks results, faults, answer
 * counts and lines in the one log file that AppEnvironment creates for the whole run. Derived
 * fixtures give the server its own thread pool: one worker for the pending bound, and a large pool
 * for the running-call bound.
 */
#include <gtest/gtest.h>
#include <opentracing/ext/tags.h>
#include <opentracing/mocktracer/in_memory_recorder.h>
#include <opentracing/mocktracer/tracer.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "Kelvo/System/ThreadPool.h"
#include "Ovrel/Faults.h"
#include "Ovrel/InvalidTypeFault.h"
#include "Ovrel/LoopbackTransport.h"
#include "Ovrel/Primitive.h"
#include "PyCppOvrel/OpId.h"
#include "SampleTypes.h"
#include "Tracen/Tracen.h"
#include "ZeltaOvrel/AdapterServerImpl.h"
#include "ZeltaTest/Echo.h"
#include "ZeltaTest/Log.h"
#include "ZeltaTest/Threads.h"
#include "ZeltaTest/Values.h"

using Kelvo::Ref;
using Ovrel::Any;
using Ovrel::Primitive;
using ZeltaOvrel::AdapterServerImpl;
using ZeltaTest::LogLinesWith;
using ZeltaTest::Text;

namespace {

// The log file is shared by all tests, so checks either include a test-unique id or count lines
// with at-least comparisons.
std::string gLogFile;

class AppEnvironment : public ::testing::Environment {
public:
   void SetUp() override {
      // The bound of 7 set here is what InitReadsTheBoundAndInstallsItself expects Init to read.
      gLogFile = ZeltaTest::CreateTestApp("adapterserver-test", "info", [](Kelvo::Service::ConfigSection& root) {
         root.SetInt("adapterServer/maxPendingActivations", 7);
      });
      Ovrel::InitializeStaticTypes();
   }
};
const auto* gEnv = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Appends its name to the shared vector on each call. When it refuses, it sends a SecurityError on
// the response itself before returning false.
class RecordingValidator : public Ovrel::ActivationValidator, public Kelvo::ObjectImpl {
public:
   RecordingValidator(std::string name, bool answer, std::vector<std::string>* calls)
      : _name(std::move(name)), _answer(answer), _calls(calls) {}
   bool Validate(Ovrel::Activation* activation) override {
      _calls->push_back(_name);
      if (!_answer) {
         Ref<Ovrel::Fault::SecurityError> denied(new Ovrel::Fault::SecurityError());
         activation->GetResponse()->SendFault(denied.get());
      }
      return _answer;
   }

private:
   std::string _name;
   bool _answer;
   std::vector<std::string>* _calls;
};

// Lets each test give the filter as a lambda, which may set replacement to change the value passed
// on.
class FunctionFilter : public Ovrel::ActivationResponseFilter, public Kelvo::ObjectImpl {
public:
   using Fn = std::function<void(Any*, Ref<Any>&)>;
   explicit FunctionFilter(Fn fn) : _fn(std::move(fn)) {}
   void Filter(Ovrel::Activation*, Any* value, Ref<Any>& replacement) override { _fn(value, replacement); }

private:
   Fn _fn;
};

std::vector<std::string> WaitForLines(const std::string& needle, size_t count) {
   return ZeltaTest::WaitForLogLines(gLogFile, needle, count);
}

Ovrel::ManagedMethod* EchoMethod() { return ZeltaSample::GetEchoType()->GetMethod("echo"); }

// One adapter server, installed as the runtime's, with objects registered
// under test-unique ids.
class AdapterServerTest : public ::testing::Test {
protected:
   // A pending bound of 100 on the default pool.
   void SetUp() override { Install(new AdapterServerImpl(100)); }
   void TearDown() override {
      // Objects are unregistered before the runtime's server is cleared, so no object outlives its
      // test inside the server.
      for (auto& o : _registered) server->UnregisterObject(o.get());
      Ovrel::SetAdapterServer(nullptr);
   }
   void Install(AdapterServerImpl* s) {
      server = s;
      Ovrel::SetAdapterServer(s);
   }
   Ref<ZeltaTest::Echo> Register(const std::string& id, ZeltaTest::Echo::Body body) {
      Ref<ZeltaTest::Echo> echo(new ZeltaTest::Echo(Id(id), std::move(body)));
      server->RegisterObject(echo.get());
      _registered.push_back(echo.get());
      return echo;
   }
   // Suffixing the test name keeps ids, and the log lines that contain them, distinct between
   // tests.
   std::string Id(const std::string& id) const {
      return id + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
   }
   Ref<Ovrel::RecordingResponse> Call(const std::string& id, const std::string& text,
                                      Ovrel::ManagedObjectType* type = ZeltaSample::GetEchoType(),
                                      Ref<Ovrel::RequestContext> context = new Ovrel::RequestContext()) {
      Ref<Ovrel::RecordingResponse> response(new Ovrel::RecordingResponse());
      Ref<Ovrel::Session> session(new Ovrel::SessionImpl("session-1"));
      Ovrel::SendCall(*server, session.get(), Ovrel::MakeMoRef(type, Id(id)).get(), EchoMethod(),
                      {Ref<Any>(new Primitive<std::string>(text))}, context.get(), response.get());
      return response;
   }
   Ref<Ovrel::RecordingResponse> CallAndWait(const std::string& id, const std::string& text) {
      auto response = Call(id, text);
      EXPECT_TRUE(response->WaitAnswered(10'000'000));
      return response;
   }

   Ref<AdapterServerImpl> server;
   std::vector<Ref<Ovrel::ManagedObject>> _registered;
};

TEST_F(AdapterServerTest, InitReadsTheBoundAndInstallsItself) {
   // Init builds a second server from the app config and installs it, replacing the fixture's own.
   AdapterServerImpl::Init();
   auto* installed = dynamic_cast<AdapterServerImpl*>(Ovrel::GetAdapterServer().get());
   ASSERT_NE(installed, nullptr);
   EXPECT_NE(installed, server.get());
   EXPECT_EQ(installed->GetMaxPendingActivations(), 7u);
   EXPECT_EQ(LogLinesWith(gLogFile, "Initialized adapter server. maxPendingActivations: 7").size(), 1u);
   // Puts the fixture's server back, so TearDown unregisters objects from the server that holds
   // them.
   Ovrel::SetAdapterServer(server.get());
}

TEST_F(AdapterServerTest, ResultReachesTheCaller) {
   Register("echo", [](const std::string& t) { return t + "!"; });
   auto response = CallAndWait("echo", "hi");
   EXPECT_FALSE(response->HasFault());
   EXPECT_EQ(Text(response->GetResult()), "hi!");
   EXPECT_EQ(response->GetAnswerCount(), 1);
}

TEST_F(AdapterServerTest, FailuresBecomeFaults) {
   struct Row {
      const char* name;
      std::function<void()> raise;
      std::function<void(Ovrel::MethodFault*)> check;
      const char* logLine;
   };
   // Each row pairs a kind of failure thrown by the method with the fault it must become and the
   // log line it must produce. The first row has no log line to check.
   const Row rows[] = {
      {"fault", [] { Ref<Ovrel::Fault::NotImplemented> f(new Ovrel::Fault::NotImplemented()); f->Throw(); },
       [](Ovrel::MethodFault* f) { EXPECT_NE(dynamic_cast<Ovrel::Fault::NotImplemented*>(f), nullptr); },
       nullptr},
      {"mismatch", [] { throw Kelvo::TypeMismatchException("bad cast"); },
       [](Ovrel::MethodFault* f) {
          auto* t = dynamic_cast<Ovrel::Fault::InvalidType*>(f);
          ASSERT_NE(t, nullptr);
          EXPECT_EQ(t->argument.GetValue(), "bad cast");
       },
       "Type mismatch while invoking OVREL method zelta.sample.Echo.echo: bad cast"},
      {"framework", [] { throw Kelvo::NotFoundException("no such disk"); },
       [](Ovrel::MethodFault* f) {
          auto* s = dynamic_cast<Ovrel::Fault::SystemError*>(f);
          ASSERT_NE(s, nullptr);
          EXPECT_EQ(s->reason, "no such disk");
       },
       "Exception while invoking OVREL method zelta.sample.Echo.echo: no such disk"},
      {"standard", [] { throw std::runtime_error("x"); },
       [](Ovrel::MethodFault* f) {
          auto* s = dynamic_cast<Ovrel::Fault::SystemError*>(f);
          ASSERT_NE(s, nullptr);
          EXPECT_EQ(s->reason, "x");
       },
       "Exception while invoking OVREL method zelta.sample.Echo.echo: x"},
      {"other", [] { throw 42; },
       [](Ovrel::MethodFault* f) {
          auto* s = dynamic_cast<Ovrel::Fault::SystemError*>(f);
          ASSERT_NE(s, nullptr);
          EXPECT_EQ(s->reason, "unknown internal error");
       },
       "Unknown exception while invoking OVREL method zelta.sample.Echo.echo"},
   };
   for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      // The row is captured by reference; rows outlives every call because CallAndWait waits for
      // the answer.
      Register(row.name, [&row](const std::string&) -> std::string {
         row.raise();
         return "unreachable";
      });
      auto response = CallAndWait(row.name, "x");
      ASSERT_TRUE(response->HasFault());
      row.check(response->GetFault().get());
      EXPECT_EQ(response->GetAnswerCount(), 1);
      if (row.logLine) {
         // At least one, because the line has no test-unique id and other runs in the same log may
         // match it.
         EXPECT_GE(LogLinesWith(gLogFile, row.logLine).size(), 1u);
      }
   }
}

// The validator would record a call if it ran; an empty list shows that lookup fails before
// validation.
TEST_F(AdapterServerTest, UnregisteredObjectIsNotFoundAndNotValidated) {
   std::vector<std::string> calls;
   server->AddValidator(Ref<RecordingValidator>(new RecordingValidator("v", true, &calls)).get());
   auto response = CallAndWait("nobody", "x");
   auto* fault = dynamic_cast<Ovrel::Fault::ManagedObjectNotFound*>(response->GetFault().get());
   ASSERT_NE(fault, nullptr);
   ASSERT_NE(fault->obj, nullptr);
   EXPECT_EQ(fault->obj->GetId(), Id("nobody"));
   EXPECT_EQ(fault->obj->GetTypeName(), "zelta.sample.Echo");
   EXPECT_TRUE(calls.empty());
}

TEST_F(AdapterServerTest, ObjectOfAnotherTypeIsInvalidType) {
   Ref<ZeltaSample::Other> other(new ZeltaSample::Other(Id("other")));
   server->RegisterObject(other.get());
   _registered.push_back(other.get());
   auto response = CallAndWait("other", "x");
   auto* fault = dynamic_cast<Ovrel::Fault::InvalidType*>(response->GetFault().get());
   ASSERT_NE(fault, nullptr);
   EXPECT_EQ(fault->argument.GetValue(), "Type Mismatch: expected: zelta.sample.Echo, found: zelta.sample.Other");
}

// Validators run in the order added. The second refuses and answers with a fault, so the third
// never runs and the response still gets exactly one answer.
TEST_F(AdapterServerTest, ValidatorsRunInOrderAndTheFirstRefusalStops) {
   Register("guarded", [](const std::string& t) { return t; });
   std::vector<std::string> calls;
   server->AddValidator(Ref<RecordingValidator>(new RecordingValidator("first", true, &calls)).get());
   server->AddValidator(Ref<RecordingValidator>(new RecordingValidator("second", false, &calls)).get());
   server->AddValidator(Ref<RecordingValidator>(new RecordingValidator("third", true, &calls)).get());
   auto response = CallAndWait("guarded", "x");
   EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
   EXPECT_NE(dynamic_cast<Ovrel::Fault::SecurityError*>(response->GetFault().get()), nullptr);
   EXPECT_EQ(response->GetAnswerCount(), 1);
}

// Filters run in the order added, and a throwing filter is logged and skipped. Trace: "v" becomes
// "v+1" in the first filter, the second throws, and the third sees "v+1" and yields "v+1+2". A
// SystemError from the method passes through both recording filters unchanged.
TEST_F(AdapterServerTest, FiltersChainSkipFailuresAndSeeFaults) {
   Register("filtered", [](const std::string& t) -> std::string {
      if (t == "fail") throw std::runtime_error("boom");
      return t;
   });
   std::vector<std::string> seen;
   auto append = [&seen](const char* suffix) {
      return Ref<FunctionFilter>(new FunctionFilter([&seen, suffix](Any* value, Ref<Any>& replacement) {
         if (auto* s = dynamic_cast<Primitive<std::string>*>(value)) {
            seen.push_back(s->GetValue());
            replacement = new Primitive<std::string>(s->GetValue() + suffix);
         } else if (auto* f = dynamic_cast<Ovrel::Fault::SystemError*>(value)) {
            seen.push_back("fault:" + f->reason);
         }
      }));
   };
   server->AddResponseFilter(append("+1").get());
   server->AddResponseFilter(
      Ref<FunctionFilter>(new FunctionFilter([](Any*, Ref<Any>&) { throw Kelvo::InvalidStateException("filter broke"); }))
         .get());
   server->AddResponseFilter(append("+2").get());

   auto response = CallAndWait("filtered", "v");
   EXPECT_EQ(Text(response->GetResult()), "v+1+2");
   EXPECT_EQ(seen, (std::vector<std::string>{"v", "v+1"}));
   EXPECT_GE(LogLinesWith(gLogFile, "Unexpected exception while filtering response: filter broke").size(), 1u);

   seen.clear();
   auto faulted = CallAndWait("filtered", "fail");
   EXPECT_NE(dynamic_cast<Ovrel::Fault::SystemError*>(faulted->GetFault().get()), nullptr);
   EXPECT_EQ(seen, (std::vector<std::string>{"fault:boom", "fault:boom"}));
}

// The method sends its own result and marks the activation answered, so the string it returns is
// never sent.
TEST_F(AdapterServerTest, MethodThatAnswersItselfGetsNoSecondAnswer) {
   Register("self", [](const std::string&) -> std::string {
      Ovrel::Activation* current = Ovrel::GetCurrentActivation();
      Ref<Any> own(new Primitive<std::string>("own answer"));
      current->GetResponse()->SendResult(own.get());
      current->SetAnswered();
      return "dropped";
   });
   auto response = CallAndWait("self", "x");
   EXPECT_EQ(Text(response->GetResult()), "own answer");
   EXPECT_EQ(response->GetAnswerCount(), 1);
}

// The method answers without marking itself answered and then throws. The sleep leaves time for a
// second answer to show up in the count.
TEST_F(AdapterServerTest, MethodThatAnswersAndThenThrowsAnswersOnce) {
   Register("answer-throw", [](const std::string&) -> std::string {
      Ref<Any> own(new Primitive<std::string>("first"));
      Ovrel::GetCurrentActivation()->GetResponse()->SendResult(own.get());
      throw std::runtime_error("late failure");
   });
   auto response = CallAndWait("answer-throw", "x");
   std::this_thread::sleep_for(std::chrono::milliseconds(50));
   EXPECT_EQ(Text(response->GetResult()), "first");
   EXPECT_EQ(response->GetAnswerCount(), 1);
}

TEST_F(AdapterServerTest, FinishedLineSaysDoneOrError) {
   Register("ok", [](const std::string& t) { return t; });
   Register("bad", [](const std::string&) -> std::string { throw std::runtime_error("no"); });
   CallAndWait("ok", "x");
   CallAndWait("bad", "x");
   auto ok = WaitForLines("Finished 'echo' on '" + Id("ok") + "' (", 1);
   ASSERT_EQ(ok.size(), 1u);
   EXPECT_NE(ok[0].find("ms): done"), std::string::npos);
   auto bad = LogLinesWith(gLogFile, "on '" + Id("bad") + "' (");
   ASSERT_EQ(bad.size(), 1u);
   EXPECT_NE(bad[0].find("ms): error"), std::string::npos);
   EXPECT_EQ(LogLinesWith(gLogFile, "Invoking 'echo' on '" + Id("ok") + "' session 'session-1' active ").size(), 1u);
}

TEST_F(AdapterServerTest, CallsGetAnOperationId) {
   std::string seen;
   Register("opid", [&seen](const std::string&) {
      seen = PyCppOvrel::OpIdOnStack::Current();
      return std::string();
   });
   CallAndWait("opid", "x");
   // Generated ids start with "op-". The empty id afterwards shows the call's id is not left
   // current on the test thread.
   EXPECT_EQ(seen.rfind("op-", 0), 0u);
   EXPECT_EQ(PyCppOvrel::OpIdOnStack::Current(), "");
}

// An operation id the call brings is kept; an empty or non-text one is replaced.
TEST_F(AdapterServerTest, CallsKeepTheOperationIdTheyBring) {
   struct Case {
      const char* name;
      Ref<Any> given;
      bool kept;
   };
   // A non-empty text id is kept; an empty text or a number is replaced by a generated one.
   const Case cases[] = {
      {"text", new Primitive<std::string>("op-from-the-client"), true},
      {"empty text", new Primitive<std::string>(""), false},
      {"number", new Primitive<int32_t>(7), false},
   };
   std::string seen;
   Register("opid", [&seen](const std::string&) {
      seen = PyCppOvrel::OpIdOnStack::Current();
      return std::string();
   });
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Ref<Ovrel::RequestContext> context(new Ovrel::RequestContext());
      context->Set(PyCppOvrel::OpIdOnStack::kKey, c.given.get());
      ASSERT_TRUE(Call("opid", "x", ZeltaSample::GetEchoType(), context)->WaitAnswered(10'000'000));
      if (c.kept) {
         EXPECT_EQ(seen, "op-from-the-client");
      } else {
         // A generated id is "op-" followed by 16 lowercase hex digits, 19 characters in all.
         EXPECT_EQ(seen.size(), 19u);
         EXPECT_EQ(seen.rfind("op-", 0), 0u);
         EXPECT_EQ(seen.find_first_not_of("0123456789abcdef", 3), std::string::npos) << seen;
      }
      // EnsureOpId on the caller's context returns the id the method saw, so the context ends up
      // holding that id, even when it was generated.
      EXPECT_EQ(PyCppOvrel::OpIdOnStack::EnsureOpId(context.get()), seen);
   }
}

// An Activation with no session or response is enough, since Invoke refuses before using them.
TEST_F(AdapterServerTest, SynchronousInvokeIsNotSupported) {
   Ref<Ovrel::Activation> a(new Ovrel::Activation(nullptr, nullptr, EchoMethod(), {}, nullptr, nullptr));
   EXPECT_THROW(server->Invoke(a.get()), Ovrel::Fault::NotSupported::Exception);
   EXPECT_GE(LogLinesWith(gLogFile, "Invoke is not supported").size(), 1u);
}

TEST_F(AdapterServerTest, LookupAndUnregister) {
   auto echo = Register("lookup", [](const std::string& t) { return t; });
   Ref<Ovrel::ManagedObject> found;
   server->LookupObject(Ovrel::MakeMoRef(ZeltaSample::GetEchoType(), Id("lookup")).get(), found);
   EXPECT_EQ(found.get(), static_cast<Ovrel::ManagedObject*>(echo.get()));
   try {
      server->LookupObject(Ovrel::MakeMoRef(ZeltaSample::GetEchoType(), Id("missing")).get(), found);
      ADD_FAILURE() << "no exception";
   } catch (Kelvo::NotFoundException& e) {
      EXPECT_STREQ(e.what(), "Object not found");
   }
   server->UnregisterObject(echo.get());
   _registered.clear();
   // Echo counts the callbacks it gets on unregistering; exactly one is expected.
   EXPECT_EQ(echo->unregistered, 1);
   auto response = CallAndWait("lookup", "x");
   EXPECT_NE(dynamic_cast<Ovrel::Fault::ManagedObjectNotFound*>(response->GetFault().get()), nullptr);
}

// Look-ups share the registry's lock: objects registered and dropped beside
// them never hide the objects they look for.
TEST_F(AdapterServerTest, LookupsRunBesideObjectsComingAndGoing) {
   // Four readers look up their own kept object 2000 times each, while the main thread registers,
   // looks up and unregisters a passing object 500 times.
   constexpr int kReaders = 4;
   constexpr int kRounds = 2000;
   std::vector<Ref<ZeltaTest::Echo>> kept;
   for (int i = 0; i < kReaders; ++i)
      kept.push_back(Register("kept-" + std::to_string(i), [](const std::string& t) { return t; }));
   std::atomic<int> misses{0};
   std::vector<std::thread> readers;
   for (int i = 0; i < kReaders; ++i) {
      readers.emplace_back([&, i] {
         Ref<Ovrel::MoRef> ref = Ovrel::MakeMoRef(ZeltaSample::GetEchoType(), Id("kept-" + std::to_string(i)));
         for (int round = 0; round < kRounds; ++round) {
            Ref<Ovrel::ManagedObject> found;
            try {
               server->LookupObject(ref.get(), found);
            } catch (Kelvo::NotFoundException&) {
            }
            // A NotFoundException leaves found empty, so it is counted as a miss too.
            if (found.get() != static_cast<Ovrel::ManagedObject*>(kept[i].get())) ++misses;
         }
      });
   }
   for (int round = 0; round < kRounds / 4; ++round) {
      Ref<ZeltaTest::Echo> passing(new ZeltaTest::Echo(Id("passing"), [](const std::string& t) { return t; }));
      server->RegisterObject(passing.get());
      Ref<Ovrel::ManagedObject> found;
      server->LookupObject(Ovrel::MakeMoRef(ZeltaSample::GetEchoType(), Id("passing")).get(), found);
      EXPECT_EQ(found.get(), static_cast<Ovrel::ManagedObject*>(passing.get()));
      server->UnregisterObject(passing.get());
   }
   for (std::thread& t : readers) t.join();
   EXPECT_EQ(misses.load(), 0);
}

TEST_F(AdapterServerTest, ConcurrentCallsLeaveNoActiveCount) {
   Register("many", [](const std::string& t) { return t; });
   std::vector<Ref<Ovrel::RecordingResponse>> responses;
   std::mutex m;
   std::vector<std::thread> callers;
   // 8 threads making 8 calls each, 64 calls in all.
   for (int t = 0; t < 8; ++t) {
      callers.emplace_back([&] {
         for (int i = 0; i < 8; ++i) {
            auto r = Call("many", "x");
            std::lock_guard<std::mutex> g(m);
            responses.push_back(r);
         }
      });
   }
   for (auto& c : callers) c.join();
   for (auto& r : responses) ASSERT_TRUE(r->WaitAnswered(10'000'000));
   // The active count may drop just after the answer arrives, so it is polled up to 100 times, 10
   // ms apart.
   for (int i = 0; i < 100 && AdapterServerImpl::GetActiveCallCount() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
   EXPECT_EQ(AdapterServerImpl::GetActiveCallCount(), 0u);
   for (auto& r : responses) EXPECT_EQ(r->GetAnswerCount(), 1);
}

// The caller drops the response and its result as soon as the answer
// arrives, while the worker still unwinds the call that gave it; whichever
// side lets go last destroys them, once (checked by the sanitizer builds).
TEST_F(AdapterServerTest, CallerDroppingTheAnswerAtOnceRacesNoWorkerTail) {
   Register("drop", [](const std::string& t) { return t + "."; });
   for (int i = 0; i < 300; ++i) {
      std::string text;
      {
         // The inner scope drops the response and its result right after reading, while the worker
         // may still hold the call.
         auto response = Call("drop", std::to_string(i));
         ASSERT_TRUE(response->WaitAnswered(10'000'000));
         Ref<Any> result = response->GetResult();
         text = Text(result);
      }
      ASSERT_EQ(text, std::to_string(i) + ".");
   }
   for (int i = 0; i < 100 && AdapterServerImpl::GetActiveCallCount() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
   EXPECT_EQ(AdapterServerImpl::GetActiveCallCount(), 0u);
}

// A transport response whose sending fails the way a broken connection or
// a rejected result does.
class FailingResponse : public Ovrel::ActivationResponse, public Kelvo::ObjectImpl {
public:
   // kIoError throws on every send; kFaultOnResult turns a result into an InvalidArgument fault.
   enum Mode { kIoError, kFaultOnResult };
   explicit FailingResponse(Mode mode) : _mode(mode) {}
   void SendResult(Any*) override {
      ++results;
      if (_mode == kIoError) throw Kelvo::IOException("connection reset");
      Ref<Ovrel::Fault::InvalidArgument> f(new Ovrel::Fault::InvalidArgument("returnval"));
      f->Throw();
   }
   void SendFault(Ovrel::MethodFault* fault) override {
      {
         std::lock_guard<std::mutex> g(_mutex);
         _lastFault = fault;
      }
      ++faults;
      if (_mode == kIoError) throw Kelvo::IOException("connection reset");
   }
   Ref<Ovrel::MethodFault> LastFault() {
      std::lock_guard<std::mutex> g(_mutex);
      return _lastFault;
   }
   std::atomic<int> results{0}, faults{0};

private:
   Mode _mode;
   std::mutex _mutex;
   Ref<Ovrel::MethodFault> _lastFault;
};

TEST_F(AdapterServerTest, FailedSendsAreLoggedOrTurnedIntoAFault) {
   Register("send", [](const std::string& t) -> std::string {
      if (t == "fail") throw std::runtime_error("method failed");
      return t;
   });
   struct Row {
      FailingResponse::Mode mode;
      const char* text;
      int results, faults;
   };
   // An I/O failure on either send is only logged, so each row sends once. A result rejected with
   // a fault is followed by a fault send, giving 1 result and 1 fault.
   const Row rows[] = {
      {FailingResponse::kIoError, "ok", 1, 0},
      {FailingResponse::kIoError, "fail", 0, 1},
      {FailingResponse::kFaultOnResult, "ok", 1, 1},
   };
   for (const Row& row : rows) {
      SCOPED_TRACE(row.text);
      Ref<FailingResponse> response(new FailingResponse(row.mode));
      Ref<Ovrel::Session> session(new Ovrel::SessionImpl("session-1"));
      Ovrel::SendCall(*server, session.get(), Ovrel::MakeMoRef(ZeltaSample::GetEchoType(), Id("send")).get(),
                      EchoMethod(), {Ref<Any>(new Primitive<std::string>(row.text))}, nullptr, response.get());
      // Waits until the expected sends arrive, then 20 ms more so that an extra send would be
      // counted.
      for (int i = 0; i < 500 && response->results + response->faults < row.results + row.faults; ++i)
         std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(response->results, row.results);
      EXPECT_EQ(response->faults, row.faults);
      if (row.mode == FailingResponse::kFaultOnResult) {
         EXPECT_NE(dynamic_cast<Ovrel::Fault::InvalidArgument*>(response->LastFault().get()), nullptr);
      }
   }
   // Both kIoError rows log once each, hence two lines.
   EXPECT_EQ(WaitForLines("Failed to send response to the client: connection reset", 2).size(), 2u);
   for (int i = 0; i < 100 && AdapterServerImpl::GetActiveCallCount() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
   EXPECT_EQ(AdapterServerImpl::GetActiveCallCount(), 0u);
}

// A pool with one worker, so a blocked call keeps the next one pending.
class BoundedQueueTest : public AdapterServerTest {
protected:
   void SetUp() override {
      // The base SetUp is skipped on purpose; each test installs its server through UseBound with
      // the chosen bound.
      _pool = ZeltaTest::OneWorkerPool();
   }
   void TearDown() override {
      _latch.Open();
      // The latch opens before shutdown, so methods blocked on it return and the worker can
      // finish.
      _pool->Shutdown(5'000'000);
      AdapterServerTest::TearDown();
   }
   void UseBound(uint32_t bound) { Install(new AdapterServerImpl(bound, _pool.get())); }

   std::unique_ptr<Kelvo::System::ThreadPool> _pool;
   ZeltaTest::Latch _latch;
};

// With a bound of 1, the first call occupies the only worker and the second waits as the one
// pending call. The third exceeds the bound and is refused before Call returns, which is why its
// answer count is checked at once.
TEST_F(BoundedQueueTest, CallBeyondTheBoundFailsAtOnce) {
   UseBound(1);
   std::atomic<int> started{0};
   Register("slow", [this, &started](const std::string& t) {
      ++started;
      _latch.Wait();
      return t;
   });
   auto first = Call("slow", "1");
   while (started == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
   auto second = Call("slow", "2");   // pending: the only worker is busy
   auto third = Call("slow", "3");    // beyond the bound
   ASSERT_EQ(third->GetAnswerCount(), 1);
   auto* refused = dynamic_cast<Ovrel::Fault::SystemError*>(third->GetFault().get());
   ASSERT_NE(refused, nullptr);
   EXPECT_EQ(refused->reason, "Too many outstanding requests");
   EXPECT_EQ(refused->msg, "The request is rejected due to too many pending requests");
   EXPECT_GE(LogLinesWith(gLogFile, "Request 'echo' on '" + Id("slow") + "' from 'session-1' was discarded.").size(),
             1u);
   EXPECT_EQ(server->GetPendingCount(), 1u);
   _latch.Open();
   ASSERT_TRUE(first->WaitAnswered(10'000'000));
   ASSERT_TRUE(second->WaitAnswered(10'000'000));
   EXPECT_EQ(Text(first->GetResult()), "1");
   EXPECT_EQ(Text(second->GetResult()), "2");
}

// A bound of 0 refuses even the first call, although the worker is idle.
TEST_F(BoundedQueueTest, BoundZeroRefusesEveryCall) {
   UseBound(0);
   Register("zero", [](const std::string& t) { return t; });
   auto response = Call("zero", "x");
   ASSERT_EQ(response->GetAnswerCount(), 1);
   EXPECT_NE(dynamic_cast<Ovrel::Fault::SystemError*>(response->GetFault().get()), nullptr);
}

// A method may leave its answer to another thread, which may answer while
// the method still runs or once the worker has let go of the call; either way
// it arrives once and reads nothing freed (checked by the sanitizer builds).
TEST_F(BoundedQueueTest, AnswerFromAnotherThreadArrivesOnce) {
   // In "during", the answering thread sends while the method waits on it. In "after", it waits
   // until the test opens answerNow, once the worker has answered "next" and let go of the call.
   UseBound(100);
   std::shared_ptr<ZeltaTest::Latch> answerNow;  // one per call
   std::vector<std::thread> answerers;
   std::mutex m;
   Register("next", [](const std::string& t) { return t; });
   Register("other", [&](const std::string& t) -> std::string {
      Ovrel::Activation* current = Ovrel::GetCurrentActivation();
      Ref<Ovrel::ActivationResponse> later = current->GetResponse();
      current->SetAnswered();
      auto sent = std::make_shared<ZeltaTest::Latch>();
      std::lock_guard<std::mutex> g(m);
      // The thread copies answerNow and the response reference, so replacing answerNow for the
      // next case cannot affect it.
      answerers.emplace_back([now = answerNow, sent, later, t, during = t == "during"] {
         if (!during) now->Wait();
         Ref<Any> answer(new Primitive<std::string>(t + " from thread"));
         later->SendResult(answer.get());
         sent->Open();
      });
      if (t == "during") sent->Wait();
      return "dropped";
   });
   for (const char* text : {"during", "after"}) {
      SCOPED_TRACE(text);
      {
         std::lock_guard<std::mutex> g(m);
         answerNow = std::make_shared<ZeltaTest::Latch>();
      }
      auto response = Call("other", text);
      // the only worker has left the first call once it answered the next one
      EXPECT_EQ(Text(CallAndWait("next", "n")->GetResult()), "n");
      answerNow->Open();
      ASSERT_TRUE(response->WaitAnswered(10'000'000));
      EXPECT_EQ(Text(response->GetResult()), std::string(text) + " from thread");
      std::lock_guard<std::mutex> g(m);
      for (auto& a : answerers) a.join();
      answerers.clear();
      EXPECT_EQ(response->GetAnswerCount(), 1);
   }
}

TEST_F(BoundedQueueTest, NegativeBoundRefusesNone) {
   // The cast makes the bound the largest uint32_t; 2000 blocked calls all stay pending and none
   // is refused.
   UseBound(static_cast<uint32_t>(-1));
   Register("open", [this](const std::string& t) {
      _latch.Wait();
      return t;
   });
   std::vector<Ref<Ovrel::RecordingResponse>> responses;
   for (int i = 0; i < 2000; ++i) responses.push_back(Call("open", std::to_string(i)));
   for (auto& r : responses) EXPECT_EQ(r->GetAnswerCount(), 0);
   _latch.Open();
   for (int i = 0; i < 2000; ++i) {
      ASSERT_TRUE(responses[i]->WaitAnswered(10'000'000));
      EXPECT_EQ(Text(responses[i]->GetResult()), std::to_string(i));
   }
}

// Calls on a pool of their own, large enough for every call of a test.
class WaitingCallsTest : public AdapterServerTest {
protected:
   // kCalls equals the server's running-call bound.
   static constexpr int kCalls = AdapterServerImpl::kMaxRunningCalls;
   void SetUp() override {
      Kelvo::System::ThreadPoolConfig config;
      config.minThreads = 2;
      // Three times the bound leaves threads for 2 * kCalls waiting calls plus the free call.
      config.maxThreads = 3 * kCalls;
      _pool = Kelvo::System::CreateThreadPool(config);
      Install(new AdapterServerImpl(1000, _pool.get()));
   }
   void TearDown() override {
      _release.Open();
      EXPECT_TRUE(_pool->Shutdown(30'000'000));
      AdapterServerTest::TearDown();
   }
   // Waits, with a bound, until state holds.
   static bool Eventually(const std::function<bool()>& state) {
      // Polls at most 30000 times, 1 ms apart, and returns the state's final value.
      for (int i = 0; i < 30'000 && !state(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return state();
   }

   std::unique_ptr<Kelvo::System::ThreadPool> _pool;
   ZeltaTest::Latch _release;
};

// Calls whose methods wait (for a task) fill more than the running-call
// bound and another call is still answered; once they end, the bound holds
// again for calls that run.
TEST_F(WaitingCallsTest, CallsInABlockingWaitHoldUpNoOtherCallAndTheBoundHoldsAfter) {
   std::atomic<int> waiting{0}, running{0};
   ZeltaTest::Latch endWaits;
   Register("waits", [&](const std::string& t) {
      // While this BlockingWait lives, the test expects the call not to count against the
      // running-call bound, which lets 2 * kCalls calls wait together.
      Kelvo::System::BlockingWait wait;
      ++waiting;
      endWaits.Wait();
      --waiting;
      return t;
   });
   Register("runs", [&](const std::string& t) {
      ++running;
      _release.Wait();
      --running;
      return t;
   });
   Register("free", [](const std::string& t) { return t; });

   std::vector<Ref<Ovrel::RecordingResponse>> waits;
   for (int i = 0; i < 2 * kCalls; ++i) waits.push_back(Call("waits", std::to_string(i)));
   ASSERT_TRUE(Eventually([&] { return waiting == 2 * kCalls; })) << waiting << " calls began to wait";
   EXPECT_EQ(Text(CallAndWait("free", "answered")->GetResult()), "answered");
   for (auto& w : waits) EXPECT_EQ(w->GetAnswerCount(), 0);

   endWaits.Open();
   for (int i = 0; i < 2 * kCalls; ++i) {
      ASSERT_TRUE(waits[i]->WaitAnswered(30'000'000));
      EXPECT_EQ(Text(waits[i]->GetResult()), std::to_string(i));
   }

   // The bound counts every call that runs again: of more calls than it
   // allows, the rest stay pending until running ones end.
   std::vector<Ref<Ovrel::RecordingResponse>> runs;
   // kCalls calls run and the remaining 8 must stay pending.
   for (int i = 0; i < kCalls + 8; ++i) runs.push_back(Call("runs", std::to_string(i)));
   ASSERT_TRUE(Eventually([&] { return running == kCalls && server->GetPendingCount() == 8u; }))
      << running << " calls run, " << server->GetPendingCount() << " pending";
   EXPECT_EQ(running, kCalls);
   _release.Open();
   for (auto& r : runs) ASSERT_TRUE(r->WaitAnswered(30'000'000));
}

TEST_F(AdapterServerTest, SpanNamesTheMethodAndTagsTheCall) {
   using namespace opentracing::mocktracer;
   MockTracerOptions options;
   auto recorderOwned = std::make_unique<InMemoryRecorder>();
   InMemoryRecorder* recorder = recorderOwned.get();
   options.recorder = std::move(recorderOwned);
   auto tracer = std::make_shared<MockTracer>(std::move(options));
   Tracen::Tracer::Install(tracer, 2);
   Register("traced", [](const std::string&) -> std::string { throw std::runtime_error("traced failure"); });
   CallAndWait("traced", "x");
   // The span may be recorded after the answer arrives, so the recorder is polled before the
   // tracer is removed.
   for (int i = 0; i < 100 && recorder->spans().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
   Tracen::Tracer::Install(nullptr, 0);
   auto spans = recorder->spans();
   ASSERT_EQ(spans.size(), 1u);
   EXPECT_EQ(spans[0].operation_name, "zelta.sample.Echo.echo");
   auto text = [](const opentracing::Value& v) -> std::string {
      if (v.is<std::string>()) return v.get<std::string>();
      if (v.is<const char*>()) return v.get<const char*>();
      if (v.is<opentracing::string_view>()) return std::string(v.get<opentracing::string_view>());
      return "";
   };
   std::map<std::string, std::string> tags;
   for (auto& [key, value] : spans[0].tags) tags[key] = text(value);
   EXPECT_EQ(tags["entity"], Id("traced"));
   EXPECT_EQ(tags["session"], "session-1");
   EXPECT_EQ(tags[std::string(opentracing::ext::span_kind)], "server");
   std::string logged;
   for (auto& record : spans[0].logs)
      for (auto& [key, value] : record.fields) logged += key + "=" + text(value) + ";";
   // A failed call logs the fault's class as error.kind and also records the method's message.
   EXPECT_NE(logged.find("error.kind=Ovrel::Fault::SystemError;"), std::string::npos) << logged;
   EXPECT_NE(logged.find("traced failure"), std::string::npos) << logged;
}

}  // namespace
