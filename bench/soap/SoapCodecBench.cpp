// Writing and reading a 100,000-element int, double and string array: the
// runtime's SOAP codec against gSOAP's generated bindings in the same run.
//
// Ours: the arrays as a data object's typed array property (one element per
// item, named after the property, as gSOAP writes them), written by the
// runtime's response writer and read back by the envelope reader; the int
// array also as a top-level result (a typed wrapper, each item with its
// xsi:type). The runtime has no double kind: doubles are only written,
// through the visitor. gSOAP: plain XML documents (soapcpp2 -0) written to
// and read from string streams.
#include <benchmark/benchmark.h>

#include <sstream>

#include "Ovrel/Ovrel.h"
#include "Ovrel/Soap/EnvelopeReader.h"
#include "Ovrel/Soap/Serialization.h"
#include "Ovrel/Soap/Wire.h"
#include "Ovt/Types.h"
#include "soapH.h"
#include "ns.nsmap"

namespace {

using namespace Ovrel;

// Elements per array; at this size each case takes milliseconds, hence the unit set at
// registration.
constexpr int kCount = 100000;

std::vector<int> IntValues() {
   std::vector<int> v(kCount);
   // Spreads the ints over signs and digit counts: i = 0 gives -50000, and i = 10 gives 79190 -
   // 50000 = 29190.
   for (int i = 0; i < kCount; ++i) v[i] = i * 7919 - 50000;
   return v;
}
std::vector<double> DoubleValues() {
   std::vector<double> v(kCount);
   // Fractions that are not short decimals: i = 0 gives -1.0, and i = 1 gives 0.37 - 0.5 = -0.13.
   for (int i = 0; i < kCount; ++i) v[i] = i * 0.37 - 1.0 / (i + 1);
   return v;
}
std::vector<std::string> StringValues() {
   std::vector<std::string> v(kCount);
   for (int i = 0; i < kCount; ++i) v[i] = "string-value-" + std::to_string(i);
   return v;
}

Version* BenchVersion() {
   // The lambda runs only on the first call, so the static types are initialised before the
   // version lookup and never again.
   static Version* v = [] {
      InitializeStaticTypes();
      return VersionMap::Get().Find("ovt.version.version1");
   }();
   return v;
}

std::string Envelope(const Soap::SerializationBody& body) {
   // A new writer per call, so creating it and reserving its 8 MiB (8 << 20 bytes) are part of
   // every timed write.
   Kelvo::Ref<Soap::StringWriter> writer(new Soap::StringWriter());
   std::string& out = writer->GetText();
   out.reserve(8 << 20);
   // The envelope and response element wrap the serializer's output, which goes through the writer
   // into this same string.
   out.append("<soapenv:Envelope xmlns:soapenv=\"").append(Soap::kEnvelopeNamespace);
   out.append("\"><soapenv:Body><BenchResponse xmlns=\"urn:ovt\">");
   Soap::gSerializeSoapResponseFn(writer.get(), BenchVersion(), nullptr, "returnval", false, body);
   out.append("</BenchResponse></soapenv:Body></soapenv:Envelope>");
   // Moves the text out of the writer, which is released on return.
   return std::move(out);
}

// Sets req to a new Leaf and takes both arrays as given, so either may be null; the int and string
// holders each set only one.
Kelvo::Ref<Ovt::Holder> HolderWith(Kelvo::Ref<Array<int>> numbers, Kelvo::Ref<Array<std::string>> names) {
   Kelvo::Ref<Ovt::Holder> h(new Ovt::Holder());
   h->req = new Ovt::Leaf();
   h->numbers = numbers;
   h->names = names;
   return h;
}

Kelvo::Ref<Ovt::Holder> IntHolder() {
   auto values = IntValues();
   return HolderWith(new Array<int>(values), nullptr);
}
Kelvo::Ref<Ovt::Holder> StringHolder() {
   Kelvo::Ref<Array<std::string>> a(new Array<std::string>());
   a->GetValues() = StringValues();
   return HolderWith(nullptr, a);
}

// Errors the whole run when the round-trip comparison failed; the timings were already taken.
void Check(benchmark::State& state, bool ok) {
   if (!ok) state.SkipWithError("round trip differs");
}

// ---- ours ----
void BM_Ours_WriteInts(benchmark::State& state) {
   auto holder = IntHolder();
   size_t bytes = 0;
   // Every iteration writes the same holder, and the size of the last envelope is the one kept as
   // a counter.
   for (auto _ : state) bytes = Envelope(Soap::MakeValueBody(holder.get())).size();
   state.counters["bytes"] = static_cast<double>(bytes);
}
void BM_Ours_ReadInts(benchmark::State& state) {
   auto holder = IntHolder();
   // The text is encoded once before the loop, so only decoding is timed; only the last
   // iteration's result is compared with the original.
   std::string text = Envelope(Soap::MakeValueBody(holder.get()));
   Kelvo::Ref<Any> back;
   for (auto _ : state) back = Soap::DecodeResponse(text, nullptr);
   Check(state, AreEqualAnys(holder.get(), back.get()));
}
void BM_Ours_WriteIntsAsResult(benchmark::State& state) {
   Kelvo::Ref<Array<int>> array(new Array<int>(IntValues()));
   size_t bytes = 0;
   for (auto _ : state) bytes = Envelope(Soap::MakeValueBody(array.get())).size();
   state.counters["bytes"] = static_cast<double>(bytes);
}
void BM_Ours_ReadIntsAsResult(benchmark::State& state) {
   // The same round trip as ReadInts, with the bare array as the body and as the original in the
   // comparison.
   Kelvo::Ref<Array<int>> array(new Array<int>(IntValues()));
   std::string text = Envelope(Soap::MakeValueBody(array.get()));
   Kelvo::Ref<Any> back;
   for (auto _ : state) back = Soap::DecodeResponse(text, nullptr);
   Check(state, AreEqualAnys(array.get(), back.get()));
}
void BM_Ours_WriteDoubles(benchmark::State& state) {
   auto values = DoubleValues();
   // The runtime has no double kind, so the elements go straight to the visitor as items named
   // item, declared with the array-of-Any type.
   Type* declared = GetNoType<Any>()->GetArrayType();
   size_t bytes = 0;
   for (auto _ : state) {
      bytes = Envelope([&](Soap::SerializationVisitor& v) {
                 v.BeginResponse();
                 Soap::SerializationProperty p{"item", declared, nullptr};
                 // One context serves every element and only its index moves, so no per-element
                 // setup enters the timing.
                 Soap::SerializationContext c{&p, 0};
                 for (size_t i = 0; i < values.size(); ++i) {
                    c.index = static_cast<int>(i);
                    v.VisitDouble(&c, values[i]);
                 }
                 v.EndResponse();
              }).size();
   }
   state.counters["bytes"] = static_cast<double>(bytes);
}
void BM_Ours_WriteStrings(benchmark::State& state) {
   auto holder = StringHolder();
   size_t bytes = 0;
   for (auto _ : state) bytes = Envelope(Soap::MakeValueBody(holder.get())).size();
   state.counters["bytes"] = static_cast<double>(bytes);
}
void BM_Ours_ReadStrings(benchmark::State& state) {
   auto holder = StringHolder();
   std::string text = Envelope(Soap::MakeValueBody(holder.get()));
   Kelvo::Ref<Any> back;
   for (auto _ : state) back = Soap::DecodeResponse(text, nullptr);
   Check(state, AreEqualAnys(holder.get(), back.get()));
}

// ---- gSOAP ----
struct Gsoap {
   // Creates the gSOAP context and gives it the generated namespace table before any read or
   // write.
   Gsoap() : soap(soap_new()) { soap_set_namespaces(soap, namespaces); }
   // Frees the deserialized objects, then the temporary data, then the context itself.
   ~Gsoap() {
      soap_destroy(soap);
      soap_end(soap);
      soap_free(soap);
   }
   template <class T, class Write>
   std::string WriteText(const T& value, Write write) {
      std::ostringstream os;
      // Output goes to a local string stream for this call only; os goes back to null afterwards,
      // so no later call writes into a destroyed stream.
      soap->os = &os;
      write(soap, &value);
      soap->os = nullptr;
      return os.str();
   }
   template <class T, class Read>
   bool ReadText(const std::string& text, T& value, Read read) {
      std::istringstream is(text);
      soap->is = &is;
      // Succeeds only when the generated read function returns SOAP_OK.
      bool ok = read(soap, &value) == SOAP_OK;
      soap->is = nullptr;
      return ok;
   }
   // Frees what the last call allocated and keeps the context for the next iteration.
   void Clear() {
      soap_destroy(soap);
      soap_end(soap);
   }
   struct soap* soap;
};

template <class T, class Fill, class Write>
void GsoapWrite(benchmark::State& state, Fill fill, Write write) {
   Gsoap g;
   T value;
   // fill receives the item vector and assigns the values once, before timing.
   fill(value.item);
   size_t bytes = 0;
   for (auto _ : state) {
      bytes = g.WriteText(value, write).size();
      // Clearing after each write keeps gSOAP's per-call memory from piling up over the run.
      g.Clear();
   }
   state.counters["bytes"] = static_cast<double>(bytes);
}

template <class T, class Fill, class Write, class Read>
void GsoapRead(benchmark::State& state, Fill fill, Write write, Read read) {
   Gsoap g;
   T value;
   fill(value.item);
   // The document is written once; each iteration then reads it into a fresh T and compares the
   // vectors.
   std::string text = g.WriteText(value, write);
   g.Clear();
   bool same = true;
   for (auto _ : state) {
      T back;
      same = g.ReadText(text, back, read) && back.item == value.item;
      g.Clear();
   }
   // same holds only the last iteration's outcome.
   Check(state, same);
}

void BM_Gsoap_WriteInts(benchmark::State& state) {
   // The generated write function is passed as it is; GsoapWrite calls it as write(soap, &value).
   GsoapWrite<ns__Ints>(state, [](auto& v) { v = IntValues(); }, soap_write_ns__Ints);
}
void BM_Gsoap_ReadInts(benchmark::State& state) {
   GsoapRead<ns__Ints>(state, [](auto& v) { v = IntValues(); }, soap_write_ns__Ints, soap_read_ns__Ints);
}
void BM_Gsoap_WriteDoubles(benchmark::State& state) {
   GsoapWrite<ns__Doubles>(state, [](auto& v) { v = DoubleValues(); }, soap_write_ns__Doubles);
}
void BM_Gsoap_ReadDoubles(benchmark::State& state) {
   GsoapRead<ns__Doubles>(state, [](auto& v) { v = DoubleValues(); }, soap_write_ns__Doubles,
                          soap_read_ns__Doubles);
}
void BM_Gsoap_WriteStrings(benchmark::State& state) {
   GsoapWrite<ns__Strings>(state, [](auto& v) { v = StringValues(); }, soap_write_ns__Strings);
}
void BM_Gsoap_ReadStrings(benchmark::State& state) {
   GsoapRead<ns__Strings>(state, [](auto& v) { v = StringValues(); }, soap_write_ns__Strings,
                          soap_read_ns__Strings);
}

}  // namespace

// Each pair from the runtime and gSOAP is registered side by side, so their results sit together
// in the output; the runtime has no doubles read.
BENCHMARK(BM_Ours_WriteInts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gsoap_WriteInts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_ReadInts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gsoap_ReadInts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_WriteIntsAsResult)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_ReadIntsAsResult)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_WriteDoubles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gsoap_WriteDoubles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gsoap_ReadDoubles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_WriteStrings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gsoap_WriteStrings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_ReadStrings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gsoap_ReadStrings)->Unit(benchmark::kMillisecond);
