// Client stubs: Ovrel::Stub (the stub operations), Ovrel::StubImpl (holds the
// object reference, stub adapter and request context and hands every call to
// the adapter), the adapter interface and the request context.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Kelvo/Exception.h"
#include "Kelvo/System/ThreadPool.h"
#include "Ovrel/ManagedObject.h"

namespace Ovrel {

using InvokeCallback =
   std::function<void(Kelvo::System::ScheduledItem*, Kelvo::Exception*, Any*)>;

class RequestContext : public Kelvo::ObjectImpl {
public:
   void Set(const std::string& key, Any* value);
   Kelvo::Ref<Any> Get(const std::string& key) const;
   // Every entry, in key order.
   std::vector<std::pair<std::string, Kelvo::Ref<Any>>> GetEntries() const;

private:
   mutable std::mutex _mutex;
   std::map<std::string, Kelvo::Ref<Any>> _values;
};

class StubAdapter : public virtual Kelvo::Object {
public:
   // Performs the call; a fault arrives as its exception class.
   virtual void Invoke(MoRef* ref, ManagedMethod* method, std::vector<Kelvo::Ref<Any>>& args,
                       Kelvo::Ref<Any>& result, RequestContext* context) = 0;
   // Starts the call and returns; keeps what it needs of the arguments (the
   // caller may release them at once). The outcome, the result or the
   // exception, goes to the callback once, with the item of the call. The
   // runtime's adapters run the call on the thread pool (Ovrel/PooledInvoke.h).
   virtual void StartInvoke(MoRef* ref, ManagedMethod* method,
                            const std::vector<Kelvo::Ref<Any>>& args, RequestContext* context,
                            const InvokeCallback& callback,
                            Kelvo::Ref<Kelvo::System::ScheduledItem>& item) = 0;
};

class Stub : public virtual ManagedObject {
public:
   virtual void _Invoke(ManagedMethod* method, std::vector<Kelvo::Ref<Any>>& args,
                        Kelvo::Ref<Any>& result) = 0;
   virtual void _Invoke_Task(ManagedMethod* method, std::vector<Kelvo::Ref<Any>>& args,
                             Kelvo::Ref<Any>& result) = 0;
   virtual void _StartInvoke(ManagedMethod* method, const std::vector<Kelvo::Ref<Any>>& args,
                             const InvokeCallback& callback,
                             Kelvo::Ref<Kelvo::System::ScheduledItem>& item) = 0;
   virtual void _StartInvoke_Task(ManagedMethod* method, const std::vector<Kelvo::Ref<Any>>& args,
                                  const InvokeCallback& callback,
                                  Kelvo::Ref<Kelvo::System::ScheduledItem>& item) = 0;
   virtual StubAdapter* _GetStubAdapter() = 0;
   virtual RequestContext* _GetRequestContext() = 0;
   virtual void _SetRequestContext(RequestContext* context) = 0;
};

class StubImpl : public Stub, public Kelvo::ObjectImpl {
public:
   StubImpl(MoRef* ref, StubAdapter* adapter, RequestContext* context);

   MoRef* _GetRef() override { return _ref.get(); }
   void _Unregistered() override {}
   void _Invoke(ManagedMethod* method, std::vector<Kelvo::Ref<Any>>& args,
                Kelvo::Ref<Any>& result) override;
   void _Invoke_Task(ManagedMethod* method, std::vector<Kelvo::Ref<Any>>& args,
                     Kelvo::Ref<Any>& result) override;
   // For methods without result.
   void _Invoke_Task(ManagedMethod* method, std::vector<Kelvo::Ref<Any>>& args);
   void _StartInvoke(ManagedMethod* method, const std::vector<Kelvo::Ref<Any>>& args,
                     const InvokeCallback& callback,
                     Kelvo::Ref<Kelvo::System::ScheduledItem>& item) override;
   void _StartInvoke_Task(ManagedMethod* method, const std::vector<Kelvo::Ref<Any>>& args,
                          const InvokeCallback& callback,
                          Kelvo::Ref<Kelvo::System::ScheduledItem>& item) override;
   StubAdapter* _GetStubAdapter() override { return _adapter.get(); }
   RequestContext* _GetRequestContext() override;
   void _SetRequestContext(RequestContext* context) override;

protected:
   ~StubImpl() override;

private:
   ManagedMethod* Checked(ManagedMethod* method);
   Kelvo::Ref<MoRef> _ref;
   Kelvo::Ref<StubAdapter> _adapter;
   Kelvo::Ref<RequestContext> _context;
   mutable std::mutex _contextMutex;
   std::string _info;
};

}  // namespace Ovrel
