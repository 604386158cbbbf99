// Round trips as SOAP over HTTP on the loopback interface: stubs call
// through the runtime's SOAP client (stub adapter and HTTP user agent) into
// its SOAP server (HTTP service, request handler and adapter), which runs each
// call through the registered implementation's dispatcher and writes its
// answer back.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "Kelvo/Http/UserAgent.h"
#include "Kelvo/System/Socket.h"
#include "Ovrel/Faults.h"
#include "Ovrel/ManagedInvoke.h"
#include "Ovrel/Soap/HttpAdapter.h"
#include "Ovrel/Soap/SoapStubAdapter.h"
#include "Ovrel/VersionMap.h"
#include "TypeLibraryTest/Stubs.h"

namespace TypeLibraryTest {

// Runs each call at once, on the thread that hands it over.
class ObjectTableServer : public Ovrel::AdapterServer, public Kelvo::ObjectImpl {
public:
   // Invoke hands the activation straight to Invoke_Task, so each call is handled on the caller's
   // thread with no queue in between.
   void Invoke(Ovrel::Activation* a) override { Invoke_Task(a); }
   void Invoke_Task(Ovrel::Activation* a) override {
      // The response is taken first so that both the not-found branch and the dispatch branch
      // answer through it. A MethodFault thrown by the implementation becomes a fault. Any other
      // exception leaves Invoke_Task without an answer being sent.
      Kelvo::Ref<Ovrel::ActivationResponse> response = a->GetResponse();
      Kelvo::Ref<Ovrel::ManagedObject> object = Find(a->GetMoRef()->GetId());
      // An id with no registered object gets a ManagedObjectNotFound fault that carries the
      // caller's own reference back.
      if (!object) {
         Kelvo::Ref<Ovrel::Fault::ManagedObjectNotFound> fault(new Ovrel::Fault::ManagedObjectNotFound());
         fault->obj = a->GetMoRef();
         return response->SendFault(fault.get());
      }
      try {
         Kelvo::Ref<Ovrel::Any> result;
         // The runtime picks the implementation's method from the activation's method and
         // arguments and fills result. A void method may leave it null, and SendResult then gets a
         // null pointer.
         Ovrel::InvokeManagedMethod(object.get(), a->GetMethod(), a->GetArguments(), result);
         response->SendResult(result.get());
      } catch (Ovrel::MethodFault::Exception& e) {
         response->SendFault(e.GetFault());
      }
   }
   // Every activation is accepted, responses pass through unchanged, and validators or filters
   // handed in are dropped.
   bool Validate(Ovrel::Activation*) override { return true; }
   void FilterResponse(Ovrel::Activation*, Ovrel::Any* value, Kelvo::Ref<Ovrel::Any>& r) override { r = value; }
   void AddValidator(Ovrel::ActivationValidator*) override {}
   void AddResponseFilter(Ovrel::ActivationResponseFilter*) override {}
   // Leaves found null when no object is registered under the reference's id.
   void LookupObject(Ovrel::MoRef* ref, Kelvo::Ref<Ovrel::ManagedObject>& found) override {
      found = Find(ref->GetId());
   }
   // Objects are keyed by the id of their own reference. Registering a second object under the
   // same id replaces the first.
   void RegisterObject(Ovrel::ManagedObject* o) override {
      std::lock_guard<std::mutex> g(_mutex);
      _objects[o->_GetRef()->GetId()] = o;
   }
   // Erasing an id that was never registered does nothing.
   void UnregisterObject(Ovrel::ManagedObject* o) override {
      std::lock_guard<std::mutex> g(_mutex);
      _objects.erase(o->_GetRef()->GetId());
   }

private:
   // The Ref is copied while the lock is held, so the caller keeps the object alive even if it is
   // unregistered right after.
   Kelvo::Ref<Ovrel::ManagedObject> Find(const std::string& id) {
      std::lock_guard<std::mutex> g(_mutex);
      auto it = _objects.find(id);
      return it == _objects.end() ? Kelvo::Ref<Ovrel::ManagedObject>() : it->second;
   }

   // Guards _objects, which registration from the test thread and lookups from server calls can
   // both touch.
   std::mutex _mutex;
   std::map<std::string, Kelvo::Ref<Ovrel::ManagedObject>> _objects;
};

// Base is the library's own fixture. Serve<I> enables the namespace of I
// (with its internal versions) and calls in its newest version.
template <class Base = Registered>
class SoapRoundTrip : public Base {
protected:
   // The base fixture's setup runs first, so the library's static types are registered before any
   // service is built.
   void SetUp() override {
      Base::SetUp();
      server = new ObjectTableServer();
      Kelvo::Ref<Kelvo::System::TCPServerSocket> socket = Kelvo::System::CreateTCPServerSocket();
      // Binding port 0 lets the system choose a free loopback port. GetPort reads the chosen one
      // back so the client can be aimed at it.
      socket->Bind("127.0.0.1", 0);
      int port = socket->GetPort();
      http = Kelvo::Http::CreateHttpSvc(socket, nullptr, Kelvo::Http::GetDefaultResponseHeadersDefinitions());
      // The chain is built inside out: the HTTP service on the socket, the SOAP service at "/sdk"
      // routing into server, then the adapter over the SOAP service. Each layer needs the one
      // before it.
      soap = Ovrel::Soap::CreateSoapServiceOnHttp(nullptr, http, "/sdk", server.get());
      adapter = Ovrel::Soap::CreateHttpAdapter(nullptr, "", nullptr, soap.get());
      // The HTTP service starts before the adapter, and the user agent is created only once both
      // are running.
      http->Start();
      adapter->Start();
      auto spec = Kelvo::Http::CreateTCPConnectionSpec("127.0.0.1", port, nullptr, nullptr);
      agent = Kelvo::Http::CreateHttpUserAgent(spec, Kelvo::Http::CreateCookieStore());
   }
   void TearDown() override {
      // Stopping runs in the reverse order of starting, and the base teardown comes last.
      adapter->Stop();
      http->Stop();
      Base::TearDown();
   }

   template <class I>
   Kelvo::Ref<I> Serve(Ovrel::ManagedObjectImpl* impl) {
      Ovrel::ManagedObjectType* type = Ovrel::GetMoType<I>();
      // The version named by the interface's type is looked up. When it is missing, the test fails
      // with the type's name and Serve returns null before anything is enabled or registered.
      Ovrel::Version* since = Ovrel::VersionMap::Get().Find(type->GetVersionName());
      EXPECT_NE(since, nullptr) << type->GetName();
      if (!since) return nullptr;
      const std::string& ns = since->GetNamespace();
      adapter->EnableServiceAPI(ns, true);
      Ovrel::VersionMap& versions = Ovrel::VersionMap::Get();
      // With the namespace enabled, the newest of its enabled versions (internal ones included) is
      // chosen. The stub adapter then sends every call in that version to "/sdk".
      Ovrel::Version* newest = versions.GetNewest(versions.GetAllEnabledVersions(ns, true));
      Kelvo::Ref<Ovrel::Soap::SoapStubAdapter> client = Ovrel::Soap::CreateSoapStubAdapter(agent, "/sdk", newest);
      server->RegisterObject(impl);
      Kelvo::Ref<Ovrel::Stub> made;
      type->CreateStub(impl->_GetRef(), client.get(), nullptr, made);
      // dynamic_cast gives null if the created stub is not an I, which the following expectation
      // reports.
      Kelvo::Ref<I> stub(dynamic_cast<I*>(made.get()));
      EXPECT_NE(stub, nullptr);
      return stub;
   }

   Kelvo::Ref<ObjectTableServer> server;
   Kelvo::Ref<Kelvo::Http::HttpSvc> http;
   Kelvo::Ref<Ovrel::Soap::SoapService> soap;
   Kelvo::Ref<Ovrel::Soap::Adapter> adapter;
   Kelvo::Ref<Kelvo::Http::UserAgent> agent;
};

}  // namespace TypeLibraryTest
