// Reading the policy id and generation out of a file share's policy text:
// the provider's scanner against std::regex with the two ECMAScript
// patterns it is equal to, on a text of about 3 KB (the identity near its
// end) and on one of about 64 KB. Items per second are texts read.
#include <benchmark/benchmark.h>

#include <regex>
#include <string>

#include "PolicyIdentity.h"
#include "RatioReporter.h"

namespace {

std::string PolicyText(size_t approximateSize) {
   std::string text = "(";
   for (int i = 0; text.size() < approximateSize; ++i)
      text += "(\"rule" + std::to_string(i) + "\" i" + std::to_string(i % 7) + ") ";
   text += "(\"yendalProfileId\" \\'3f2a9c1e-0b7d-4e6a-9f10-5c2d8e7b4a61\\') ";
   text += "(\"yendalProfileGenerationNumber\" l+42))";
   return text;
}

const std::regex kIdPattern("\"yendalProfileId\"\\s+\\\\'([0-9a-f-]+)\\\\'", std::regex::ECMAScript);
const std::regex kGenerationPattern("\"yendalProfileGenerationNumber\" l\\+(\\d+)", std::regex::ECMAScript);

void BM_Scanner(benchmark::State& state) {
   const std::string text = PolicyText(static_cast<size_t>(state.range(0)));
   for (auto _ : state) {
      std::string id;
      int64_t generation = -2;
      ZeltaJolmer::ParsePolicyIdentity(text, id, generation);
      benchmark::DoNotOptimize(id);
      if (generation != 42) state.SkipWithError("no generation");
   }
   state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Scanner)->Arg(3 * 1024)->Arg(64 * 1024);

void BM_StdRegex(benchmark::State& state) {
   const std::string text = PolicyText(static_cast<size_t>(state.range(0)));
   for (auto _ : state) {
      std::smatch id, generation;
      std::regex_search(text, id, kIdPattern);
      std::regex_search(text, generation, kGenerationPattern);
      if (generation.size() < 2 || std::stol(generation[1].str()) != 42) state.SkipWithError("no generation");
      benchmark::DoNotOptimize(id);
   }
   state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdRegex)->Arg(3 * 1024)->Arg(64 * 1024);

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksWithRatios(argc, argv, {"BM_StdRegex"}, [] {}); }
