// In-process fake peers for the provider's tests: a managed object of any
// managed type whose methods and properties answer from handlers set by the
// test (by design name), recording every call with the monotonic time
// (the test clock's when one is installed), and a site that serves such
// objects through an Ovrel::InProcessStubAdapter as a namespace's local
// connection.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kelvo/Object.h"
#include "Ovrel/InProcessStubAdapter.h"
#include "Ovrel/ManagedInvoke.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Type.h"

namespace JolmerTest {

struct FakeCall {
   std::string object;  // id
   std::string name;    // method or property design name
   std::vector<Kelvo::Ref<Ovrel::Any>> args;
   int64_t time = 0;
};

// Every call of every fake object, in arrival order.
class CallLog {
public:
   void Add(FakeCall call);
   std::vector<FakeCall> All() const;
   // "object.name" of every call, in order.
   std::vector<std::string> Names() const;
   size_t Count(const std::string& name) const;
   // Waits (real time, bounded) until name was called count times.
   bool WaitForCount(const std::string& name, size_t count, int limitMs = 5000) const;

private:
   mutable std::mutex _mutex;
   std::vector<FakeCall> _calls;
};

class FakeManagedObject : public Ovrel::ManagedObject, public Ovrel::DynamicInvocation, public Kelvo::ObjectImpl {
public:
   using Handler = std::function<Kelvo::Ref<Ovrel::Any>(const std::vector<Kelvo::Ref<Ovrel::Any>>& args)>;

   FakeManagedObject(Ovrel::ManagedObjectType* type, std::string id, std::shared_ptr<CallLog> log);

   // The answer of a method or property; a handler may throw a fault.
   void On(const std::string& name, Handler handler);
   void Answer(const std::string& name, Kelvo::Ref<Ovrel::Any> value);

   const std::string& GetId() const { return _id; }
   Ovrel::Type* _GetType() const override { return _type; }
   Ovrel::MoRef* _GetRef() override { return _ref.get(); }
   void _Unregistered() override {}
   // A name without handler raises the invalid-argument fault naming it.
   void _InvokeDynamic(Ovrel::ManagedMethod* method, std::vector<Kelvo::Ref<Ovrel::Any>>& args,
                       Kelvo::Ref<Ovrel::Any>& result) override;

private:
   Ovrel::ManagedObjectType* _type;
   std::string _id;
   Kelvo::Ref<Ovrel::MoRef> _ref;
   std::shared_ptr<CallLog> _log;
   std::mutex _mutex;
   std::map<std::string, Handler> _handlers;
};

// Fake objects served as the local connection of a namespace while the site lives.
class FakeSite {
public:
   // Initialises the static types first, then reads the namespace's id
   // (a library's ostraNamespaceId is assigned then).
   explicit FakeSite(const int32_t& namespaceId);
   ~FakeSite();
   FakeSite(const FakeSite&) = delete;
   FakeSite& operator=(const FakeSite&) = delete;

   template <class I>
   Kelvo::Ref<FakeManagedObject> Add(const std::string& id) {
      return Add(Ovrel::GetMoType<I>(), id);
   }
   Kelvo::Ref<FakeManagedObject> Add(Ovrel::ManagedObjectType* type, const std::string& id);
   void Remove(const std::string& id);
   CallLog& Log() { return *_log; }
   const Kelvo::Ref<Ovrel::InProcessStubAdapter>& GetAdapter() const { return _adapter; }

private:
   int32_t _namespaceId;
   Kelvo::Ref<Ovrel::InProcessStubAdapter> _adapter;
   // Shared with the objects: a late call of a pool job may outlive the site.
   std::shared_ptr<CallLog> _log = std::make_shared<CallLog>();
};

}  // namespace JolmerTest
