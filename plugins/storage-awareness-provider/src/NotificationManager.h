// The provider's notification manager: configuration events (schema and
// catalogs at the first poll, containers added and removed) and compliance
// alarms (containers of a cluster whose health changed).
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "Kelvo/Service/Logger.h"
#include "Ovrel/ManagedObject.h"
#include "Pelun/Types.h"

namespace ZeltaJolmer {

class NotificationManager : public Pelun::NotificationManager, public Ovrel::ManagedObjectImpl {
public:
   static constexpr const char* kId = "zeltajolmer-notification-manager";

   // Creates, publishes and registers the manager, keeps the logger and adds
   // AddEventQ and NotifyClusterHealthChange to _ZeltaMgmtServer.
   static void Init(Kelvo::Service::Logger* logger);

   NotificationManager();

   void GetEvent(int64_t lastEventId, Kelvo::Ref<Ovrel::DataArray<Pelun::Data::Notification::StorageEvent>>& result) override;
   void GetAlarm(int64_t lastAlarmId, Kelvo::Ref<Ovrel::DataArray<Fendro::Storage::StorageAlarm>>& result) override;
   void GetActiveAlarm(Fendro::Provider::AlarmFilter* alarmFilter, Kelvo::Ref<Fendro::Provider::AlarmResult>& result) override;

   // true: a container was added; false: one was removed.
   void SetContainerEventFlag(bool added);
   // Posts the alarm scan of the cluster's containers to the thread pool.
   void NotifyClusterHealthChange(Ovrel::MoRef* cluster);

protected:
   ~NotificationManager() override;

private:
   friend class NotificationManagerTestAccess;
   struct State;

   // The alarm scan of one cluster (a pool job).
   static void ScanClusterContainers(const Kelvo::Ref<NotificationManager>& manager,
                                     const Kelvo::Ref<Ovrel::MoRef>& cluster);
   // Makes the container wait for a compliance alarm (held once).
   void AddPendingAlarmContainer(const std::string& containerId);
   std::set<std::string> GetPendingAlarmContainers();
   Kelvo::Ref<Pelun::Data::Notification::StorageEvent> BuildConfigEvent(const char* entityType,
                                                                       const char* configType);

   State* _state;
};

// The registered notification manager. Throws Kelvo::NotFoundException
// ("id: <id>") when none is registered under id, and
// Kelvo::TypeMismatchException when another class is.
void LookupNotificationManager(const std::string& id, Kelvo::Ref<NotificationManager>& out);

}  // namespace ZeltaJolmer
