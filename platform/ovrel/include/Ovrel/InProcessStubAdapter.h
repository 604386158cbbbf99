// A stub adapter that calls registered objects of this process directly:
// it finds the object by the reference's id and hands the call to the
// dispatcher of the method's managed type (or to the object itself when it
// answers its calls dynamically, see ManagedInvoke.h). Callback calls run on
// the framework thread pool; their item is an Ovrel::PooledInvoke
// (Ovrel/PooledInvoke.h).
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

#include "Ovrel/Stub.h"

namespace Ovrel {

class InProcessStubAdapter : public StubAdapter, public Kelvo::ObjectImpl {
public:
   void Register(const std::string& id, ManagedObject* object);
   void Unregister(const std::string& id);

   // Unknown id: the managed-object-not-found fault. A method of a type the
   // object does not implement: the invalid-argument fault.
   void Invoke(MoRef* ref, ManagedMethod* method, std::vector<Kelvo::Ref<Any>>& args,
               Kelvo::Ref<Any>& result, RequestContext* context) override;
   void StartInvoke(MoRef* ref, ManagedMethod* method, const std::vector<Kelvo::Ref<Any>>& args,
                    RequestContext* context, const InvokeCallback& callback,
                    Kelvo::Ref<Kelvo::System::ScheduledItem>& item) override;

private:
   Kelvo::Ref<ManagedObject> Find(MoRef* ref) const;
   mutable std::mutex _mutex;
   std::unordered_map<std::string, Kelvo::Ref<ManagedObject>> _objects;
};

}  // namespace Ovrel
