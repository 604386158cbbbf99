// Events and alarms of the notification manager: numbering, first polls,
// faults, container flags, the release on the seventh poll and the limits
// of the ids.
#include <cstdint>
#include <limits>
#include <thread>

#include "JolmerTestSupport.h"
#include "NotificationManager.h"
#include "NotificationTestAccess.h"
#include "Ovrel/Faults.h"

namespace JolmerTest {
namespace {

using NotificationAlarms = ProviderTest;
using NotificationEvents = ProviderTest;

using ZeltaJolmer::NotificationManager;
using ZeltaJolmer::NotificationManagerTestAccess;
using Events = Ovrel::DataArray<Pelun::Data::Notification::StorageEvent>;
using Alarms = Ovrel::DataArray<Fendro::Storage::StorageAlarm>;

// Both limits are held as int64_t, so kInt32Max + 1 later on does not overflow.
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// "<id> <entity type> <config type>" per event.
std::vector<std::string> Describe(Events* events) {
   // A null array gives an empty list.
   std::vector<std::string> out;
   for (size_t i = 0; events && i < events->GetCollectionLength(); ++i) {
      auto* e = events->Get(i);
      out.push_back(std::to_string(e->eventId) + " " + e->eventObjType + " " + e->eventConfigType);
   }
   return out;
}

// The poll's outcome: "ok <events>" or "<fault type> <key> <text> <Id>".
std::string Poll(NotificationManager& manager, int64_t last) {
   try {
      Ref<Events> events;
      manager.GetEvent(last, events);
      // "unset" means the call returned without filling the output, which is different from an
      // empty "ok".
      if (!events) return "unset";
      std::string out = "ok";
      for (const std::string& e : Describe(events.get())) out += " [" + e + "]";
      return out;
   } catch (const Ovrel::MethodFault::Exception& e) {
      // Only the fault's type name and the fields read from its message go into the string, so
      // each case compares the whole fault as one line.
      FaultMessage m = ReadFaultMessage(e.GetFault());
      return e.GetFault()->_GetType()->GetName() + " " + m.key + " " + m.text + " " + m.id;
   }
}

// This is the alarm counterpart of Poll. Each alarm is shown as its id and container.
std::string PollAlarm(NotificationManager& manager, int64_t last) {
   try {
      Ref<Alarms> alarms;
      manager.GetAlarm(last, alarms);
      if (!alarms) return "unset";
      std::string out = "ok";
      for (size_t i = 0; i < alarms->GetCollectionLength(); ++i) {
         auto* a = alarms->Get(i);
         out += " [" + std::to_string(a->alarmId) + " " + a->containerId.GetValue() + "]";
      }
      return out;
   } catch (const Ovrel::MethodFault::Exception& e) {
      FaultMessage m = ReadFaultMessage(e.GetFault());
      return e.GetFault()->_GetType()->GetName() + " " + m.key + " " + m.text + " " + m.id;
   }
}

Ref<NotificationManager> NewManager() { return Ref<NotificationManager>(new NotificationManager()); }

// These prefixes fix only the fault type and key. Each expected value appends the rest of the
// message.
const std::string kInvalidEvent = "ostra.fault.InvalidArgument zelta.fault.event.invalid.id ";
const std::string kLostEvent = "pelun.fault.LostEvent zelta.fault.event.lost.id ";
const std::string kInvalidAlarm = "ostra.fault.InvalidArgument zelta.fault.alarm.invalid.id - ";
const std::string kLostAlarm = "pelun.fault.LostAlarm zelta.fault.alarm.lost.id - ";

// The first poll numbers its two config events from last + 1: -1 gives 0 and 1, and 41 gives 42
// and 43. Starting from kInt32Max - 2, the ids 2147483646 and 2147483647 still fit. From kInt32Max
// - 1 the second id would pass the 32-bit limit, so the poll is refused. The argument is reported
// as "int" while it fits in 32 bits and as "long" once it does not.
TEST_F(NotificationEvents, FirstPollNumbersFromTheCallersLastId) {
   struct Case {
      int64_t first;
      std::string expected;
   } cases[] = {
      {-1, "ok [0 CapabilitySchema Update] [1 MessageCatalog Update]"},
      {41, "ok [42 CapabilitySchema Update] [43 MessageCatalog Update]"},
      {-2, kInvalidEvent + "Invalid eventId -2 int -2"},
      {kInt32Max - 2, "ok [2147483646 CapabilitySchema Update] [2147483647 MessageCatalog Update]"},
      {kInt32Max - 1, kInvalidEvent + "Invalid eventId 2147483646 int 2147483646"},
      {kInt64Max, kInvalidEvent + "Invalid eventId 9223372036854775807 long 9223372036854775807"},
   };
   // Each case gets a new manager, because the first poll fixes the numbering.
   for (const Case& c : cases) EXPECT_EQ(Poll(*NewManager(), c.first), c.expected) << c.first;
}

// Ids 8 and 9 are handed out, so the next id is 10. A last id at or above 10 is invalid. One below
// 9 means events were missed, and the fault names 9. Both 9 and -1 are accepted and return nothing
// new.
TEST_F(NotificationEvents, LaterPollsAreCheckedAgainstTheNextId) {
   // After a first poll with 7 the next id is 10.
   struct Case {
      int64_t last;
      std::string expected;
   } cases[] = {
      {10, kInvalidEvent + "Invalid eventId 10 int 10"},
      {11, kInvalidEvent + "Invalid eventId 11 int 11"},
      {-2, kInvalidEvent + "Invalid eventId -2 int -2"},
      {std::numeric_limits<int64_t>::min(), kInvalidEvent + "Invalid eventId -9223372036854775808 long -9223372036854775808"},
      {5, kLostEvent + "Lost eventId 5 int 9"},
      {8, kLostEvent + "Lost eventId 8 int 9"},
      {9, "ok"},
      {-1, "ok"},
   };
   for (const Case& c : cases) {
      Ref<NotificationManager> manager = NewManager();
      ASSERT_EQ(Poll(*manager, 7), "ok [8 CapabilitySchema Update] [9 MessageCatalog Update]");
      EXPECT_EQ(Poll(*manager, c.last), c.expected) << c.last;
   }
}

TEST_F(NotificationEvents, ContainerFlagsGiveOneEventEachInOrder) {
   Ref<NotificationManager> manager = NewManager();
   // Flags set before the first poll come after its two events.
   manager->SetContainerEventFlag(false);
   // Ids 0 to 2 are used here, so 2 is the caller's latest id on the next poll.
   EXPECT_EQ(Poll(*manager, -1),
             "ok [0 CapabilitySchema Update] [1 MessageCatalog Update] [2 StorageContainer Delete]");
   EXPECT_EQ(Poll(*manager, 2), "ok");
   // Several changes between two polls: one "New", then one "Delete".
   manager->SetContainerEventFlag(false);
   manager->SetContainerEventFlag(true);
   manager->SetContainerEventFlag(true);
   manager->SetContainerEventFlag(false);
   // Four flag changes collapse to one New and one Delete, with New always first, numbered 3 and
   // 4.
   EXPECT_EQ(Poll(*manager, 2), "ok [3 StorageContainer New] [4 StorageContainer Delete]");
   EXPECT_EQ(Poll(*manager, 4), "ok");
}

// Invalid polls neither use ids nor clear flags. Both flags set around them are still reported, as
// ids 2 and 3, by the next valid poll.
TEST_F(NotificationEvents, AFailedPollChangesNothing) {
   Ref<NotificationManager> manager = NewManager();
   ASSERT_EQ(Poll(*manager, -1), "ok [0 CapabilitySchema Update] [1 MessageCatalog Update]");
   manager->SetContainerEventFlag(true);
   EXPECT_EQ(Poll(*manager, 7), kInvalidEvent + "Invalid eventId 7 int 7");
   manager->SetContainerEventFlag(false);
   EXPECT_EQ(Poll(*manager, -2), kInvalidEvent + "Invalid eventId -2 int -2");
   EXPECT_EQ(Poll(*manager, 1), "ok [2 StorageContainer New] [3 StorageContainer Delete]");
}

// Every config event names the same object, has an empty message id and no parameters or object,
// and carries a current timestamp.
TEST_F(NotificationEvents, EventsCarryTheConfigForm) {
   Ref<NotificationManager> manager = NewManager();
   Ref<Events> events;
   manager->GetEvent(-1, events);
   ASSERT_EQ(events->GetCollectionLength(), 2u);
   for (size_t i = 0; i < 2; ++i) {
      auto* e = events->Get(i);
      EXPECT_EQ(e->eventType, "Config");
      EXPECT_EQ(e->objectId.GetValue(), "zeltaContainer");
      EXPECT_TRUE(e->objectId.IsSet());
      EXPECT_EQ(e->messageId, "");
      EXPECT_GE(e->eventTimeStamp.year, 2024);
      EXPECT_FALSE(e->parameterList);
      EXPECT_FALSE(e->eventObject);
   }
}

TEST_F(NotificationEvents, IdsStopAtTheLast32BitIdAndFlagsWait) {
   Ref<NotificationManager> manager = NewManager();
   // Starting from kInt32Max - 3 uses ids up to 2147483646, so only 2147483647 is left.
   ASSERT_EQ(Poll(*manager, kInt32Max - 3), "ok [2147483645 CapabilitySchema Update] [2147483646 MessageCatalog Update]");
   manager->SetContainerEventFlag(true);
   manager->SetContainerEventFlag(false);
   // One id is left: the "New" event takes it, the "Delete" event waits.
   EXPECT_EQ(Poll(*manager, kInt32Max - 1), "ok [2147483647 StorageContainer New]");
   // With no id left, the waiting Delete is never released, and repeated polls with the last id
   // stay empty.
   EXPECT_EQ(Poll(*manager, kInt32Max), "ok");
   EXPECT_EQ(Poll(*manager, kInt32Max), "ok");
   // Asking past the 32-bit limit is invalid, and the value is reported as "long".
   EXPECT_EQ(Poll(*manager, kInt32Max + 1), kInvalidEvent + "Invalid eventId 2147483648 long 2147483648");
}

// Four threads each make 200 flag changes and polls. A set as large as the total count proves no
// id was handed out twice, and a total above zero proves some events were returned.
TEST_F(NotificationEvents, ConcurrentPollsHandOutEachIdOnce) {
   Ref<NotificationManager> manager = NewManager();
   ASSERT_EQ(Poll(*manager, -1), "ok [0 CapabilitySchema Update] [1 MessageCatalog Update]");
   // Every poller asks with -1 (always valid) while flags keep changing:
   // each event id appears once over all answers.
   std::vector<std::vector<std::string>> seen(4);
   std::vector<std::thread> threads;
   for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
         for (int i = 0; i < 200; ++i) {
            manager->SetContainerEventFlag(i % 2 == 0);
            Ref<Events> events;
            manager->GetEvent(-1, events);
            // The text before the first space is the event id.
            for (const std::string& e : Describe(events.get())) seen[t].push_back(e.substr(0, e.find(' ')));
         }
      });
   }
   for (std::thread& t : threads) t.join();
   std::set<std::string> ids;
   size_t total = 0;
   for (const auto& list : seen) {
      total += list.size();
      ids.insert(list.begin(), list.end());
   }
   EXPECT_GT(total, 0u);
   EXPECT_EQ(ids.size(), total);
}

// The pending containers form a set, so the repeated "c2" counts once. Nothing is released on the
// first six polls. The seventh releases both in sorted order with ids 0 and 1, and empties the
// pending set.
TEST_F(NotificationAlarms, PendingContainersAreReleasedOnTheSeventhPoll) {
   Ref<NotificationManager> manager = NewManager();
   // The first poll with -1 keeps the next id at 0, so the rule repeats.
   EXPECT_EQ(PollAlarm(*manager, -1), "unset");
   NotificationManagerTestAccess::AddPending(*manager, "c2");
   NotificationManagerTestAccess::AddPending(*manager, "c1");
   NotificationManagerTestAccess::AddPending(*manager, "c2");
   for (int i = 0; i < 6; ++i) EXPECT_EQ(PollAlarm(*manager, -1), "unset") << i;
   EXPECT_EQ(PollAlarm(*manager, -1), "ok [0 c1] [1 c2]");
   // Once the batch is released, polling with its last id returns nothing.
   EXPECT_EQ(PollAlarm(*manager, 1), "unset");
   EXPECT_TRUE(NotificationManagerTestAccess::Pending(*manager).empty());
}

// Since the first poll used 41, the first alarm id is 42. The six polls in the loop return
// nothing, and the direct call is the seventh, which releases the container.
TEST_F(NotificationAlarms, AlarmsCarryTheComplianceForm) {
   Ref<NotificationManager> manager = NewManager();
   NotificationManagerTestAccess::AddPending(*manager, "0123456789abcdef-0123456789abcdef");
   for (int i = 0; i < 6; ++i) ASSERT_EQ(PollAlarm(*manager, 41), "unset");
   Ref<Alarms> alarms;
   manager->GetAlarm(41, alarms);
   ASSERT_TRUE(alarms);
   ASSERT_EQ(alarms->GetCollectionLength(), 1u);
   auto* a = alarms->Get(0);
   EXPECT_EQ(a->alarmId, 42);
   EXPECT_EQ(a->alarmType, "Compliance");
   EXPECT_EQ(a->containerId.GetValue(), "0123456789abcdef-0123456789abcdef");
   EXPECT_EQ(a->objectId.GetValue(), "0123456789abcdef-0123456789abcdef");
   EXPECT_EQ(a->objectType, "StorageContainer");
   EXPECT_EQ(a->status, "Red");
   EXPECT_EQ(a->messageId, "");
   EXPECT_FALSE(a->parameterList);
   // Every released alarm is a red compliance alarm on the container, with no message id,
   // parameters or object.
   EXPECT_FALSE(a->alarmObject);
   EXPECT_GE(a->alarmTimeStamp.year, 2024);
}

TEST_F(NotificationAlarms, TheCounterKeepsItsValueWhileNothingIsPending) {
   Ref<NotificationManager> manager = NewManager();
   NotificationManagerTestAccess::AddPending(*manager, "c1");
   for (int i = 0; i < 6; ++i) ASSERT_EQ(PollAlarm(*manager, -1), "unset");
   ASSERT_EQ(PollAlarm(*manager, -1), "ok [0 c1]");
   NotificationManagerTestAccess::AddPending(*manager, "c3");
   // These three polls, the next one and the two after it make six empty polls, so the seventh
   // releases "c3". Its id is 1, continuing from the 0 used earlier.
   for (int i = 0; i < 3; ++i) ASSERT_EQ(PollAlarm(*manager, 0), "unset");
   // Released and pending again: the count goes on from 3.
   EXPECT_EQ(PollAlarm(*manager, 0), "unset");
   for (int i = 0; i < 2; ++i) ASSERT_EQ(PollAlarm(*manager, 0), "unset");
   EXPECT_EQ(PollAlarm(*manager, 0), "ok [1 c3]");
}

// For alarms, a valid first poll returns nothing and sets the next id to last + 1, so 9 gives 10.
// From there, 10 and 12 are invalid, 8 and 2 are lost (reported as 9), 9 and -1 are accepted, and
// -2 is always invalid.
TEST_F(NotificationAlarms, FaultsFollowTheNextId) {
   struct Case {
      int64_t first;  // first poll
      int64_t last;
      std::string expected;
   } cases[] = {
      {-2, 0, kInvalidAlarm + "long -2"},
      {kInt64Max, 0, kInvalidAlarm + "long 9223372036854775807"},
      {9, 10, kInvalidAlarm + "long 10"},
      {9, 12, kInvalidAlarm + "long 12"},
      {9, 8, kLostAlarm + "long 9"},
      {9, 2, kLostAlarm + "long 9"},
      {9, 9, "unset"},
      {9, -1, "unset"},
      {9, -2, kInvalidAlarm + "long -2"},
   };
   for (const Case& c : cases) {
      Ref<NotificationManager> manager = NewManager();
      const std::string first = PollAlarm(*manager, c.first);
      // These two first polls fault at once, so there is no second poll to check.
      if (c.first == -2 || c.first == kInt64Max) {
         EXPECT_EQ(first, c.expected) << c.first;
         continue;
      }
      ASSERT_EQ(first, "unset");
      EXPECT_EQ(PollAlarm(*manager, c.last), c.expected) << c.last;
   }
}

TEST_F(NotificationAlarms, IdsStopBelowTheLast64BitValueAndContainersWait) {
   Ref<NotificationManager> manager = NewManager();
   // The next id becomes kInt64Max - 2, which is 9223372036854775805.
   ASSERT_EQ(PollAlarm(*manager, kInt64Max - 3), "unset");
   for (const char* c : {"c1", "c2", "c3"}) NotificationManagerTestAccess::AddPending(*manager, c);
   for (int i = 0; i < 6; ++i) ASSERT_EQ(PollAlarm(*manager, kInt64Max - 3), "unset");
   // Only two ids fit below kInt64Max, so "c1" and "c2" are released and "c3" stays pending.
   EXPECT_EQ(PollAlarm(*manager, kInt64Max - 3), "ok [9223372036854775805 c1] [9223372036854775806 c2]");
   // With no id left, seven more polls release nothing, and "c3" remains in the pending set.
   for (int i = 0; i < 7; ++i) EXPECT_EQ(PollAlarm(*manager, kInt64Max - 1), "unset");
   EXPECT_EQ(NotificationManagerTestAccess::Pending(*manager), std::set<std::string>{"c3"});
}

TEST_F(NotificationAlarms, GetActiveAlarmIsNotImplemented) {
   Ref<Fendro::Provider::AlarmResult> result;
   // The call throws NotImplemented even when given a null argument.
   EXPECT_THROW(NewManager()->GetActiveAlarm(nullptr, result), Ovrel::Fault::NotImplemented::Exception);
}

}  // namespace
}  // namespace JolmerTest
