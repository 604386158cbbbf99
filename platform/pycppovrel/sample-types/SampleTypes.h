// A small managed-object API used by the bundled management program, the
// tests and the benchmarks: "zelta.sample.Echo" (methods echo, noop, sum,
// names; with a stub) and the unrelated "zelta.sample.Other". Loaded into the daemon
// through "preload-libs"; the types register when the runtime initialises
// its static types.
#pragma once

#include <string>
#include <vector>

#include "Ovrel/Array.h"
#include "Ovrel/ManagedObject.h"
#include "Ovrel/Stub.h"
#include "Ovrel/Type.h"

namespace ZeltaSample {

// Server side of zelta.sample.Echo; the type's dispatcher calls these.
class Echo : public Ovrel::ManagedObjectImpl {
public:
   explicit Echo(const std::string& id) : Ovrel::ManagedObjectImpl(id) {}
   Ovrel::Type* _GetType() const override;

   virtual std::string EchoText(const std::string& text) = 0;
   virtual void Noop() = 0;
   virtual int32_t Sum(int32_t a, int32_t b) = 0;
   // The argument list reversed.
   virtual std::vector<std::string> Names(const std::vector<std::string>& names) = 0;
};

// Client side of zelta.sample.Echo: each call goes to the stub's adapter.
class EchoStub : public Ovrel::StubImpl {
public:
   using Ovrel::StubImpl::StubImpl;
   Ovrel::Type* _GetType() const override;
   std::string EchoText(const std::string& text);
   int32_t Sum(int32_t a, int32_t b);
};

class Other : public Ovrel::ManagedObjectImpl {
public:
   explicit Other(const std::string& id) : Ovrel::ManagedObjectImpl(id) {}
   Ovrel::Type* _GetType() const override;
};

Ovrel::ManagedObjectType* GetEchoType();
Ovrel::ManagedObjectType* GetOtherType();

}  // namespace ZeltaSample
