// What the property collector's benchmarks share: a list view whose "view"
// property changes on Grow, an in-process adapter server that finds the
// objects added to it and lets every call pass (a subclass may check), a
// filter spec on the views' "view" property, and a collector on that server
// called in sessions.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "Kelvo/Exception.h"
#include "Kelvo/System/Lock.h"
#include "Ovrel/Activation.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/PropertyCollector.h"
#include "Ovrel/Type.h"

namespace BenchCollector {

using Kelvo::Ref;
using Ovrel::DataArray;
using Ovrel::MoRef;
using Ovrel::Core::PropertyCollector;

class BenchView : public Zun::View::ListView, public Ovrel::ManagedObjectImpl {
public:
   explicit BenchView(const std::string& id) : Ovrel::ManagedObjectImpl(id) {}
   void Destroy() override {}
   void GetView(Ref<DataArray<MoRef>>& result) override {
      std::lock_guard<std::mutex> g(_mutex);
      result = new DataArray<MoRef>();
      for (int i = 0; i < _size; ++i) result->Append(_GetRef());
   }
   void Modify(DataArray<MoRef>*, DataArray<MoRef>*, Ref<DataArray<MoRef>>&) override {}
   void Grow() {
      Kelvo::System::WriteGuard guard(*this);
      {
         std::lock_guard<std::mutex> g(_mutex);
         _size = _size % 4 + 1;
      }
      _RecordAssign("view");
   }

private:
   std::mutex _mutex;
   int _size = 0;
};

class BenchServer : public Ovrel::AdapterServer, public Kelvo::ObjectImpl {
public:
   void Add(Ovrel::ManagedObject* object) { _objects[object->_GetRef()->GetId()] = object; }
   void Invoke(Ovrel::Activation*) override {}
   void Invoke_Task(Ovrel::Activation*) override {}
   bool Validate(Ovrel::Activation*) override { return true; }
   void FilterResponse(Ovrel::Activation*, Ovrel::Any* value, Ref<Ovrel::Any>& replacement) override {
      replacement = value;
   }
   void AddValidator(Ovrel::ActivationValidator*) override {}
   void AddResponseFilter(Ovrel::ActivationResponseFilter*) override {}
   void LookupObject(MoRef* ref, Ref<Ovrel::ManagedObject>& out) override {
      auto it = _objects.find(ref->GetId());
      if (it == _objects.end()) throw Kelvo::NotFoundException("Object not found");
      out = it->second;
   }
   void RegisterObject(Ovrel::ManagedObject* object) override { Add(object); }
   void UnregisterObject(Ovrel::ManagedObject* object) override { object->_Unregistered(); }

private:
   std::map<std::string, Ref<Ovrel::ManagedObject>> _objects;  // filled before the waits start
};

// A filter spec on the "view" property of the views in [first, last).
template <class ViewIt>
Ref<PropertyCollector::FilterSpec> ViewFilterSpec(ViewIt first, ViewIt last) {
   Ref<PropertyCollector::PropertySpec> property(new PropertyCollector::PropertySpec());
   property->type = Ovrel::GetMoType<Zun::View::ListView>()->GetName();
   property->GetPathSet()->Append("view");
   Ref<PropertyCollector::FilterSpec> spec(new PropertyCollector::FilterSpec());
   spec->GetPropSet()->Append(property.get());
   for (ViewIt view = first; view != last; ++view) {
      Ref<PropertyCollector::ObjectSpec> object(new PropertyCollector::ObjectSpec());
      object->obj = (*view)->_GetRef();
      spec->GetObjectSet()->Append(object.get());
   }
   return spec;
}

// A collector on a Server of its own, called in sessions; unregistered at the end.
template <class Server>
struct CollectorOnServer {
   Ref<Server> server{new Server()};
   Ref<PropertyCollector> collector;

   CollectorOnServer() {
      Ovrel::InitializeStaticTypes();
      Ovrel::PropertyCollectorConfig config;
      Ovrel::CreatePropertyCollector("bench-collector", server.get(), config, collector);
   }
   ~CollectorOnServer() { dynamic_cast<Ovrel::ManagedObject*>(collector.get())->_Unregistered(); }

   // Runs fn as a call of session on the collector; response, when given,
   // takes the answer of a wait that parks.
   template <class Fn>
   void InSession(const std::string& session, Fn fn, Ovrel::ActivationResponse* response = nullptr) {
      Ref<Ovrel::SessionImpl> s(new Ovrel::SessionImpl(session));
      Ref<Ovrel::RequestContext> context(new Ovrel::RequestContext());
      Ref<Ovrel::Activation> activation(
         new Ovrel::Activation(s.get(), dynamic_cast<Ovrel::ManagedObject*>(collector.get())->_GetRef(), nullptr, {},
                               context.get(), response));
      Ovrel::ActivationOnStack current(activation.get(), nullptr);
      fn();
   }
};

}  // namespace BenchCollector
