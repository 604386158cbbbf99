// A console reporter that ends with a table: each benchmark's items per
// second (calls/s here) and its ratio to a reference benchmark's. With
// repetitions it uses the medians. The table goes to the error stream.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Prints the normal console output, collects each run's items per second by name, and prints the
// ratio table when the run finishes.
class RatioReporter : public benchmark::ConsoleReporter {
public:
   // OO_None turns off the console reporter's colour and tabular options.
   explicit RatioReporter(std::string reference)
      : benchmark::ConsoleReporter(OO_None), _reference(std::move(reference)) {}

   void ReportRuns(const std::vector<Run>& runs) override {
      benchmark::ConsoleReporter::ReportRuns(runs);
      for (const Run& run : runs) {
         auto rate = run.counters.find("items_per_second");
         // Runs that failed or have no items_per_second counter are left out of the table.
         if (run.error_occurred || rate == run.counters.end()) continue;
         Rates& rates = _rates[run.run_name.str()];
         // Per-iteration runs are kept as a list; a median aggregate, when reported, takes
         // precedence.
         if (run.run_type == Run::RT_Iteration) rates.each.push_back(rate->second.value);
         if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") rates.median = rate->second.value;
      }
   }

   void Finalize() override {
      benchmark::ConsoleReporter::Finalize();
      auto reference = _rates.find(_reference);
      // base is 0 when the reference is missing or had no rate; the ratio column is then left out,
      // avoiding division by zero.
      const double base = reference == _rates.end() ? 0 : reference->second.Value();
      std::ostream& out = GetErrorStream();
      out << "\ncalls/s against " << _reference << "\n";
      // The map is keyed by run name, so rows come out in name order.
      for (const auto& [name, rates] : _rates) {
         char line[256];
         if (base > 0)
            std::snprintf(line, sizeof line, "%-52s %14.0f  x%.2f\n", name.c_str(), rates.Value(), rates.Value() / base);
         else
            std::snprintf(line, sizeof line, "%-52s %14.0f\n", name.c_str(), rates.Value());
         out << line;
      }
   }

private:
   struct Rates {
      double median = 0;
      std::vector<double> each;
      double Value() const {
         // Returns the reported median, else the median of the collected values; e.g. {3,1,2,4}
         // sorts to {1,2,3,4} and gives (2+3)/2 = 2.5; an empty list gives 0.
         if (median > 0 || each.empty()) return median;
         std::vector<double> sorted = each;
         std::sort(sorted.begin(), sorted.end());
         size_t n = sorted.size();
         return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
      }
   };

   const std::string _reference;
   std::map<std::string, Rates> _rates;
};
