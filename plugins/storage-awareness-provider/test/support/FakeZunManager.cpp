/*
 * Builds a fake manager on a FakeSite in the Zun namespace. The service content points to the root
 * folder, the view manager and the property collector. Each createContainerView call adds a new
 * view. The property collector records the filter specs it is given, and answers waitForUpdatesEx
 * through Wait, which blocks for up to 20 ms. Wait then returns null, or throws RequestCanceled
 * after a cancel, or throws InvalidCollectorVersion after FailNextWait. Each object added by an
 * Add method is remembered by its id for RefOf. The destructor sets the cancel flag and wakes any
 * wait that is in progress.
 */
#include "support/FakeZunManager.h"

#include <chrono>

#include "Ovrel/Narrow.h"
#include "Ovrel/Primitive.h"

using Kelvo::Ref;
using Ovrel::Core::PropertyCollector;

namespace JolmerTest {

FakeZunManager::FakeZunManager() : _site(Zun::ostraNamespaceId) {
   Ref<FakeManagedObject> instance = _site.Add<Zun::ServiceInstance>("ServiceInstance");
   Ref<FakeManagedObject> root = _site.Add<Zun::Folder>("group-d1");
   Ref<FakeManagedObject> viewManager = _site.Add<Zun::View::ViewManager>("ViewManager");
   Ref<FakeManagedObject> collector = _site.Add<Ovrel::Core::PropertyCollector>("propertyCollector");
   Ref<Zun::ServiceContent> content(new Zun::ServiceContent());
   content->rootFolder = root->_GetRef();
   content->viewManager = viewManager->_GetRef();
   content->propertyCollector = collector->_GetRef();
   instance->Answer("retrieveServiceContent", Ref<Ovrel::Any>(content));

   // Views are named "view-1", "view-2" and so on in the order of the calls; each view answers
   // destroyView with null.
   viewManager->On("createContainerView", [this](const std::vector<Ref<Ovrel::Any>>&) {
      std::string id;
      {
         std::lock_guard<std::mutex> g(_mutex);
         id = "view-" + std::to_string(++_views);
      }
      Ref<FakeManagedObject> view = _site.Add<Zun::View::ContainerView>(id);
      view->Answer("destroyView", nullptr);
      return Ref<Ovrel::Any>(view->_GetRef());
   });
   collector->On("createFilter", [this](const std::vector<Ref<Ovrel::Any>>& args) {
      std::lock_guard<std::mutex> g(_mutex);
      // The first argument is narrowed to a FilterSpec; args.at throws std::out_of_range if the
      // call has no arguments.
      _filters.push_back(Ref<PropertyCollector::FilterSpec>(Ovrel::NarrowTo<PropertyCollector::FilterSpec>(args.at(0).get())));
      // The filter's id is the count after the push, so the first filter is "filter-1".
      return Ref<Ovrel::Any>(new Ovrel::MoRef(Ovrel::GetMoType<Ovrel::Core::PropertyCollector>()->GetName(),
                                             "filter-" + std::to_string(_filters.size())));
   });
   collector->Answer("destroyPropertyFilter", nullptr);
   collector->On("waitForUpdatesEx", [this](const std::vector<Ref<Ovrel::Any>>&) { return Wait(); });
   // Sets the flag and wakes the waiter, so that a blocked Wait ends with RequestCanceled at once
   // instead of waiting out its 20 ms.
   collector->On("cancelWaitForUpdates", [this](const std::vector<Ref<Ovrel::Any>>&) {
      {
         std::lock_guard<std::mutex> g(_mutex);
         _cancelled = true;
      }
      _wake.notify_all();
      return Ref<Ovrel::Any>();
   });
}

FakeZunManager::~FakeZunManager() {
   {
      std::lock_guard<std::mutex> g(_mutex);
      _cancelled = true;
   }
   // A waitForUpdatesEx still blocked on another thread is woken and ends with RequestCanceled.
   _wake.notify_all();
}

Ref<Ovrel::Any> FakeZunManager::Wait() {
   std::unique_lock<std::mutex> lock(_mutex);
   // The wait ends after 20 ms or as soon as either flag is set. If both flags are set, the fault
   // is thrown first and the cancel stays set for the next wait.
   _wake.wait_for(lock, std::chrono::milliseconds(20), [&] { return _cancelled || _failNextWait; });
   if (_failNextWait) {
      _failNextWait = false;
      // The flag is cleared and the lock released before the throw, so the fault affects one wait
      // only and is raised without the lock held.
      lock.unlock();
      Ref<Ovrel::Core::InvalidCollectorVersion>(new Ovrel::Core::InvalidCollectorVersion())->Throw();
   }
   if (_cancelled) {
      // A cancel is used up by one wait; the wait after it blocks normally again.
      _cancelled = false;
      lock.unlock();
      Ref<Ovrel::Core::RequestCanceled>(new Ovrel::Core::RequestCanceled())->Throw();
   }
   // A null result means no updates arrived within the 20 ms.
   return nullptr;
}

Ref<FakeManagedObject> FakeZunManager::AddCluster(const std::string& id, const Kelvo::Optional<std::string>& uuid) {
   Ref<FakeManagedObject> cluster = _site.Add<Zun::ClusterComputeResource>(id);
   Ref<Zun::Cluster::ConfigInfoEx> config(new Zun::Cluster::ConfigInfoEx());
   config->zeltaConfigInfo = new Zun::Cluster::ZeltaConfigInfo();
   // An unset uuid is passed through as unset to HostDefault.
   config->zeltaConfigInfo->defaultConfig = new Zun::Cluster::ZeltaConfigInfo::HostDefault(uuid);
   cluster->Answer("configurationEx", Ref<Ovrel::Any>(config));
   std::lock_guard<std::mutex> g(_mutex);
   // A later add with the same id replaces the earlier reference.
   _refs[id] = cluster->_GetRef();
   return cluster;
}

Ref<FakeManagedObject> FakeZunManager::AddComputeResource(const std::string& id) {
   Ref<FakeManagedObject> resource = _site.Add<Zun::ComputeResource>(id);
   resource->Answer("configurationEx", Ref<Ovrel::Any>(new Zun::ComputeResource::ConfigInfo()));
   std::lock_guard<std::mutex> g(_mutex);
   _refs[id] = resource->_GetRef();
   return resource;
}

Ref<FakeManagedObject> FakeZunManager::AddHost(const std::string& id, const std::string& parentId) {
   Ref<FakeManagedObject> host = _site.Add<Zun::HostSystem>(id);
   // The parent is looked up when the host is added; a parentId that was not added before gives a
   // null parent answer.
   host->Answer("parent", Ref<Ovrel::Any>(RefOf(parentId)));
   std::lock_guard<std::mutex> g(_mutex);
   _refs[id] = host->_GetRef();
   return host;
}

Ref<FakeManagedObject> FakeZunManager::AddDatastore(const std::string& id, const Kelvo::Optional<std::string>& containerId) {
   Ref<FakeManagedObject> datastore = _site.Add<Zun::Datastore>(id);
   Ref<Zun::Datastore::Info> info(new Zun::Datastore::Info());
   // The datastore's name is its id.
   info->name = id;
   info->containerId = containerId;
   datastore->Answer("info", Ref<Ovrel::Any>(info));
   std::lock_guard<std::mutex> g(_mutex);
   _refs[id] = datastore->_GetRef();
   return datastore;
}

Ref<Ovrel::MoRef> FakeZunManager::RefOf(const std::string& id) {
   std::lock_guard<std::mutex> g(_mutex);
   auto it = _refs.find(id);
   // An unknown id gives a null reference.
   return it == _refs.end() ? nullptr : it->second;
}

std::vector<Ref<PropertyCollector::FilterSpec>> FakeZunManager::Filters() {
   std::lock_guard<std::mutex> g(_mutex);
   // Returns a copy, so the caller can read it while new filters are being added.
   return _filters;
}

void FakeZunManager::FailNextWait() {
   {
      std::lock_guard<std::mutex> g(_mutex);
      _failNextWait = true;
   }
   // Wakes a wait that is already blocked, so it fails at once instead of after its 20 ms.
   _wake.notify_all();
}

}  // namespace JolmerTest
