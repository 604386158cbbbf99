// An in-process storage-monitoring service for the registration tests:
// the service instance, its storage manager, providers and tasks, served
// as the local storage-monitoring connection while the fake lives.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "Kelvo/Optional.h"
#include "support/FakeManagedObject.h"

namespace JolmerTest {

class FakeStorageMonitoring {
public:
   static constexpr const char* kStorageManagerId = "storage-manager-1";
   // A task's script state that makes its query fail.
   static constexpr const char* kThrow = "throw";

   FakeStorageMonitoring();

   // A provider listed by QueryProvider, answering a storage-awareness provider description.
   void AddProvider(const std::string& id, const std::string& uid, const std::string& name, const std::string& url,
                    const Kelvo::Optional<std::string>& status);
   // The states that the next tasks answer, one script per task in the
   // order the tasks are made; a task answers its script's states in turn
   // and then keeps the last. A task without a script answers "success".
   void ScriptTasks(std::vector<std::vector<std::string>> scripts);
   // RegisterProvider raises what fail throws (none: it makes a task).
   void FailRegistration(std::function<void()> fail);

   CallLog& Log() { return _site.Log(); }
   // The arguments of the calls of that name.
   std::vector<std::vector<Kelvo::Ref<Ovrel::Any>>> ArgsOf(const std::string& name);

private:
   Kelvo::Ref<Ovrel::Any> NewTask();

   FakeSite _site;
   Kelvo::Ref<FakeManagedObject> _manager;
   std::mutex _mutex;
   std::vector<Kelvo::Ref<Ovrel::MoRef>> _providers;
   std::deque<std::vector<std::string>> _scripts;
   std::function<void()> _failRegistration;
   int _tasks = 0;
};

}  // namespace JolmerTest
