// What every provider object shares: the plug-in's logger name, the
// process-wide slot an object is published in, the kept logger and the
// registration with the adapter server.
#pragma once

#include "Kelvo/Exception.h"
#include "Kelvo/Object.h"
#include "Kelvo/Service/Logger.h"
#include "Ovrel/AdapterServer.h"
#include "Ovrel/ManagedObject.h"

namespace ZeltaJolmer {

constexpr const char* kPluginName = "ZeltaJolmerSvc";

// A process-wide reference to one provider object: empty at load, filled
// at start-up, released only by the library's static destructors.
template <class T>
class ObjectSlot {
public:
   // Stores object; the object held before, if any, is released.
   void Publish(const Kelvo::Ref<T>& object) { _ref.Store(object); }
   Kelvo::Ref<T> Get() const { return _ref.Load(); }

private:
   Kelvo::AtomicRef<T> _ref;
};

// A component's own reference to the plug-in's logger.
class KeptLogger {
public:
   // Keeps the first logger given: an empty slot is filled by
   // compare-and-swap, a later logger is released at once.
   void KeepFirst(Kelvo::Service::Logger* logger) {
      _ref.CompareExchange(nullptr, Kelvo::Ref<Kelvo::Service::Logger>(logger));
   }
   void Replace(Kelvo::Service::Logger* logger) { _ref.Store(Kelvo::Ref<Kelvo::Service::Logger>(logger)); }
   Kelvo::Ref<Kelvo::Service::Logger> Get() const { return _ref.Load(); }

private:
   Kelvo::AtomicRef<Kelvo::Service::Logger> _ref;
};

// Registers the object with the process-wide adapter server, which makes it
// reachable by calls and by the application's named-object registry.
inline void RegisterWithAdapterServer(Ovrel::ManagedObject* object) {
   Kelvo::Ref<Ovrel::AdapterServer> server = Ovrel::GetAdapterServer();
   if (!server) throw Kelvo::NotInitializedException("Not initialized");
   server->RegisterObject(object);
}

// Creates the object, publishes it in its slot and registers it.
template <class T>
Kelvo::Ref<T> CreatePublishRegister(ObjectSlot<T>& slot) {
   Kelvo::Ref<T> object(new T());
   slot.Publish(object);
   RegisterWithAdapterServer(object.get());
   return object;
}

}  // namespace ZeltaJolmer
