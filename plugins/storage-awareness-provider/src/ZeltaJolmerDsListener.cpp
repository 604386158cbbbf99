/*
 * Keeps the container registry in step with datastores watched through a property-collector
 * filter. Init publishes a listener, keeps the logger, creates the registry lock, registers with
 * the local connection's property-collector service and adds the cluster-id function; the service
 * then asks GetFilterSpec what to watch and calls OnObjectUpdate per update. OnObjectUpdate and
 * UpdateDatastoreInfo only decode each update and copy what a job needs; every registry change is
 * posted through Post to one of the single-threaded work queues chosen by hashing the datastore
 * id, so one datastore's changes keep their arrival order. Each job holds a reference to the
 * listener until it has run.
 */
#include "ZeltaJolmerDsListener.h"

#include "ClusterMoIdFunction.h"
#include "ContainerEvents.h"
#include "ContainerRegistry.h"
#include "DatastoreUrl.h"
#include "HostMounts.h"
#include "Kelvo/Exception.h"
#include "ListenerLogger.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/Narrow.h"
#include "Ovrel/Type.h"
#include "PyCppOvrel/SoapConnection.h"
#include "RegisterHelper.h"
#include "Zun/Types.h"

using Kelvo::Ref;
using Kelvo::Service::kLogError;
using Kelvo::Service::Log;
using Ovrel::Core::PropertyCollector;

namespace ZeltaJolmer {

namespace {

// The URL gives a datastore's container and "host" its mounts; host changes can arrive on longer
// paths that begin with "host".
const std::string kUrlPath = "summary.url";
const std::string kHostPath = "host";
const char kTraversalName[] = "zeltajolmer.datastores";
const char kTraversalPath[] = "view";
// Queues of listener jobs; a datastore's jobs all go to one of them.
constexpr size_t kJobQueues = 8;

using Kind = PropertyCollector::ObjectUpdate::Kind;
using Op = PropertyCollector::PropertyChange::Op;

// A function-local static is built on first use, so Init and Get share one slot without depending
// on the order of static initialization; Get sees null until Init stores.
Kelvo::AtomicRef<ZeltaJolmerDsListener>& PublishedListener() {
   static Kelvo::AtomicRef<ZeltaJolmerDsListener> listener;
   return listener;
}

// A text shorter than tail never matches.
bool EndsWith(const std::string& text, const std::string& tail) {
   return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A copy the job owns of one host mount of an update.
Ref<Zun::Datastore::HostMount> CopyMount(Ovrel::Any* value) {
   // A value that is not a HostMount gives null, and that null is what the job receives.
   Zun::Datastore::HostMount* mount = Ovrel::NarrowTo<Zun::Datastore::HostMount>(value);
   if (!mount) return nullptr;
   // The job runs later on a queue thread, so it holds its own clone rather than a pointer into
   // the update.
   return Ref<Zun::Datastore::HostMount>(static_cast<Zun::Datastore::HostMount*>(mount->_Clone()));
}

// The removed host's id: the key between the path's first two '"'.
bool RemovedHostId(const std::string& path, std::string& hostId) {
   // For a path like a"host-7"b the id is host-7; a path without two quotes gives false and the
   // caller posts nothing.
   size_t open = path.find('"');
   if (open == std::string::npos) return false;
   size_t close = path.find('"', open + 1);
   if (close == std::string::npos) return false;
   hostId = path.substr(open + 1, close - open - 1);
   return true;
}

}  // namespace

// The listener is published, the logger kept and the registry lock created before Register hands
// the listener to the service that delivers its updates.
void ZeltaJolmerDsListener::Init(Kelvo::Service::Logger* logger) {
   Ref<ZeltaJolmerDsListener> listener(new ZeltaJolmerDsListener());
   PublishedListener().Store(listener);
   KeepListenerLogger(logger);
   InitContainerRegistryLock();
   PyCppOvrel::SoapConnection::GetLocalZunServiceConnection(Zun::ostraNamespaceId)
      ->GetPropertyCollectorService()
      ->Register(listener.get());
   AddClusterMoIdFunction();
}

Ref<ZeltaJolmerDsListener> ZeltaJolmerDsListener::Get() { return PublishedListener().Load(); }

// Each queue, named like kName-0 to kName-7, runs at most one job at a time, which keeps one
// datastore's jobs in order while different queues run side by side.
ZeltaJolmerDsListener::ZeltaJolmerDsListener() : ObjectUpdateListener(kName) {
   Kelvo::System::ThreadPool& pool = Kelvo::System::GetThreadPool();
   for (size_t i = 0; i < kJobQueues; ++i) {
      Kelvo::System::WorkQueueSpec spec;
      spec.name = std::string(kName) + "-" + std::to_string(i);
      spec.maxConcurrency = 1;
      _queues.push_back(pool.CreateWorkQueue(spec));
   }
}

void ZeltaJolmerDsListener::GetFilterSpec(Ref<FilterSpec>& spec, bool& partialUpdates) {
   Ref<PyCppOvrel::PropertyCollectorService> service;
   // The service is held weakly; if it cannot be promoted the listener is not registered or the
   // service is gone, and that is an invalid state.
   if (!GetService().Promote(service))
      throw Kelvo::InvalidStateException(ToString() + " is not registered with a property-collector service");
   // The filter starts at the service's datastore container view and follows its "view" property
   // to the objects it lists.
   Ref<Ovrel::MoRef> view = service->_GetDatastoreContainerView();

   Ref<PropertyCollector::TraversalSpec> traversal(new PropertyCollector::TraversalSpec());
   traversal->name = std::string(kTraversalName);
   traversal->type = Ovrel::GetMoType<Zun::View::ContainerView>()->GetName();
   traversal->path = kTraversalPath;
   traversal->skip = false;

   Ref<PropertyCollector::ObjectSpec> object(new PropertyCollector::ObjectSpec());
   object->obj = view;
   // With skip set the view itself reports nothing; only objects reached through the traversal do.
   object->skip = true;
   object->GetSelectSet()->Append(traversal.get());

   Ref<PropertyCollector::PropertySpec> properties(new PropertyCollector::PropertySpec());
   properties->type = Ovrel::GetMoType<Zun::Datastore>()->GetName();
   // Only summary.url and host of Datastore objects are reported, not all properties.
   properties->all = false;
   properties->GetPathSet()->Append(kUrlPath);
   properties->GetPathSet()->Append(kHostPath);

   Ref<FilterSpec> filter(new FilterSpec());
   filter->GetPropSet()->Append(properties.get());
   filter->GetObjectSet()->Append(object.get());
   spec = filter;
   // Partial updates report changes inside a property, which is where the add, assign and remove
   // operations on host paths below come from.
   partialUpdates = true;
}

void ZeltaJolmerDsListener::OnObjectUpdate(const ObjectUpdate& update) {
   if (!update.obj) return;
   const std::string datastoreId = update.obj->GetId();
   // A leaving datastore's containers are removed on its own queue, after its earlier jobs;
   // containers-gone is signalled only when something was removed.
   if (update.kind == Kind::leave) {
      Post(datastoreId, [datastoreId] {
         if (RemoveDatastoreContainers(datastoreId)) NotifyContainerEvent(false);
      });
      return;
   }
   // An update without a change set changes nothing; otherwise each change is handled on its own,
   // with the kind and operation passed as ints.
   if (!update.changeSet) return;
   for (size_t i = 0; i < update.changeSet->GetCollectionLength(); ++i) {
      PropertyCollector::PropertyChange* change = update.changeSet->Get(i);
      if (!change) continue;
      UpdateDatastoreInfo(static_cast<int>(update.kind), datastoreId, change->name, static_cast<int>(change->op),
                          change->val.get());
   }
}

void ZeltaJolmerDsListener::UpdateDatastoreInfo(int kind, const std::string& datastoreId, const std::string& path,
                                                int operation, Ovrel::Any* value) {
   // A URL counts only when the datastore enters; a null value or a URL arriving in a later update
   // is ignored.
   if (path == kUrlPath) {
      if (!value) return;
      const std::string url = Ovrel::NarrowToPrimitiveString(value)->GetValue();
      if (kind != static_cast<int>(Kind::enter)) return;
      bool ok = false;
      // A URL that yields no container id posts nothing.
      const std::string containerId = ContainerIdFromDatastoreUrl(url, ok);
      if (!ok) return;
      // Adding the container, signalling container-added and asking for a registration all run in
      // order on the datastore's queue.
      Post(datastoreId, [containerId, datastoreId] {
         AddContainer(containerId, datastoreId);
         NotifyContainerEvent(true);
         RegisterHelper::GetInstance()->RegisterProvider();
      });
      return;
   }
   // A path that does not start with "host" is ignored.
   if (path.compare(0, kHostPath.size(), kHostPath) != 0) return;

   if (operation == static_cast<int>(Op::add)) {
      Ref<Zun::Datastore::HostMount> mount = CopyMount(value);
      Post(datastoreId, [mount, datastoreId] {
         ClusterCache cache;
         AddHostMount(mount.get(), datastoreId, cache);
      });
   } else if (operation == static_cast<int>(Op::assign) && EndsWith(path, kHostPath)) {
      std::vector<Ref<Zun::Datastore::HostMount>> mounts;
      if (value) {
         auto* list = Ovrel::NarrowTo<Ovrel::DataArrayBase>(value);
         for (size_t i = 0; i < list->GetCollectionLength(); ++i) mounts.push_back(CopyMount(list->GetAt(i)));
      }
      Post(datastoreId, [mounts, datastoreId] {
         RemoveDatastoreContainers(datastoreId);
         ClusterCache cache;
         for (const Ref<Zun::Datastore::HostMount>& mount : mounts) AddHostMount(mount.get(), datastoreId, cache);
      });
   } else if (operation == static_cast<int>(Op::remove)) {
      std::string hostId;
      // A removed host is found only by the quoted key in its path; without one nothing is posted.
      if (!RemovedHostId(path, hostId)) return;
      Post(datastoreId, [datastoreId, hostId] { RemoveDatastoreHost(datastoreId, hostId); });
   }
}

void ZeltaJolmerDsListener::Post(const std::string& datastoreId, std::function<void()> job) {
   Ref<ZeltaJolmerDsListener> self(this);
   // The same datastore id always hashes to the same queue in the process, so its jobs never run
   // out of order or side by side.
   Kelvo::System::WorkQueue& queue = *_queues[std::hash<std::string>()(datastoreId) % _queues.size()];
   queue.Enqueue([self, datastoreId, job = std::move(job)] {
      // A std::exception is logged with the datastore id and does not stop the queue.
      try {
         job();
      } catch (std::exception& e) {
         Log(ListenerLogger(), kLogError, "Failed to handle an update of datastore %1: %2", datastoreId, e);
      }
   });
}

size_t ZeltaJolmerDsListener::GetPendingJobCount() const {
   size_t pending = 0;
   // The sum is taken queue by queue, so jobs can start or finish while it is counted.
   for (const Ref<Kelvo::System::WorkQueue>& queue : _queues) pending += queue->GetPendingCount();
   return pending;
}

}  // namespace ZeltaJolmer
