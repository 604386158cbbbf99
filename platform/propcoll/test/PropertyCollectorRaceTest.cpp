// What a client builds from the collector's updates ends true: an answer
// computed for a wait that ended meanwhile is read again rather than sent
// later, a read that fails for a passing reason is made again, objects that
// join or leave the server are reported, a session that ends during a
// collect gets a fault, versions stay valid while the session lives, and
// many sessions churning against many changes end with models equal to
// direct reads.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <stdexcept>
#include <thread>

#include "ClientModel.h"
#include "CollectorTestSupport.h"
#include "Kelvo/Service/SessionManager.h"
#include "Zun/Types.h"

using namespace CollectorTest;

namespace {

// Holds reads of the server's validator while armed: the next read to pass
// stops until the gate opens (once), or fails as the test says.
class ReadGate {
public:
   enum class Mode { kPass, kHold, kSystemError, kDropped };
   void Arm(Mode mode, int times = 1) {
      std::lock_guard<std::mutex> g(_mutex);
      _mode = mode;
      _times = times;
   }
   // The validator: true lets the read run.
   bool Validate(Ovrel::Activation* activation) {
      // The gate's whole state is read and changed only under this mutex, so Arm, Open and
      // WaitEntered on the test thread are consistent with the reads that pass through here on
      // server threads.
      std::unique_lock<std::mutex> lock(_mutex);
      // Reads pass once the armed count is used up. For example, Arm(kSystemError, 3) fails the
      // next three reads and lets the fourth and later ones run.
      if (_mode == Mode::kPass || _times == 0) return true;
      --_times;
      // The mode is copied while still under the lock, so the branches below act on the mode that
      // was armed when this read arrived.
      const Mode mode = _mode;
      if (mode == Mode::kHold) {
         // Marks that a read reached the hold and wakes WaitEntered. The flag is never cleared, so
         // later holds in the same gate do not signal again.
         _entered = true;
         _changed.notify_all();
         // The wait releases the mutex, so Open can take it. Once Open has run, _open stays true
         // and every later hold passes at once.
         _changed.wait(lock, [this] { return _open; });
         return true;
      }
      // Stands for a failure that leaves no response: the exception leaves the validator instead
      // of a fault being sent.
      if (mode == Mode::kDropped) throw std::runtime_error("the manager's connection dropped");
      // The fault goes out on the read's own response, and false tells the server not to run the
      // read.
      Ref<Ovrel::Fault::SystemError> fault(new Ovrel::Fault::SystemError("privilege check failed"));
      activation->GetResponse()->SendFault(fault.get());
      return false;
   }
   // Returns false if no held read arrived within the given seconds. The tests use this to fail
   // fast instead of opening a gate nothing waits on.
   bool WaitEntered(int seconds) {
      std::unique_lock<std::mutex> lock(_mutex);
      return _changed.wait_for(lock, std::chrono::seconds(seconds), [this] { return _entered; });
   }
   // Releases the current hold and every later one, because _open is never reset.
   void Open() {
      std::lock_guard<std::mutex> g(_mutex);
      _open = true;
      _changed.notify_all();
   }

private:
   std::mutex _mutex;
   std::condition_variable _changed;
   Mode _mode = Mode::kPass;
   // Reads still to hold or fail. Zero means pass, whatever _mode says.
   int _times = 0;
   bool _entered = false;
   bool _open = false;
};

class CollectorRaceTest : public PropertyCollectorTest {
protected:
   // Every read the server validates goes through _gate. The gate starts in kPass with no count,
   // so it blocks nothing until a test arms it.
   void SetUp() override {
      PropertyCollectorTest::SetUp();
      _server->SetValidator([this](Ovrel::Activation* activation) { return _gate.Validate(activation); });
   }
   void TearDown() override {
      // Opened before the base teardown, so no read is left blocked in Validate while the fixture
      // is taken down.
      _gate.Open();
      PropertyCollectorTest::TearDown();
   }
   // What a direct read shows of a filter on view (traversing or not).
   ObjectViews DirectRead(const std::string& view, bool traverse) {
      ObjectViews out;
      auto listOf = [&](const std::string& id) {
         Ref<DataArray<MoRef>> refs;
         _views[id]->GetView(refs);
         return IdsOf(refs.get());
      };
      if (!traverse) {
         out[view] = listOf(view);
         return out;
      }
      for (const std::string& id : listOf(view))
         if (_views.count(id)) out[id] = listOf(id);
      return out;
   }

   ReadGate _gate;
};

TEST_F(CollectorRaceTest, AnAnswerForAWaitThatEndedIsReadAgainNotSentAfterANewerOne) {
   Ref<MoRef> filter = FilterIn("s1", "view-a");
   Ref<PropertyCollector::UpdateSet> first = WaitIn("s1", "", 5);
   ClientModel model;
   ASSERT_TRUE(model.Apply(first.get()));
   const std::string version = first->version;

   // the delivery's read waits until the wait's deadline answered it; the
   // view changes again once the value was read
   _gate.Arm(ReadGate::Mode::kHold);
   std::atomic<bool> changeAfterRead{true};
   _server->SetFilter([&](Ovrel::Activation*, Ovrel::Any*, Ref<Ovrel::Any>&) {
      if (changeAfterRead.exchange(false)) _views["view-a"]->Set({RefOf("view-b"), RefOf("view-c")});
   });
   // The one-second deadline ends this wait while the delivery's read is still held; the gate
   // holds it for up to ten seconds.
   Ref<WaitAnswer> ended = ParkIn("s1", version, 1);
   _views["view-a"]->Set({RefOf("view-b")});
   ASSERT_TRUE(_gate.WaitEntered(10)) << "the delivery did not read";
   ASSERT_TRUE(ended->WaitFor(10));
   // A wait ended by its deadline carries neither a result nor a fault.
   EXPECT_FALSE(ended->result);
   EXPECT_FALSE(ended->fault);
   _gate.Open();

   Ref<PropertyCollector::UpdateSet> next = WaitIn("s1", version, 5);
   ASSERT_TRUE(next);
   // view=2 shows that the value read again after the gate opened was reported, not the one-entry
   // value read for the ended wait.
   EXPECT_EQ(Describe(next.get()), std::vector<std::string>{"modify view-a view=2"});
   EXPECT_TRUE(model.Apply(next.get()));
   // nothing older follows
   EXPECT_FALSE(WaitIn("s1", next->version, 0));
   EXPECT_EQ(model.Of(filter->GetId()), DirectRead("view-a", false));
}

TEST_F(CollectorRaceTest, AReadThatFailsIsMadeAgainUntilTheChangeArrives) {
   struct Case {
      const char* name;
      ReadGate::Mode mode;
      int failures;
   };
   const Case cases[] = {
      {"a SystemError of the privilege check", ReadGate::Mode::kSystemError, 1},
      {"a dropped connection", ReadGate::Mode::kDropped, 1},
      {"three failures in a row", ReadGate::Mode::kSystemError, 3},
   };
   int round = 0;
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Each case gets its own session, so the filters and versions of earlier rounds do not mix
      // in.
      const std::string session = "failing-" + std::to_string(++round);
      Ref<MoRef> filter = FilterIn(session, "view-a");
      ClientModel model;
      Ref<PropertyCollector::UpdateSet> first = WaitIn(session, "", 5);
      ASSERT_TRUE(model.Apply(first.get()));
      // The delivery's first `failures` reads fail in the chosen way. The parked wait must then
      // still be answered once a read succeeds.
      _gate.Arm(c.mode, c.failures);
      Ref<WaitAnswer> parked = ParkIn(session, first->version, 60);
      std::vector<Ref<MoRef>> refs;
      // Round N lists view-b N times. Each round's assignment therefore really changes view-a's
      // value, and the update reads view=N.
      for (int i = 0; i < round; ++i) refs.push_back(RefOf("view-b"));
      _views["view-a"]->Set(refs);
      ASSERT_TRUE(parked->WaitFor(30)) << "the change never came";
      ASSERT_FALSE(parked->fault);
      EXPECT_EQ(Describe(parked->result.get()),
                std::vector<std::string>{"modify view-a view=" + std::to_string(round)});
      EXPECT_TRUE(model.Apply(parked->result.get()));
      EXPECT_EQ(model.Of(filter->GetId()), DirectRead("view-a", false));
      // The round's filter goes, so this session makes no more reads of view-a that could use up
      // the next round's armed failures.
      InSession(session, [&] { _collector->DestroyPropertyFilter(filter.get()); });
   }

   // a failed read in the wait's own collect: the next wait reports it
   Ref<MoRef> filter = FilterIn("direct", "view-b");
   std::string version = WaitIn("direct", "", 5)->version;
   _views["view-b"]->Set({RefOf("view-c")});
   _gate.Arm(ReadGate::Mode::kSystemError);
   // The failed read inside the wait's own collect yields nothing for this zero-second wait. The
   // change is not lost, as the next call shows.
   EXPECT_FALSE(WaitIn("direct", version, 0));
   EXPECT_EQ(Describe(WaitIn("direct", version, 5).get()), std::vector<std::string>{"modify view-b view=1"});
}

TEST_F(CollectorRaceTest, ObjectsThatJoinOrLeaveTheServerEnterAndLeave) {
   // view-later is not yet registered with the server when the filter naming it is made.
   Ref<TestView> later(new TestView("view-later"));
   Ref<MoRef> laterRef(later->_GetRef());
   Ref<MoRef> named = InSession("s1", [&] {
      Ref<MoRef> filter;
      // Made directly in s1 with the view's own ref, because the object cannot yet be found on the
      // server.
      _collector->CreateFilter(ViewFilter(laterRef.get(), false).get(), false, filter);
      return filter;
   });
   _views["view-a"]->Set({RefOf("view-b")});
   FilterIn("s1", "view-a", true);
   Ref<PropertyCollector::UpdateSet> first = WaitIn("s1", "", 5);
   // Only the traversal's reached object shows up. The filter on the unregistered view-later
   // reports nothing yet.
   EXPECT_EQ(Describe(first.get()), std::vector<std::string>{"enter view-b view=0"});

   struct Step {
      const char* name;
      std::function<void()> act;
      std::vector<std::string> expected;
   };
   // Kept as a ManagedObject so the steps can unregister view-b and register it again.
   Ref<Ovrel::ManagedObject> viewB(_views["view-b"].get());
   const std::vector<Step> steps = {
      {"a named object registered after the filter", [&] { _server->RegisterObject(later.get()); },
       {"enter view-later view=0"}},
      {"the named object unregistered", [&] { _server->UnregisterObject(later.get()); }, {"leave view-later"}},
      {"a reached object unregistered", [&] { _server->UnregisterObject(viewB.get()); }, {"leave view-b"}},
      {"the reached object registered again", [&] { _server->RegisterObject(viewB.get()); },
       {"enter view-b view=0"}},
   };
   std::string version = first->version;
   for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      // Each step parks from the version the previous step returned, so each answer holds only
      // what its own act changed.
      Ref<WaitAnswer> parked = ParkIn("s1", version, 60);
      step.act();
      ASSERT_TRUE(parked->WaitFor(10));
      ASSERT_TRUE(parked->result);
      EXPECT_EQ(Describe(parked->result.get()), step.expected);
      version = parked->result->version;
   }
}

// A cancel while the wait's collect reads ends that wait once the read
// returns, whether the read finds a change (which the next wait gets) or
// nothing (the wait would park).
TEST_F(CollectorRaceTest, ACancelWhileTheWaitReadsEndsIt) {
   struct Case {
      const char* name;
      std::vector<std::string> listed;  // what view-a lists when the wait reads
   };
   const Case cases[] = {{"a change", {"view-b"}}, {"nothing new", {}}};
   int round = 0;
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string session = "canceled-" + std::to_string(++round);
      // view-a is emptied before each case, so both cases start from the same value.
      _views["view-a"]->Set({});
      FilterIn(session, "view-a");
      const std::string version = WaitIn(session, "", 5)->version;
      std::vector<Ref<MoRef>> refs;
      for (const std::string& id : c.listed) refs.push_back(RefOf(id));
      _views["view-a"]->Set(refs);  // recorded: the wait reads view-a again
      // A local gate replaces the fixture's validator. It must stay alive until the validator is
      // reset below, because the lambda holds it by reference.
      ReadGate gate;
      _server->SetValidator([&gate](Ovrel::Activation* activation) { return gate.Validate(activation); });
      gate.Arm(ReadGate::Mode::kHold);
      Ref<WaitAnswer> answer(new WaitAnswer());
      // The wait runs on its own thread because its collect blocks in the gate. Its return stays
      // empty: the wait ends through its answer, not by returning a set.
      std::thread waiter([&] {
         bool parked = false;
         EXPECT_FALSE(WaitOrPark(session, version, 60, answer.get(), parked));
      });
      ASSERT_TRUE(gate.WaitEntered(10)) << "the wait did not read";
      // The cancel comes while the wait's collect is held in the read, before the wait could park.
      InSession(session, [&] { _collector->CancelWaitForUpdates(); });
      gate.Open();
      waiter.join();
      // Reset before the local gate goes out of scope, so no later read reaches a destroyed gate.
      _server->SetValidator(nullptr);
      // Even in the nothing-new case, where the wait would otherwise park, the cancel must end it
      // with a fault.
      ASSERT_TRUE(answer->WaitFor(10)) << "the canceled wait parked";
      EXPECT_FALSE(answer->result);
      auto* canceled = dynamic_cast<Ovrel::Core::RequestCanceled*>(answer->fault.get());
      ASSERT_TRUE(canceled);
      EXPECT_EQ(canceled->msg, "The wait was canceled");
      // the session goes on with its version; a change read for the canceled wait is not lost
      Ref<PropertyCollector::UpdateSet> next = WaitIn(session, version, c.listed.empty() ? 0 : 5);
      EXPECT_EQ(Describe(next.get()),
                c.listed.empty() ? std::vector<std::string>{} : std::vector<std::string>{"modify view-a view=1"});
   }
}

// The manager ends the caller's session while the collect reads: the read
// answers NotAuthenticated and the session goes, as the access checker does.
TEST_F(CollectorRaceTest, ASessionThatEndsDuringTheCollectGetsAFault) {
   for (bool parked : {false, true}) {
      SCOPED_TRACE(parked ? "parked wait" : "wait in the call");
      // A real session from the session manager, so the validator can remove it while the collect
      // reads.
      Ref<Kelvo::Session> session = Kelvo::Service::GetSessionManager().CreateSession(false, 0);
      const std::string id = session->GetId();
      FilterIn(id, "view-a");
      std::string version = WaitIn(id, "", 5)->version;
      _server->SetValidator([id](Ovrel::Activation* activation) {
         // Reads of other sessions pass; only this session's reads end it.
         if (activation->GetSessionId() != id) return true;
         Kelvo::Service::GetSessionManager().RemoveSession(id);
         Ref<Zun::Fault::NotAuthenticated> fault(
            new Zun::Fault::NotAuthenticated(activation->GetMoRef(), std::string(), nullptr));
         activation->GetResponse()->SendFault(fault.get());
         return false;
      });
      Ref<Ovrel::MethodFault> fault;
      if (parked) {
         Ref<WaitAnswer> answer = ParkIn(id, version, 60);
         // This value differs from the one-entry value set in the first pass, so the parked wait
         // sees a change and reads.
         _views["view-a"]->Set({RefOf("view-c")});
         ASSERT_TRUE(answer->WaitFor(10));
         EXPECT_FALSE(answer->result);
         fault = answer->fault;
      } else {
         _views["view-a"]->Set({RefOf("view-b")});
         try {
            Ref<PropertyCollector::UpdateSet> answered = WaitIn(id, version, 5);
            ADD_FAILURE() << "the ended session got an answer, version " << (answered ? answered->version : "none");
         } catch (Ovrel::MethodFault::Exception& e) {
            fault = e.GetFault();
         }
      }
      ASSERT_TRUE(fault);
      // The NotAuthenticated sent by the read does not reach the caller: the wait ends with
      // RequestCanceled and the message "The session ended".
      EXPECT_TRUE(dynamic_cast<Ovrel::Core::RequestCanceled*>(fault.get())) << fault->_GetType()->GetName();
      EXPECT_EQ(fault->msg, "The session ended");
      _server->SetValidator(nullptr);
   }
}

TEST_F(CollectorRaceTest, AVersionStaysValidWhileTheSessionLives) {
   // a session without filters whose waits time out, in the call and parked
   std::string version = WaitIn("idle", "", 5)->version;
   // A session with no filters keeps its version: the wait times out with nothing instead of
   // rejecting the version.
   EXPECT_FALSE(WaitIn("idle", version, 0));
   Ref<WaitAnswer> timed = ParkIn("idle", version, 1);
   ASSERT_TRUE(timed->WaitFor(10));
   EXPECT_FALSE(timed->result);
   EXPECT_FALSE(timed->fault);
   // The version is still accepted after a parked wait on it timed out.
   EXPECT_FALSE(WaitIn("idle", version, 0));
   // and one whose last filter went
   Ref<MoRef> filter = FilterIn("emptied", "view-a");
   version = WaitIn("emptied", "", 5)->version;
   InSession("emptied", [&] { _collector->DestroyPropertyFilter(filter.get()); });
   // Destroying the last filter also leaves the version valid; the wait simply finds nothing.
   EXPECT_FALSE(WaitIn("emptied", version, 0));
}

TEST_F(CollectorRaceTest, ASlowReadOfOneSessionHoldsUpNoOther) {
   FilterIn("slow", "view-a");
   FilterIn("quick", "view-a");
   std::string slow = WaitIn("slow", "", 5)->version;
   std::string quick = WaitIn("quick", "", 5)->version;
   Ref<WaitAnswer> held = ParkIn("slow", slow, 60);
   Ref<WaitAnswer> answered = ParkIn("quick", quick, 60);
   // This replaces the SetUp validator. Only reads in "slow" go through _gate, and all of quick's
   // reads pass.
   _server->SetValidator([this](Ovrel::Activation* activation) {
      return activation->GetSessionId() != "slow" || _gate.Validate(activation);
   });
   _gate.Arm(ReadGate::Mode::kHold);
   _views["view-a"]->Set({RefOf("view-b")});
   ASSERT_TRUE(_gate.WaitEntered(10));
   // quick's answer must come while slow's read is still held, showing that one session's read
   // does not block another's delivery.
   ASSERT_TRUE(answered->WaitFor(10)) << "the other session waited for the slow read";
   EXPECT_EQ(Describe(answered->result.get()), std::vector<std::string>{"modify view-a view=1"});
   EXPECT_FALSE(held->IsAnswered());
   _gate.Open();
   ASSERT_TRUE(held->WaitFor(10));
   EXPECT_EQ(Describe(held->result.get()), std::vector<std::string>{"modify view-a view=1"});
}

TEST_F(CollectorRaceTest, ACollectReadsAnObjectsPropertyOnceForAllItsFilters) {
   std::atomic<int> checks{0};
   // Counts every validated read made by the collector.
   _server->SetValidator([&](Ovrel::Activation*) {
      ++checks;
      return true;
   });
   for (int i = 0; i < 3; ++i) FilterIn("s1", "view-a");
   std::string version = WaitIn("s1", "", 5)->version;
   // Three filters on view-a in one session, and the first collect reads view-a's property once.
   EXPECT_EQ(checks.load(), 1);
   Ref<WaitAnswer> parked = ParkIn("s1", version, 60);
   checks = 0;
   _views["view-a"]->Set({RefOf("view-c")});
   ASSERT_TRUE(parked->WaitFor(10));
   // The single read still yields one update per filter, three in all.
   EXPECT_EQ(Describe(parked->result.get()), std::vector<std::string>(3, "modify view-a view=1"));
   EXPECT_EQ(checks.load(), 1);
   // another session reads for itself
   FilterIn("s2", "view-a");
   checks = 0;
   WaitIn("s2", "", 5);
   // s2's first collect makes its own read rather than sharing s1's.
   EXPECT_EQ(checks.load(), 1);
}

// Sessions park waits that end by deadline, by their own cancel, or with
// updates, while views change; each session's model, built only from its
// updates, equals direct reads at the end.
TEST_F(CollectorRaceTest, ManySessionsChurningEndWithModelsEqualToDirectReads) {
   const int kSessions = 24;
   const int kRounds = 40;
   // Caps the changer in case some clients never finish.
   const int kMaxChanges = 200000;
   const int kExtraViews = 5;
   std::vector<std::string> ids = {"view-a", "view-b", "view-c"};
   for (int i = 0; i < kExtraViews; ++i) {
      const std::string id = "view-x" + std::to_string(i);
      Ref<TestView> view(new TestView(id));
      _server->Add(view.get());
      _views[id] = view;
      ids.push_back(id);
   }
   struct Client {
      std::string session;
      std::string version;
      std::vector<std::pair<Ref<MoRef>, std::pair<std::string, bool>>> filters;  // filter, (view, traverse)
      ClientModel model;
      // Becomes false once any update did not fit the model the client held, and stays false after
      // that.
      bool fits = true;
   };
   std::vector<Client> clients(kSessions);
   for (int i = 0; i < kSessions; ++i) {
      Client& client = clients[i];
      client.session = "churn-" + std::to_string(i);
      // With 8 ids, session i plainly watches ids[i % 8] and traverses the next id. The 24
      // sessions therefore cover each pair three times.
      const std::string plain = ids[i % ids.size()];
      const std::string traversed = ids[(i + 1) % ids.size()];
      client.filters.push_back({FilterIn(client.session, plain), {plain, false}});
      client.filters.push_back({FilterIn(client.session, traversed, true), {traversed, true}});
      Ref<PropertyCollector::UpdateSet> first = WaitIn(client.session, "", 5);
      client.fits = client.model.Apply(first.get());
      client.version = first->version;
   }

   std::atomic<int> clientsDone{0};
   std::thread changer([&] {
      // A fixed seed repeats the sequence of assignments, though thread timing still varies from
      // run to run.
      std::mt19937 random(54);
      // Stops after the cap or once every client thread has counted itself done.
      for (int i = 0; i < kMaxChanges && clientsDone < kSessions; ++i) {
         std::vector<Ref<MoRef>> refs;
         // Each assignment lists 0 to 3 random views, so values often change and views enter and
         // leave traversals.
         const size_t count = random() % 4;
         for (size_t k = 0; k < count; ++k) refs.push_back(RefOf(ids[random() % ids.size()]));
         _views[ids[random() % ids.size()]]->Set(refs);
         if (i % 16 == 0) std::this_thread::yield();
      }
   });
   std::vector<std::thread> threads;
   std::atomic<int> hung{0};
   for (Client& client : clients) {
      threads.emplace_back([&, c = &client] {
         struct Done {
            std::atomic<int>& count;
            // The destructor counts the client done on every exit, including the early return when
            // a wait hung. The changer therefore always sees all clients finish.
            ~Done() { ++count; }
         } done{clientsDone};
         for (int round = 0; round < kRounds; ++round) {
            Ref<WaitAnswer> answer(new WaitAnswer());
            bool parked = false;
            // The one-second deadline makes many waits end by time. The wait either returns in the
            // call or parks and answers later.
            Ref<PropertyCollector::UpdateSet> set = WaitOrPark(c->session, c->version, 1, answer.get(), parked);
            if (parked) {
               // every third wait is canceled by its session right away
               if (round % 3 == 0) InSession(c->session, [&] { _collector->CancelWaitForUpdates(); });
               if (!answer->WaitFor(30)) {
                  ++hung;
                  return;
               }
               set = answer->result;
            }
            // A wait that ended by deadline or cancel leaves the version as it was, so the next
            // round waits from the same point.
            if (!set) continue;
            // Apply is evaluated before the && so it runs on every set, even once the client has
            // already stopped fitting.
            c->fits = c->model.Apply(set.get()) && c->fits;
            c->version = set->version;
         }
      });
   }
   changer.join();
   for (std::thread& thread : threads) thread.join();
   ASSERT_EQ(hung.load(), 0) << "a parked wait was never answered";

   for (Client& client : clients) {
      SCOPED_TRACE(client.session);
      // The changer has stopped, so up to ten zero-second waits collect what is left. The loop
      // stops at the first empty answer.
      for (int i = 0; i < 10; ++i) {
         Ref<PropertyCollector::UpdateSet> set = WaitIn(client.session, client.version, 0);
         if (!set) break;
         client.fits = client.model.Apply(set.get()) && client.fits;
         client.version = set->version;
      }
      EXPECT_TRUE(client.fits) << "an update did not fit what the client held";
      // Each filter's part of the model, built only from updates, must equal a direct read of the
      // same view, with or without traversal.
      for (const auto& [filter, what] : client.filters)
         EXPECT_EQ(client.model.Of(filter->GetId()), DirectRead(what.first, what.second)) << what.first;
   }
}

}  // namespace
