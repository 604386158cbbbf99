// The host-independent work of a compliance query with many objects:
//
// - query groups: 10,000 object uuids under 50 subjects (5 profiles x 10
//   generations) spread evenly over C containers (1, 10, 100); one
//   iteration builds the query groups of every container. The provider
//   walks each container's own objects; the baseline walks the whole
//   subject table once per container (testing each uuid against a set of
//   the container's objects), which grows with C x S.
// - file-share merge: one answer of 3,000 backing objects of 1,000 shares
//   (3 each, the middle one "nonCompliant") and 100 plain objects, merged
//   into 1,100 results. The batch is rebuilt outside the timing.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "ComplianceSteps.h"
#include "Ovrel/Type.h"

namespace ZeltaJolmer {
namespace {

using Kelvo::Ref;

constexpr int kObjects = 10000;

ComplianceTables MakeTables(int containers) {
   ComplianceTables tables;
   std::vector<ComplianceSubjectRef> subjects;
   for (int s = 0; s < 50; ++s) {
      ComplianceSubjectRef subject(new Pelun::Data::Policy::Compliance::ComplianceSubject());
      subject->profileId = "profile-" + std::to_string(s % 5);
      subject->generationId = s / 5;
      subjects.push_back(subject);
   }
   for (int i = 0; i < kObjects; ++i) {
      const std::string uuid = "obj-" + std::to_string(i);
      const std::string container = "c" + std::to_string(i % containers);
      tables.subjectOf[uuid] = subjects[i % subjects.size()];
      auto [at, created] = tables.objectsOf.try_emplace(container);
      if (created) tables.containers.push_back(container);
      at->second.push_back(uuid);
   }
   return tables;
}

// Groups every container's objects, found by objectsOfContainer.
template <typename ObjectsOfContainer>
void RunQueryGroups(benchmark::State& state, ObjectsOfContainer objectsOfContainer) {
   Ovrel::InitializeStaticTypes();
   const ComplianceTables tables = MakeTables(static_cast<int>(state.range(0)));
   size_t uuids = 0;
   for (auto _ : state) {
      uuids = 0;
      for (const std::string& container : tables.containers) {
         Ref<HostQueryGroups> groups = BuildComplianceQuerySpecs(objectsOfContainer(tables, container), tables);
         for (size_t g = 0; g < groups->GetCollectionLength(); ++g)
            uuids += groups->Get(g)->uuids->GetCollectionLength();
      }
   }
   if (uuids != kObjects) state.SkipWithError("not every object was grouped");
   state.SetItemsProcessed(state.iterations() * kObjects);
}

void QueryGroups(benchmark::State& state) {
   RunQueryGroups(state, [](const ComplianceTables& tables, const std::string& container)
                            -> const std::vector<std::string>& { return tables.objectsOf.at(container); });
}
BENCHMARK(QueryGroups)->Arg(1)->Arg(10)->Arg(100)->ArgName("containers")->Unit(benchmark::kMillisecond);

// The baseline: the whole subject table walked per container.
void QueryGroupsWholeTableWalk(benchmark::State& state) {
   RunQueryGroups(state, [](const ComplianceTables& tables, const std::string& container) {
      const std::vector<std::string>& objects = tables.objectsOf.at(container);
      const std::unordered_set<std::string> ofContainer(objects.begin(), objects.end());
      std::vector<std::string> walked;
      for (const auto& entry : tables.subjectOf)
         if (ofContainer.count(entry.first)) walked.push_back(entry.first);
      return walked;
   });
}
BENCHMARK(QueryGroupsWholeTableWalk)->Arg(1)->Arg(10)->Arg(100)->ArgName("containers")->Unit(benchmark::kMillisecond);

void MergeFileShares(benchmark::State& state) {
   Ovrel::InitializeStaticTypes();
   FileShareBacking backing;
   std::vector<std::string> uuids;
   for (int s = 0; s < 1000; ++s) {
      std::vector<std::string> backs;
      for (int o = 0; o < 3; ++o) backs.push_back("obj-" + std::to_string(s) + "-" + std::to_string(o));
      uuids.insert(uuids.end(), backs.begin(), backs.end());
      backing.Set("file:" + std::to_string(s), backs);
   }
   for (int o = 0; o < 100; ++o) uuids.push_back("plain-" + std::to_string(o));
   const Kelvo::System::DateTime now = Kelvo::System::GetUtcDateTime();
   size_t merged = 0;
   for (auto _ : state) {
      state.PauseTiming();
      ComplianceBatch batch;
      for (size_t i = 0; i < uuids.size(); ++i)
         batch[uuids[i]] = BuildZeltaComplianceResult("c1", i % 3 == 1 ? "nonCompliant" : "compliant", now, uuids[i],
                                                      "p", int64_t{1}, "healthy", nullptr, nullptr);
      Ref<ComplianceResultArray> result;
      state.ResumeTiming();
      backing.Merge(batch, result);
      merged = result->GetCollectionLength();
   }
   if (merged != 1100) state.SkipWithError("unexpected number of merged results");
   state.SetItemsProcessed(state.iterations() * uuids.size());
}
BENCHMARK(MergeFileShares)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ZeltaJolmer

BENCHMARK_MAIN();
