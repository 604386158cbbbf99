/*
 * Serves the provider's event and alarm polls from one shared State. Container add and remove
 * flags set through SetContainerEventFlag become configuration events at the next GetEvent, and
 * containers in the pending set become compliance alarms at a later GetAlarm. Each poll checks the
 * caller's last seen id against the next id to hand out, throws an invalid-id or lost-id fault,
 * and numbers new items upward from there. Event state and alarm state have separate mutexes, so
 * the two polls do not share a lock. Health changes go to the thread pool, where
 * ScanClusterContainers runs with references to the manager and cluster.
 */
#include "NotificationManager.h"

#include <cstdint>
#include <limits>
#include <set>

#include "IdFaults.h"
#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "Kelvo/System/Lock.h"
#include "Kelvo/System/SystemFactory.h"
#include "Kelvo/System/ThreadPool.h"
#include "Kelvo/System/Time.h"
#include "NotificationLog.h"
#include "NotificationPython.h"
#include "Ovrel/Faults.h"
#include "Ovrel/Primitive.h"
#include "ProviderObjects.h"
#include "ServerModule.h"

namespace ZeltaJolmer {

using Kelvo::Ref;
using Kelvo::Service::kLogError;
using Kelvo::Service::kLogInfo;
using Kelvo::Service::kLogTrivia;
using Kelvo::Service::Log;
using Pelun::Data::Notification::StorageEvent;

namespace {

ObjectSlot<NotificationManager> gNotificationManager;
// Bound during static initialization through NotificationLogger, whose function-local static is
// created on first call, so the reference is valid whichever initializer runs first.
KeptLogger& gLogger = NotificationLogger();

// Event ids are 32-bit and alarm ids 64-bit on the wire; ids past the last
// one are never handed out (nothing wraps).
constexpr int64_t kLastEventId = std::numeric_limits<int32_t>::max();
constexpr int64_t kAlarmIdLimit = std::numeric_limits<int64_t>::max();  // first id never handed out
// Polls that find pending containers before they are released: the
// seventh releases them.
constexpr int32_t kReleaseCounterLimit = 6;

// The "Id" argument of the event faults: a 32-bit integer, or a 64-bit one
// for a value outside that range.
Ref<Ovrel::Any> EventIdArgument(int64_t id) {
   // Example: -2 gives an int32 argument, and 2147483648 (one past kLastEventId) gives an int64
   // one.
   if (id >= std::numeric_limits<int32_t>::min() && id <= kLastEventId)
      return Ref<Ovrel::Any>(new Ovrel::Primitive<int32_t>(static_cast<int32_t>(id)));
   return Ref<Ovrel::Any>(new Ovrel::Primitive<int64_t>(id));
}

}  // namespace

KeptLogger& NotificationLogger() {
   static KeptLogger* logger = new KeptLogger();  // never destroyed: pool jobs may log at exit
   return *logger;
}

struct NotificationManager::State {
   Ref<Kelvo::System::Mutex> eventLock;  // the two flags; held for a whole GetEvent
   Ref<Kelvo::System::Mutex> alarmLock;  // the pending set and the counter; held for a whole GetAlarm
   // Zero until a first GetAlarm with lastAlarmId >= 0 sets it to lastAlarmId + 1; a first poll
   // with -1 leaves it zero, so the next poll is again treated as a first one.
   int64_t nextAlarmId = 0;
   std::set<std::string> pendingAlarmContainers;
   // Counts polls that found containers pending but did not release them; polls with an empty set
   // leave it as it is, and a release resets it to 0.
   int32_t releaseCounter = 0;
   // A flag, so several additions before one poll yield a single event.
   bool containerAdded = false;
   bool containerDeleted = false;
   int64_t nextEventId = 0;  // at most kLastEventId + 1
};

void NotificationManager::Init(Kelvo::Service::Logger* logger) {
   Ref<NotificationManager> manager(new NotificationManager());
   gNotificationManager.Publish(manager);
   gLogger.Replace(logger);
   Log(logger, kLogInfo, "NotificationManager::Init");
   RegisterWithAdapterServer(manager.get());
   AddServerModuleFunctions(NotificationModuleMethods(), logger);
}

NotificationManager::NotificationManager() : Ovrel::ManagedObjectImpl(kId), _state(new State()) {
   _state->eventLock = Kelvo::System::GetSystemFactory().CreateMutex();
   _state->alarmLock = Kelvo::System::GetSystemFactory().CreateMutex();
}

NotificationManager::~NotificationManager() { delete _state; }

// Reads the id from nextEventId without advancing it; the caller increments afterwards while
// holding eventLock.
Ref<StorageEvent> NotificationManager::BuildConfigEvent(const char* entityType, const char* configType) {
   Ref<StorageEvent> event(new StorageEvent());
   event->eventId = _state->nextEventId;
   event->eventType = Pelun::Data::Notification::EVENTTYPE_CONFIG;
   event->eventObjType = entityType;
   event->eventConfigType = configType;
   event->objectId = Kelvo::Optional<std::string>("zeltaContainer");
   event->messageId = "";
   event->eventTimeStamp = Kelvo::System::GetUtcDateTime();
   Log(gLogger.Get(), kLogTrivia, "EventId:%1 ObjType:%2 ConfigType:%3", event->eventId, entityType, configType);
   return event;
}

void NotificationManager::GetEvent(int64_t lastEventId, Ref<Ovrel::DataArray<StorageEvent>>& result) {
   namespace N = Pelun::Data::Notification;
   Log(gLogger.Get(), kLogTrivia, "JOLMER getEvent: lastEventId = %1", lastEventId);
   Kelvo::System::ScopedLock hold(_state->eventLock);
   int64_t& next = _state->nextEventId;
   // Example for the checks below: after a first poll with -1 hands out 0 and 1 (next = 2), 1 is
   // accepted, 2 or more is invalid, 0 is lost and reports 1, and -1 skips the lost check.
   const bool firstPoll = next == 0;
   // A first poll must leave room for its two events.
   if (lastEventId < -1 || (next > 0 && lastEventId >= next) || (firstPoll && lastEventId > kLastEventId - 2)) {
      ThrowIdFault<Ovrel::Fault::InvalidArgument>(
         "zelta.fault.event.invalid.id", Kelvo::Service::FormatMessage("Invalid eventId %1", {std::to_string(lastEventId)}),
         EventIdArgument(lastEventId).get());
   }
   if (lastEventId != -1 && lastEventId < next - 1) {
      ThrowIdFault<Pelun::Fault::LostEvent>(
         "zelta.fault.event.lost.id", Kelvo::Service::FormatMessage("Lost eventId %1", {std::to_string(lastEventId)}),
         EventIdArgument(next - 1).get());
   }
   Ref<Ovrel::DataArray<StorageEvent>> events(new Ovrel::DataArray<StorageEvent>());
   // BuildConfigEvent reads next before each increment, so ids within one answer are consecutive.
   auto append = [&](const char* entityType, const char* configType) {
      events->Append(BuildConfigEvent(entityType, configType).get());
      ++next;
   };
   // Numbering starts right after the caller's id: a first poll with 9 hands out 10 and 11 and
   // leaves next at 12.
   if (firstPoll) {
      next = lastEventId + 1;
      append(N::ENTITYTYPE_CAPABILITYSCHEMA, N::CONFIGEVENTTYPE_UPDATE);
      append(N::ENTITYTYPE_MESSAGECATALOG, N::CONFIGEVENTTYPE_UPDATE);
   }
   // A flag whose event cannot be numbered any more stays set.
   if (_state->containerAdded && next <= kLastEventId) {
      append(N::ENTITYTYPE_STORAGECONTAINER, N::CONFIGEVENTTYPE_NEW);
      _state->containerAdded = false;
   }
   if (_state->containerDeleted && next <= kLastEventId) {
      append(N::ENTITYTYPE_STORAGECONTAINER, N::CONFIGEVENTTYPE_DELETE);
      _state->containerDeleted = false;
   }
   // next never decreases, so once it passes kLastEventId a set flag cannot clear and this error
   // repeats on every poll.
   if (_state->containerAdded || _state->containerDeleted)
      Log(gLogger.Get(), kLogError, "No event id left after %1: container events are kept", next - 1);
   result = events;
}

void NotificationManager::GetAlarm(int64_t lastAlarmId, Ref<Ovrel::DataArray<Fendro::Storage::StorageAlarm>>& result) {
   Kelvo::System::ScopedLock hold(_state->alarmLock);
   int64_t& next = _state->nextAlarmId;
   // Same rules as GetEvent over the 64-bit range; the first-poll check refuses kAlarmIdLimit
   // because lastAlarmId + 1 below would overflow.
   if (lastAlarmId < -1 || (next != 0 && lastAlarmId >= next) || (next == 0 && lastAlarmId == kAlarmIdLimit)) {
      ThrowIdFault<Ovrel::Fault::InvalidArgument>("zelta.fault.alarm.invalid.id", {},
                                                  Ref<Ovrel::Any>(new Ovrel::Primitive<int64_t>(lastAlarmId)).get());
   }
   if (lastAlarmId != -1 && lastAlarmId < next - 1) {
      ThrowIdFault<Pelun::Fault::LostAlarm>("zelta.fault.alarm.lost.id", {},
                                            Ref<Ovrel::Any>(new Ovrel::Primitive<int64_t>(next - 1)).get());
   }
   if (next == 0) next = lastAlarmId + 1;
   std::set<std::string>& pending = _state->pendingAlarmContainers;
   // On this return and the two below, result is left as the caller passed it.
   if (pending.empty()) return;
   // Example: with containers pending throughout, polls 1 to 6 raise the counter to 6 and return,
   // and poll 7 resets it and releases them.
   if (_state->releaseCounter != kReleaseCounterLimit) {
      ++_state->releaseCounter;
      return;
   }
   _state->releaseCounter = 0;
   // Containers whose alarm cannot be numbered any more stay pending.
   const uint64_t numberable = static_cast<uint64_t>(kAlarmIdLimit - next);
   // Example: next = kAlarmIdLimit - 2 with 5 pending gives numberable 2, so ids limit-2 and
   // limit-1 go out and 3 containers stay pending.
   if (numberable < pending.size())
      Log(gLogger.Get(), kLogError, "No alarm id left after %1: %2 containers stay pending", next - 1,
          pending.size() - numberable);
   if (numberable == 0) return;
   Ref<Ovrel::DataArray<Fendro::Storage::StorageAlarm>> alarms(new Ovrel::DataArray<Fendro::Storage::StorageAlarm>());
   // Alarms follow the set's sorted container-id order; each released container is erased, so a
   // later scan can add it again.
   for (auto it = pending.begin(); it != pending.end() && next < kAlarmIdLimit;) {
      Ref<Fendro::Storage::StorageAlarm> alarm(new Fendro::Storage::StorageAlarm());
      alarm->alarmId = next;
      alarm->alarmType = "Compliance";
      alarm->containerId = Kelvo::Optional<std::string>(*it);
      alarm->objectId = Kelvo::Optional<std::string>(*it);
      alarm->objectType = "StorageContainer";
      alarm->status = "Red";
      alarm->alarmTimeStamp = Kelvo::System::GetUtcDateTime();
      alarms->Append(alarm.get());
      Log(gLogger.Get(), kLogInfo, "Alarm: %1 happened.", next);
      ++next;
      it = pending.erase(it);
   }
   result = alarms;
}

void NotificationManager::GetActiveAlarm(Fendro::Provider::AlarmFilter*, Ref<Fendro::Provider::AlarmResult>&) {
   throw Ovrel::Fault::NotImplemented::Exception();
}

void NotificationManager::SetContainerEventFlag(bool added) {
   Kelvo::System::ScopedLock hold(_state->eventLock);
   if (added) _state->containerAdded = true;
   else _state->containerDeleted = true;
}

void NotificationManager::NotifyClusterHealthChange(Ovrel::MoRef* cluster) {
   // These references keep the manager and the cluster alive for the pooled job after this call
   // returns.
   Ref<NotificationManager> self(this);
   Ref<Ovrel::MoRef> clusterRef(cluster);
   Kelvo::System::GetThreadPool().Post([self, clusterRef] { ScanClusterContainers(self, clusterRef); });
}

void NotificationManager::AddPendingAlarmContainer(const std::string& containerId) {
   Kelvo::System::ScopedLock hold(_state->alarmLock);
   // Adding a container that is already pending changes nothing.
   _state->pendingAlarmContainers.insert(containerId);
}

std::set<std::string> NotificationManager::GetPendingAlarmContainers() {
   Kelvo::System::ScopedLock hold(_state->alarmLock);
   return _state->pendingAlarmContainers;
}

void LookupNotificationManager(const std::string& id, Ref<NotificationManager>& out) {
   Ref<Kelvo::Object> object;
   Kelvo::Service::App* app = Kelvo::Service::GetApp();
   if (!app || !app->LookupObject(id, object)) throw Kelvo::NotFoundException("id: " + id);
   auto* manager = dynamic_cast<NotificationManager*>(object.get());
   if (!manager) {
      Kelvo::ThrowTypeMismatchException("ZeltaJolmer::NotificationManager", Kelvo::TypeName(typeid(*object)));
   }
   out = Ref<NotificationManager>(manager);
}

}  // namespace ZeltaJolmer
