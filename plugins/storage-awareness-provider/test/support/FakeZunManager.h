// An in-process manager for the datastore listener's tests, served as the
// local manager connection while the fake lives: the service instance and
// its content (root folder, view manager, property collector), clusters,
// stand-alone compute resources, hosts and datastores. The property
// collector records the filters it is given; its waits end after a moment
// without updates, at a cancel, or with a fault when one is asked for.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Kelvo/Optional.h"
#include "support/FakeManagedObject.h"
#include "Zun/Types.h"

namespace JolmerTest {

class FakeZunManager {
public:
   FakeZunManager();
   ~FakeZunManager();

   // A cluster whose configuration holds the storage-cluster uuid (unset: none).
   Kelvo::Ref<FakeManagedObject> AddCluster(const std::string& id, const Kelvo::Optional<std::string>& uuid);
   // A stand-alone host's compute resource (its configuration is not a cluster's).
   Kelvo::Ref<FakeManagedObject> AddComputeResource(const std::string& id);
   // A host whose parent is the object parentId added before.
   Kelvo::Ref<FakeManagedObject> AddHost(const std::string& id, const std::string& parentId);
   Kelvo::Ref<FakeManagedObject> AddDatastore(const std::string& id, const Kelvo::Optional<std::string>& containerId);

   // The reference of an object added before (by its managed type).
   Kelvo::Ref<Ovrel::MoRef> RefOf(const std::string& id);
   CallLog& Log() { return _site.Log(); }

   // The filters created so far, in order.
   std::vector<Kelvo::Ref<Ovrel::Core::PropertyCollector::FilterSpec>> Filters();
   // The next wait fails with a fault.
   void FailNextWait();

private:
   Kelvo::Ref<Ovrel::Any> Wait();

   FakeSite _site;
   std::mutex _mutex;
   std::condition_variable _wake;
   std::map<std::string, Kelvo::Ref<Ovrel::MoRef>> _refs;
   std::vector<Kelvo::Ref<Ovrel::Core::PropertyCollector::FilterSpec>> _filters;
   bool _cancelled = false;
   bool _failNextWait = false;
   int _views = 0;
};

}  // namespace JolmerTest
