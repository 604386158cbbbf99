// A console reporter that ends with a table: each benchmark's items per
// second (calls/s here), its ratio to one or more references and its
// per-call counters (CallCounters.h) where it has them. With repetitions it
// uses the medians. The table goes to the error stream.
//
// A reference is either a full run name ("BM_X/real_time/threads:8"), the
// same for every row, or a benchmark name ("BM_X"): then each row is set
// against that benchmark's run with the same arguments (threads:8 against
// threads:8).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
   explicit RatioReporter(std::vector<std::string> references)
      : benchmark::ConsoleReporter(OO_None), _references(std::move(references)) {}

   void ReportRuns(const std::vector<Run>& runs) override {
      benchmark::ConsoleReporter::ReportRuns(runs);
      for (const Run& run : runs) {
         auto rate = run.counters.find("items_per_second");
         if (run.error_occurred || rate == run.counters.end()) continue;
         Rates& rates = _rates[run.run_name.str()];
         if (run.run_type == Run::RT_Iteration) {
            rates.each.push_back(rate->second.value);
            for (const char* counter : kCallCounters) {
               auto found = run.counters.find(counter);
               if (found != run.counters.end()) rates.counters[counter].push_back(found->second.value);
            }
         }
         if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
            rates.median = rate->second.value;
            for (const char* counter : kCallCounters) {
               auto found = run.counters.find(counter);
               if (found != run.counters.end()) rates.medianCounters[counter] = found->second.value;
            }
         }
      }
   }

   void Finalize() override {
      benchmark::ConsoleReporter::Finalize();
      std::ostream& out = GetErrorStream();
      out << "\ncalls/s, and the ratio to:";
      for (const std::string& reference : _references) out << "  " << reference;
      out << "\n";
      for (const auto& [name, rates] : _rates) {
         char line[512];
         int used = std::snprintf(line, sizeof line, "%-52s %12.0f", name.c_str(), rates.Value());
         for (const std::string& reference : _references) {
            const double base = ReferenceRate(reference, name);
            if (used < 0 || static_cast<size_t>(used) >= sizeof line) break;
            if (base > 0) {
               used += std::snprintf(line + used, sizeof line - used, "  x%.2f", rates.Value() / base);
            } else {
               used += std::snprintf(line + used, sizeof line - used, "      -");
            }
         }
         for (const char* counter : kCallCounters) {
            const double value = rates.Counter(counter);
            if (used < 0 || static_cast<size_t>(used) >= sizeof line) break;
            if (value >= 0) used += std::snprintf(line + used, sizeof line - used, "  %s %.2f", counter, value);
         }
         out << line << "\n";
      }
   }

private:
   static constexpr const char* kCallCounters[] = {"cpu_us/call", "allocs/call", "csw/call"};

   static double Median(std::vector<double> values) {
      if (values.empty()) return 0;
      std::sort(values.begin(), values.end());
      size_t n = values.size();
      return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
   }

   struct Rates {
      double median = 0;
      std::vector<double> each;
      std::map<std::string, std::vector<double>> counters;
      std::map<std::string, double> medianCounters;
      double Value() const { return median > 0 ? median : Median(each); }
      // -1 when the runs have no such counter
      double Counter(const std::string& name) const {
         auto found = medianCounters.find(name);
         if (found != medianCounters.end()) return found->second;
         auto values = counters.find(name);
         return values == counters.end() ? -1 : Median(values->second);
      }
   };

   double ReferenceRate(const std::string& reference, const std::string& row) const {
      std::string name = reference;
      if (reference.find('/') == std::string::npos) {
         size_t arguments = row.find('/');
         if (arguments == std::string::npos) return 0;
         name += row.substr(arguments);
      }
      auto found = _rates.find(name);
      return found == _rates.end() ? 0 : found->second.Value();
   }

   const std::vector<std::string> _references;
   std::map<std::string, Rates> _rates;
};

// The benchmark program's main: the closing ratio table with the console
// format, other formats as they are. before() runs after the arguments are
// read and before the first benchmark.
template <class Before>
int RunBenchmarksWithRatios(int argc, char** argv, std::vector<std::string> references, Before before) {
   bool console = true;
   for (int i = 1; i < argc; ++i)
      if (std::strncmp(argv[i], "--benchmark_format=", 19) == 0) console = std::strcmp(argv[i] + 19, "console") == 0;
   benchmark::Initialize(&argc, argv);
   if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
   before();
   if (console) {
      RatioReporter reporter(std::move(references));
      benchmark::RunSpecifiedBenchmarks(&reporter);
   } else {
      benchmark::RunSpecifiedBenchmarks();
   }
   benchmark::Shutdown();
   return 0;
}
