// Writing a 10,000-element data-object array as a SOAP result: the daemon's
// response writer, the runtime's default writer and gSOAP's serializer on an
// equivalent struct array, in one run. Each reports its output rate (MB/s)
// and the allocations of one run (AllocationCounter.cpp counts malloc,
// which operator new and gSOAP's own blocks both go through).
#include <benchmark/benchmark.h>

#include "AllocationCounter.h"
#include "Ovrel/Ovrel.h"
#include "Ovrel/Soap/Serialization.h"
#include "Ovt/Types.h"
#include "ZeltaSoapSerializer.h"
#include "soapH.h"
#include "ns.nsmap"

namespace {

using namespace Ovrel;

constexpr int kCount = 10000;

// Time fields cycle with i: i = 25 gives hour 1, minute 25 and second 175 % 60 = 55.
Kelvo::System::DateTime When(int i) { return {2026, 12, 14, i % 24, i % 60, (i * 7) % 60, 0}; }

Version* BenchVersion() {
   static Version* v = [] {
      InitializeStaticTypes();
      return VersionMap::Get().Find("ovt.version.version1");
   }();
   return v;
}

// Every holder's fields come from its index, so BM_Write_Gsoap can mirror them item by item.
Kelvo::Ref<DataArray<Ovt::Holder>> Holders() {
   Kelvo::Ref<DataArray<Ovt::Holder>> array(new DataArray<Ovt::Holder>());
   for (int i = 0; i < kCount; ++i) {
      Kelvo::Ref<Ovt::Holder> h(new Ovt::Holder());
      h->name = "holder-" + std::to_string(i);
      h->flag = i % 2 == 0;
      h->count = i;
      // Widened to int64_t first, because 9999 * 1000003 is about 1.0e10, beyond the int range.
      h->big = int64_t(i) * 1000003;
      h->when = When(i);
      h->color = static_cast<Ovt::Color>(i % 3);
      h->req = new Ovt::Leaf("leaf-" + std::to_string(i), i);
      h->password = "pw-" + std::to_string(i);
      h->namespace_ = "ns-" + std::to_string(i);
      array->Append(h.get());
   }
   return array;
}

// Reports the output rate and the allocations of one run.
void Report(benchmark::State& state, size_t bytes, uint64_t allocations) {
   // MB is a rate counter, so the framework divides bytes times runs by the elapsed time:
   // 2,000,000 bytes over 50 runs in one second shows 100 MB/s. Allocations are the whole loop's
   // count divided by the runs.
   double runs = static_cast<double>(state.iterations());
   state.counters["bytes"] = static_cast<double>(bytes);
   state.counters["MB"] = benchmark::Counter(static_cast<double>(bytes) * runs / 1e6, benchmark::Counter::kIsRate);
   state.counters["allocs/run"] = static_cast<double>(allocations) / runs;
}

void WriteWith(benchmark::State& state, Soap::SerializeSoapResponseFn hook) {
   Version* version = BenchVersion();
   auto holders = Holders();
   Kelvo::Ref<Soap::StringWriter> writer(new Soap::StringWriter());
   // The reserved capacity survives clear(), so while the output stays under 8 MiB each run writes
   // into the same buffer without growing it.
   writer->GetText().reserve(8 << 20);
   Soap::SerializationBody body = Soap::MakeValueBody(holders.get());
   size_t bytes = 0;
   // Only allocations made between the two counts, while the loop runs, are reported.
   uint64_t before = AllocationCount();
   for (auto _ : state) {
      writer->GetText().clear();
      hook(writer.get(), version, nullptr, "returnval", false, body);
      bytes = writer->GetText().size();
   }
   Report(state, bytes, AllocationCount() - before);
}

// Both writers share one signature and get the same holders, version and body.
void BM_Write_DaemonWriter(benchmark::State& state) { WriteWith(state, &ZeltaSoapSerializeResponse); }
void BM_Write_DefaultWriter(benchmark::State& state) { WriteWith(state, &Soap::SerializeSoapResponse); }

int SendToString(struct soap* soap, const char* data, size_t size) {
   static_cast<std::string*>(soap->user)->append(data, size);
   return SOAP_OK;
}

void BM_Write_Gsoap(benchmark::State& state) {
   ns__Holders holders;
   // The leaf's weight is a pointer, so the ints live in this vector; it is sized once and never
   // resized, which keeps the pointers valid while writing.
   std::vector<int> weights(kCount);
   holders.item.resize(kCount);
   for (int i = 0; i < kCount; ++i) {
      ns__Holder& h = holders.item[i];
      h.name = "holder-" + std::to_string(i);
      h.flag = i % 2 == 0;
      h.count = i;
      h.big = LONG64(i) * 1000003;
      h.when = 1797206400 + i;
      h.color = static_cast<ns__Color>(i % 3);
      h.req.label = "leaf-" + std::to_string(i);
      weights[i] = i;
      h.req.weight = &weights[i];
      h.password = "pw-" + std::to_string(i);
      h.namespace_ = "ns-" + std::to_string(i);
   }
   // SOAP_XML_TREE has gSOAP write the data as a plain element tree, without id and href
   // references.
   struct soap* soap = soap_new1(SOAP_XML_TREE);
   soap_set_namespaces(soap, namespaces);
   std::string out;
   out.reserve(8 << 20);
   soap->user = &out;
   // gSOAP hands its output to fsend, which appends it to the string set in user.
   soap->fsend = &SendToString;
   size_t bytes = 0;
   uint64_t before = AllocationCount();
   for (auto _ : state) {
      out.clear();
      if (soap_write_ns__Holders(soap, &holders) != SOAP_OK) state.SkipWithError("gSOAP write failed");
      bytes = out.size();
      // Frees the call's temporary data on each run, so those frees and their allocations fall
      // inside the counted loop.
      soap_destroy(soap);
      soap_end(soap);
   }
   Report(state, bytes, AllocationCount() - before);
   // The context is freed only after Report, outside the counted interval.
   soap_free(soap);
}

}  // namespace

BENCHMARK(BM_Write_DaemonWriter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_DefaultWriter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Gsoap)->Unit(benchmark::kMillisecond);
