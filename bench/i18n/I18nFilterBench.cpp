// One answer of 10,000 faults, each with a localisable message of two
// arguments, written as a SOAP response by the runtime's writer: with
// localisation off (the writer alone) and on (the filter, then the writer),
// and the filter alone. The catalogs are written to a temporary directory.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "Kelvo/Service/Config.h"
#include "Ovrel/Locale.h"
#include "Ovrel/Ovrel.h"
#include "Ovrel/RuntimeData.h"
#include "Ovrel/Soap/Serialization.h"
#include "Ovrel/VersionMap.h"
#include "ZeltaMgmtI18nFilter.h"

namespace {

using Kelvo::Ref;

// Faults per answer. Items processed are counted as iterations × kCount.
constexpr int kCount = 10000;

std::string WriteCatalogs() {
   // mkdtemp fills in the XXXXXX in place, so the buffer must be writable; the program aborts if
   // it fails.
   std::string dir = (std::filesystem::temp_directory_path() / "i18n-bench-XXXXXX").string();
   if (!::mkdtemp(dir.data())) std::abort();
   std::filesystem::create_directories(dir + "/en");
   // The keys match what Answer builds: message key "disk.low" with arguments name and count, so
   // i=3 gives "Disk d3 has 3 GB left".
   std::ofstream(dir + "/en/bench.catalog") << "fault.SystemError.summary = System error: {reason}\n"
                                               "locmsg.disk.low = Disk {name} has {count} GB left\n";
   return dir + "/";
}

struct Setup {
   // Static types are initialised first; the locale is then loaded from the catalog directory and
   // set to "en".
   Setup() {
      Ovrel::InitializeStaticTypes();
      dir = WriteCatalogs();
      Ovrel::InitLocale({dir});
      locale = Ovrel::CreateLocale();
      locale->SetLocale("en");
      // The filter is built from an empty "I18n" section.
      Ref<Kelvo::Service::ConfigSection> section(new Kelvo::Service::ConfigSection("I18n"));
      filter = new ZeltaMgmtI18nFilter(*section);
      version = Ovrel::VersionMap::Get().Find("ostra.version.version2");
   }
   ~Setup() { std::filesystem::remove_all(dir); }
   std::string dir;
   Ref<Ovrel::Locale> locale;
   Ref<ZeltaMgmtI18nFilter> filter;
   Ovrel::Version* version;
};

// Built once on first use and shared by every benchmark; its destructor removes the catalogs when
// the program exits.
Setup& Bench() {
   static Setup setup;
   return setup;
}

Ref<Ovrel::DataArray<Ovrel::MethodFault>> Answer() {
   Ref<Ovrel::DataArray<Ovrel::MethodFault>> answer(new Ovrel::DataArray<Ovrel::MethodFault>());
   for (int i = 0; i < kCount; ++i) {
      Ref<Ovrel::Fault::SystemError> fault(new Ovrel::Fault::SystemError("reason-" + std::to_string(i)));
      Ref<Ovrel::LocalizableMessage> message(new Ovrel::LocalizableMessage());
      message->key = "disk.low";
      message->GetArg()->Append(new Ovrel::KeyAnyValue("name", new Ovrel::Primitive<std::string>("d" + std::to_string(i))));
      message->GetArg()->Append(new Ovrel::KeyAnyValue("count", new Ovrel::Primitive<int32_t>(i)));
      fault->GetFaultMessage()->Append(message.get());
      answer->Append(fault.get());
   }
   return answer;
}

void BM_Answer(benchmark::State& state) {
   Setup& bench = Bench();
   const bool localise = state.range(0) != 0;
   auto answer = Answer();
   Ref<Ovrel::Soap::StringWriter> writer(new Ovrel::Soap::StringWriter());
   Ovrel::Soap::SerializationBody body = Ovrel::Soap::MakeValueBody(answer.get());
   // The answer, body and writer are built outside the timed loop. Clearing the text makes each
   // iteration write one whole answer from an empty buffer.
   for (auto _ : state) {
      if (localise) bench.filter->Localize(answer.get(), *bench.locale);
      writer->GetText().clear();
      Ovrel::Soap::SerializeSoapResponse(writer.get(), bench.version, nullptr, "returnval", false, body);
      benchmark::DoNotOptimize(writer->GetText().data());
   }
   state.SetItemsProcessed(state.iterations() * kCount);
}
// l10n=0 measures the writer alone; l10n=1 runs the filter before each write.
BENCHMARK(BM_Answer)->ArgName("l10n")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FilterOnly(benchmark::State& state) {
   Setup& bench = Bench();
   auto answer = Answer();
   // The same answer is localised on every iteration, with no serialization.
   for (auto _ : state) bench.filter->Localize(answer.get(), *bench.locale);
   state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_FilterOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
