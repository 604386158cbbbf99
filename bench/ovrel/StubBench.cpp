// A call through a stub and the in-process adapter (boxing, dispatch,
// unboxing, result boxing and narrowing) against a direct virtual call.
#include <benchmark/benchmark.h>

#include "Ovrel/InProcessStubAdapter.h"
#include "Ovt/Types.h"

namespace {

class Counter : public Ovt::Provider, public Ovrel::ManagedObjectImpl {
public:
   Counter() : Ovrel::ManagedObjectImpl("counter") {}
   std::string Ping() override { return "pong"; }
};

class Summer : public Ovt::SubProvider, public Ovrel::ManagedObjectImpl {
public:
   Summer() : Ovrel::ManagedObjectImpl("summer") {}
   std::string Ping() override { return "pong"; }
   // Pong increments calls and returns the new count, so every call writes state and returns a
   // different value.
   int32_t Pong() override { return ++calls; }
   int32_t calls = 0;
};

void BM_DirectVirtualCall(benchmark::State& state) {
   Kelvo::Ref<Summer> impl(new Summer());
   Ovt::SubProvider* iface = impl.get();
   // Hiding the interface pointer from the optimizer keeps the call virtual instead of letting it
   // be resolved to Summer::Pong.
   benchmark::DoNotOptimize(iface);
   for (auto _ : state) benchmark::DoNotOptimize(iface->Pong());
}

void BM_StubCallInProcess(benchmark::State& state) {
   // Types are initialised before GetMoType is used to create the stub.
   Ovrel::InitializeStaticTypes();
   Kelvo::Ref<Ovrel::InProcessStubAdapter> adapter(new Ovrel::InProcessStubAdapter());
   Kelvo::Ref<Summer> impl(new Summer());
   // Registered under the same id Summer passes to ManagedObjectImpl.
   adapter->Register("summer", impl.get());
   Kelvo::Ref<Ovrel::Stub> stub;
   Ovrel::GetMoType<Ovt::SubProvider>()->CreateStub(impl->_GetRef(), adapter.get(), nullptr, stub);
   // The loop calls Pong through the stub exactly as the direct case does, so the difference in
   // time is the stub and adapter path.
   auto* iface = dynamic_cast<Ovt::SubProvider*>(stub.get());
   for (auto _ : state) benchmark::DoNotOptimize(iface->Pong());
}

BENCHMARK(BM_DirectVirtualCall);
BENCHMARK(BM_StubCallInProcess);

}  // namespace
