// Base of fixtures whose container has two hosts, "fs-host-1" and
// "fs-host-2", answered by the fake manager process's host agents through
// the host manager's adapters.
#pragma once

#include <string>
#include <utility>

#include "ContainerRegistry.h"
#include "PolicyTestObjects.h"
#include "PyCppOvrel/HostManager.h"
#include "JolmerTestSupport.h"
#include "SharedManager.h"

namespace JolmerTest {

class FakeHostsTest : public ProviderTest {
protected:
   static constexpr const char* kHosts[] = {"fs-host-1", "fs-host-2"};

   // clusterId empty: the hosts belong to no cluster.
   FakeHostsTest(std::string container, std::string datastore, std::string clusterId = std::string())
      : _container(std::move(container)), _datastore(std::move(datastore)), _clusterId(std::move(clusterId)) {}

   void SetUp() override {
      ProviderTest::SetUp();
      ZeltaJolmer::InitContainerRegistryLock();
      PyCppOvrel::HostManager::Init();
      SharedManager().ClearFailures();
      Kelvo::Ref<Ovrel::MoRef> cluster = _clusterId.empty() ? nullptr : ClusterRef(_clusterId);
      for (const char* host : kHosts)
         ZeltaJolmer::AddContainerHost(_container, _datastore, cluster.get(), HostRef(host).get());
   }
   void TearDown() override {
      ZeltaJolmer::RemoveDatastoreContainers(_datastore);
      SharedManager().ClearFailures();
   }

   const std::string _container;
   const std::string _datastore;

private:
   const std::string _clusterId;
};

}  // namespace JolmerTest
