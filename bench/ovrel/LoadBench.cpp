// Load and registration time of each generated type library: dlopen (which
// runs the module initialisers) and the runtime's type creation. Each library
// loads once per process, so this runs one iteration.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "Ovrel/Type.h"

namespace {

void BM_LoadAndRegister(benchmark::State& state) {
   std::vector<std::string> libs;
   std::stringstream list(TYPE_LIBRARIES);
   for (std::string lib; std::getline(list, lib, ':');) libs.push_back(lib);
   for (auto _ : state) {
      Ovrel::InitializeStaticTypes();  // the runtime's own types
      size_t before = Ovrel::TypeMap::Get().GetAllTypes().size();
      double total = 0;
      for (const auto& path : libs) {
         auto start = std::chrono::steady_clock::now();
         void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
         if (!handle) {
            state.SkipWithError(dlerror());
            return;
         }
         auto loaded = std::chrono::steady_clock::now();
         Ovrel::InitializeStaticTypes();
         auto registered = std::chrono::steady_clock::now();
         std::string name = path.substr(path.find_last_of('/') + 1);
         state.counters[name + " load us"] = std::chrono::duration<double, std::micro>(loaded - start).count();
         state.counters[name + " register us"] =
            std::chrono::duration<double, std::micro>(registered - loaded).count();
         total += std::chrono::duration<double, std::micro>(registered - start).count();
      }
      state.counters["types"] = static_cast<double>(Ovrel::TypeMap::Get().GetAllTypes().size() - before);
      state.counters["total us"] = total;
   }
}
BENCHMARK(BM_LoadAndRegister)->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace
