/*
 * Builds a fake storage-monitoring service on a FakeSite in the Fendro namespace. The service
 * instance answers queryStorageManager with the storage manager's reference. The manager lists the
 * providers added so far, and each call to registerProvider or unregisterProvider returns a new
 * Task. A task's queryInfo steps through a state script queued earlier with ScriptTasks. The
 * provider list, the scripts, the registration-failure hook and the task counter are read by
 * handlers on other threads, so all of them are kept under _mutex.
 */
#include "support/FakeStorageMonitoring.h"

#include <memory>

#include "Fendro/Types.h"
#include "Kelvo/Exception.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/Primitive.h"

using Kelvo::Ref;

namespace JolmerTest {

FakeStorageMonitoring::FakeStorageMonitoring() : _site(Fendro::ostraNamespaceId) {
   Ref<FakeManagedObject> instance = _site.Add<Fendro::ServiceInstance>("ServiceInstance");
   _manager = _site.Add<Fendro::StorageManager>(kStorageManagerId);
   instance->Answer("queryStorageManager", Ref<Ovrel::Any>(_manager->_GetRef()));
   _manager->On("queryProvider", [this](const std::vector<Ref<Ovrel::Any>>&) {
      std::lock_guard<std::mutex> g(_mutex);
      // With no providers the answer is a null value, not an empty array.
      if (_providers.empty()) return Ref<Ovrel::Any>();
      Ref<Ovrel::DataArray<Ovrel::MoRef>> list(new Ovrel::DataArray<Ovrel::MoRef>());
      for (const Ref<Ovrel::MoRef>& provider : _providers) list->Append(provider.get());
      return Ref<Ovrel::Any>(list);
   });
   _manager->On("unregisterProvider", [this](const std::vector<Ref<Ovrel::Any>>&) { return NewTask(); });
   _manager->On("registerProvider", [this](const std::vector<Ref<Ovrel::Any>>&) {
      std::function<void()> fail;
      {
         std::lock_guard<std::mutex> g(_mutex);
         // The hook is copied under the lock and called outside it. If the hook throws, the fault
         // goes to the caller and no task is made, so the task counter does not move.
         fail = _failRegistration;
      }
      if (fail) fail();
      return NewTask();
   });
}

void FakeStorageMonitoring::AddProvider(const std::string& id, const std::string& uid, const std::string& name,
                                        const std::string& url, const Kelvo::Optional<std::string>& status) {
   Ref<FakeManagedObject> provider = _site.Add<Fendro::Provider::PelunProvider>(id);
   Ref<Fendro::Provider::PelunProviderInfo> info(new Fendro::Provider::PelunProviderInfo());
   info->uid = uid;
   info->name = name;
   info->url = url;
   info->status = status;
   provider->Answer("queryProviderInfo", Ref<Ovrel::Any>(info));
   std::lock_guard<std::mutex> g(_mutex);
   // Providers are listed by queryProvider in the order in which they were added.
   _providers.push_back(Ref<Ovrel::MoRef>(provider->_GetRef()));
}

void FakeStorageMonitoring::ScriptTasks(std::vector<std::vector<std::string>> scripts) {
   std::lock_guard<std::mutex> g(_mutex);
   // Replaces any scripts that are still queued rather than adding to them.
   _scripts.assign(scripts.begin(), scripts.end());
}

void FakeStorageMonitoring::FailRegistration(std::function<void()> fail) {
   std::lock_guard<std::mutex> g(_mutex);
   _failRegistration = std::move(fail);
}

std::vector<std::vector<Ref<Ovrel::Any>>> FakeStorageMonitoring::ArgsOf(const std::string& name) {
   std::vector<std::vector<Ref<Ovrel::Any>>> args;
   // Calls are returned in the order in which they arrived, across all objects on the site.
   for (const FakeCall& call : Log().All())
      if (call.name == name) args.push_back(call.args);
   return args;
}

Ref<Ovrel::Any> FakeStorageMonitoring::NewTask() {
   auto states = std::make_shared<std::deque<std::string>>();
   std::string id;
   {
      std::lock_guard<std::mutex> g(_mutex);
      // Task ids count up from "task-1" and are never reused, including for unregister tasks.
      id = "task-" + std::to_string(++_tasks);
      if (!_scripts.empty()) {
         // Each new task takes the script at the front of the queue. For example, with the scripts
         // {"running","success"} and {}, the first task answers running and then success, and the
         // second gets an empty script and answers success.
         states->assign(_scripts.front().begin(), _scripts.front().end());
         _scripts.pop_front();
      }
   }
   if (states->empty()) states->push_back(Fendro::TaskInfo::STATE_SUCCESS);
   Ref<FakeManagedObject> task = _site.Add<Fendro::Task>(id);
   // Each task has its own lock, because its queryInfo may be called from several threads.
   auto mutex = std::make_shared<std::mutex>();
   task->On("queryInfo", [states, mutex, id](const std::vector<Ref<Ovrel::Any>>&) {
      std::string state;
      {
         std::lock_guard<std::mutex> g(*mutex);
         state = states->front();
         // The last state is never removed, so {"queued","success"} answers queued, then success
         // on every later query.
         if (states->size() > 1) states->pop_front();
      }
      // A kThrow state raises NotFoundException naming the task; if kThrow is the last state,
      // every later query throws as well.
      if (state == kThrow) throw Kelvo::NotFoundException("The task " + id + " is gone");
      Ref<Fendro::TaskInfo> info(new Fendro::TaskInfo());
      info->key = id;
      info->state = state;
      return Ref<Ovrel::Any>(info);
   });
   return Ref<Ovrel::Any>(task->_GetRef());
}

}  // namespace JolmerTest
