/*
 * Each call to a FakeManagedObject reaches _InvokeDynamic. There the call is recorded in the
 * CallLog that the object shares with its site, and then the handler set by On or Answer for that
 * name is run. FakeSite installs its InProcessStubAdapter as the namespace's local stub adapter
 * for as long as the site lives, and registers each added object with it. CallLog's readers copy
 * the list under its lock, so tests can read it while calls are still arriving on other threads.
 */
#include "FakeManagedObject.h"

#include <chrono>
#include <thread>

#include "Kelvo/System/Time.h"
#include "Ovrel/Faults.h"
#include "PyCppOvrel/SoapConnection.h"

using Kelvo::Ref;

namespace JolmerTest {

void CallLog::Add(FakeCall call) {
   std::lock_guard<std::mutex> g(_mutex);
   _calls.push_back(std::move(call));
}

std::vector<FakeCall> CallLog::All() const {
   std::lock_guard<std::mutex> g(_mutex);
   return _calls;
}

std::vector<std::string> CallLog::Names() const {
   std::vector<std::string> names;
   // Works on the copy returned by All, so the lock is not held while the strings are built.
   for (const FakeCall& call : All()) names.push_back(call.object + "." + call.name);
   return names;
}

size_t CallLog::Count(const std::string& name) const {
   size_t n = 0;
   for (const FakeCall& call : All())
      if (call.name == name) ++n;
   return n;
}

bool CallLog::WaitForCount(const std::string& name, size_t count, int limitMs) const {
   // Polls every millisecond. The count is checked before the deadline, so a count that is already
   // met returns true at once, even with a limit of 0.
   auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
   while (Count(name) < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   }
   return true;
}

// _ref is built from the member _id, which is declared before it and so already holds the moved-in
// id; the moved-from parameter is not used.
FakeManagedObject::FakeManagedObject(Ovrel::ManagedObjectType* type, std::string id, std::shared_ptr<CallLog> log)
   : _type(type), _id(std::move(id)), _ref(Ovrel::MakeMoRef(type, _id)), _log(std::move(log)) {}

void FakeManagedObject::On(const std::string& name, Handler handler) {
   std::lock_guard<std::mutex> g(_mutex);
   // A later On for the same name replaces the earlier handler.
   _handlers[name] = std::move(handler);
}

void FakeManagedObject::Answer(const std::string& name, Ref<Ovrel::Any> value) {
   // Every call returns the same captured value, whatever arguments it is given.
   On(name, [value](const std::vector<Ref<Ovrel::Any>>&) { return value; });
}

void FakeManagedObject::_InvokeDynamic(Ovrel::ManagedMethod* method, std::vector<Ref<Ovrel::Any>>& args,
                                       Ref<Ovrel::Any>& result) {
   // The call is logged before the handler is looked up, so calls that have no handler and end in
   // a fault are logged too.
   _log->Add(FakeCall{_id, method->GetName(), args, Kelvo::System::GetMonotonicTime()});
   Handler handler;
   {
      std::lock_guard<std::mutex> g(_mutex);
      auto it = _handlers.find(method->GetName());
      // The handler is copied under the lock and run after the lock is released, so a handler may
      // block or call On without deadlocking.
      if (it != _handlers.end()) handler = it->second;
   }
   if (!handler) Ovrel::Fault::ThrowInvalidArgument(method->GetName());
   result = handler(args);
}

FakeSite::FakeSite(const int32_t& namespaceId) : _adapter(new Ovrel::InProcessStubAdapter()) {
   // The namespace id is read through the reference only after the static types are set up,
   // because that is when its value is assigned.
   Ovrel::InitializeStaticTypes();
   _namespaceId = namespaceId;
   PyCppOvrel::SoapConnection::SetLocalStubAdapterForTests(_namespaceId, _adapter);
}

// Removes the adapter, so the namespace's local connection no longer serves this site's objects.
FakeSite::~FakeSite() { PyCppOvrel::SoapConnection::SetLocalStubAdapterForTests(_namespaceId, nullptr); }

Ref<FakeManagedObject> FakeSite::Add(Ovrel::ManagedObjectType* type, const std::string& id) {
   // Every object shares the site's log, so the log lives as long as any object does.
   Ref<FakeManagedObject> object(new FakeManagedObject(type, id, _log));
   _adapter->Register(id, object.get());
   return object;
}

void FakeSite::Remove(const std::string& id) { _adapter->Unregister(id); }

}  // namespace JolmerTest
