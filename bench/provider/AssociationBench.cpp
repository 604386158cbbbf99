// Policy association over 10,000 file shares whose policy texts are 2 to 4
// KB long, the policy identity at varying places.
//
// Reading the identity of one share's text (items: shares):
// - BM_IdentityParser: the provider's parser;
// - BM_IdentityStdRegex: std::regex with the two ECMAScript patterns the
//   parser stands for;
// - BM_IdentityPlainScan: std::string::find of the two keys and nothing
//   else (the floor of any reader).
// BM_IdentityHostile reads 1 MB texts made to trip a backtracking reader
// (items: MB): a linear reader keeps its bytes per second.
//
// BM_GetAssociatedObjectsV2: the whole operation against in-process fake
// hosts (the policy manager, its fan-out, the file-service query of the
// container's host in pages of 1,000 shares, the parser, the paging), with
// 100 pages of 50 of the 5,000 matching shares over one container, or over 4 containers from a
// spec without container (items: shares).
// BM_GetAssociatedPolicyV2: the policy of 512 named shares the same way.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "AssociationSearch.h"
#include "ContainerRegistry.h"
#include "Kelvo/Service/App.h"
#include "Kelvo/Service/Config.h"
#include "Ovrel/Type.h"
#include "PolicyIdentity.h"
#include "PolicyManager.h"
#include "PolicyTypes.h"
#include "RatioReporter.h"
#include "support/FakeManagedObject.h"

namespace ZeltaJolmer {
namespace {

using Kelvo::Ref;
using Pelun::Data::Policy::Association::AssociatedObjectResult;
using Pelun::Data::Policy::Association::AssociatedObjectSpec;

// Each FakeHosts builds this many shares, and share n goes to container n % containers. The
// objects benchmark expects exactly half of them, kShares / 2 = 5,000, to match policy 0.
constexpr size_t kShares = 10000;
// Distinct policy texts; share n carries text n % kTexts.
constexpr size_t kTexts = 1000;
// The 100 object specs ask for offsets 0, 50, …, 4950 with a limit of 50, so together they cover
// exactly the 5,000 matching shares.
constexpr int kPages = 100;
constexpr int kPageLimit = 50;
// Page size of the fake file-service query. One container holds 10,000 shares, which is 10 pages.
// Each of 4 containers holds 2,500 shares, which is pages of 1,000, 1,000 and 500.
constexpr int kSharePageSize = 1000;

// Filler rules cycled into every policy text. Text n starts at rule n % 14, so neighbouring texts
// differ in their order.
const char* const kRules[] = {
   "(\"hostFailuresToTolerate\" i1)",
   "(\"stripeWidth\" i2)",
   "(\"forceProvisioning\" i0)",
   "(\"proportionalCapacity\" i0)",
   "(\"cacheReservation\" i0)",
   "(\"checksumDisabled\" i0)",
   "(\"iopsLimit\" i0)",
   "(\"replicaPreference\" \"RAID-1 (Mirroring) - Performance\")",
   "(\"subFailuresToTolerate\" i1)",
   "(\"locality\" \"None\")",
   "(\"spbmProfileName\" \"Gold file shares - site A\")",
   "(\"storageType\" \"Allflash\")",
   "(\"encryptionEnabled\" i1)",
   "(\"dataEfficiency\" \"deduplicationAndCompression\")",
};

// The policy id of share n: every second share carries policy 0, the
// others one of 19 more.
std::string PolicyIdOf(size_t n) {
   char id[40];
   // The id is 8 hex digits plus a 28-character tail, which fits in 40 bytes. For example, n = 4
   // gives 0 and n = 3 gives 1 + 3 % 19 = 4, so odd n lands on 1 to 19.
   std::snprintf(id, sizeof id, "%08zx-0b7d-4e6a-9f10-5c2d8e7b4a61", n % 2 == 0 ? 0 : 1 + n % 19);
   return id;
}

// A policy text of 2 to 4 KB: rules, the identity somewhere among them
// (first, middle or last), more rules.
std::string PolicyText(size_t n, std::mt19937& random) {
   // The draw is inclusive of 2048 and 4096. The generator is shared across texts, so the texts
   // depend on being built in order n = 0, 1, 2, …
   const size_t size = std::uniform_int_distribution<size_t>(2048, 4096)(random);
   // 0 puts the identity first, 1 puts it past half the size, and 2 puts it last.
   const int place = static_cast<int>(n % 3);
   // The C++ escapes put a backslash and a quote around the id in the text itself. The generation
   // is 1 + n % 3, so it is always 1 to 3, which the parser benchmarks check against.
   const std::string identity = "(\"yendalProfileId\" \\'" + PolicyIdOf(n) +
                                "\\') (\"yendalProfileGenerationNumber\" l+" + std::to_string(1 + n % 3) + ") ";
   std::string text;
   text.reserve(size + identity.size() + 64);
   text += "(";
   bool placed = place == 0;
   if (placed) text += identity;
   // The identity's length counts in the loop condition even once it is placed. Rules stop being
   // added while there is still room for it, and the last rule may run past that point.
   for (size_t r = 0; text.size() + identity.size() < size; ++r) {
      text += kRules[(n + r) % (sizeof kRules / sizeof kRules[0])];
      text += " ";
      // Checked after each rule, so the identity lands just after the first rule that carries the
      // text past size / 2.
      if (place == 1 && !placed && text.size() > size / 2) {
         text += identity;
         placed = true;
      }
   }
   // Place 2 always ends here, and so does place 1 if the loop never passed half the size.
   if (!placed) text += identity;
   text += ")";
   return text;
}

const std::vector<std::string>& Texts() {
   // Built once on first use, with a fixed seed. Every benchmark and every FakeHosts sees the same
   // 1,000 texts, and building them is never inside a timed loop.
   static const std::vector<std::string> texts = [] {
      std::mt19937 random(20261215);
      std::vector<std::string> out;
      out.reserve(kTexts);
      for (size_t n = 0; n < kTexts; ++n) out.push_back(PolicyText(n, random));
      return out;
   }();
   return texts;
}

void BM_IdentityParser(benchmark::State& state) {
   const auto& texts = Texts();
   size_t n = 0;
   for (auto _ : state) {
      std::string id;
      // Starting at -2 means a text the parser leaves without a generation fails the check below.
      int64_t generation = -2;
      ParsePolicyIdentity(texts[n], id, generation);
      if (generation < 1) state.SkipWithError("no generation");
      benchmark::DoNotOptimize(id);
      n = (n + 1) % texts.size();
   }
   state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IdentityParser)->Arg(kShares);

void BM_IdentityStdRegex(benchmark::State& state) {
   // Compiled once and kept across runs. In the regex, \\' matches the backslash and quote around
   // the id, and \s+ allows any run of blanks after the key.
   static const std::regex idPattern("\"yendalProfileId\"\\s+\\\\'([0-9a-f-]+)\\\\'");
   static const std::regex generationPattern("\"yendalProfileGenerationNumber\" l\\+(\\d+)");
   const auto& texts = Texts();
   size_t n = 0;
   for (auto _ : state) {
      std::smatch id, generation;
      // Both searches scan from the start of the text. A failed generation search leaves the match
      // with fewer than two groups, and the check below reports that.
      std::regex_search(texts[n], id, idPattern);
      std::regex_search(texts[n], generation, generationPattern);
      if (generation.size() < 2 || std::stol(generation[1].str()) < 1) state.SkipWithError("no generation");
      benchmark::DoNotOptimize(id);
      n = (n + 1) % texts.size();
   }
   state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IdentityStdRegex)->Arg(kShares);

void BM_IdentityPlainScan(benchmark::State& state) {
   const auto& texts = Texts();
   size_t n = 0;
   for (auto _ : state) {
      // Only locates the keys and extracts no value. The time is the cost of two substring
      // searches per text.
      const size_t id = texts[n].find("\"yendalProfileId\"");
      const size_t generation = texts[n].find("\"yendalProfileGenerationNumber\" l+");
      if (id == std::string::npos || generation == std::string::npos) state.SkipWithError("no identity");
      benchmark::DoNotOptimize(id + generation);
      n = (n + 1) % texts.size();
   }
   state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IdentityPlainScan)->Arg(kShares);

// Appends whole copies of part, so the result is at least size long and may overshoot by less than
// one copy.
std::string Repeated(const std::string& part, size_t size) {
   std::string text;
   while (text.size() < size) text += part;
   return text;
}

// Texts of 1 MB made to trip a backtracking reader.
const std::string& HostileText(int64_t kind) {
   constexpr size_t kMB = 1 << 20;
   // One cached text per kind, built on the first call before timing starts. The kind must be 0 to
   // 6, as the DenseRange below gives.
   static std::string texts[7];
   std::string& text = texts[kind];
   if (!text.empty()) return text;
   switch (kind) {
      // Kinds 0 to 6 in order: blanks only; the id key then blanks; the id key and opening quote
      // then hex-like letters with no closing quote; a repeated truncated key; a repeated key with
      // an open, unclosed id; a repeated generation key without its plus; and the generation key
      // then a megabyte of digits.
      case 0: text = std::string(kMB, ' '); break;
      case 1: text = "\"yendalProfileId\"" + std::string(kMB, ' '); break;
      case 2: text = "\"yendalProfileId\" \\'" + std::string(kMB, 'a'); break;
      case 3: text = Repeated("\"yendalProfileI", kMB); break;
      case 4: text = Repeated("\"yendalProfileId\" \\'0a", kMB); break;
      case 5: text = Repeated("\"yendalProfileGenerationNumber\" l", kMB); break;
      default: text = "\"yendalProfileGenerationNumber\" l+" + std::string(kMB, '9'); break;
   }
   return text;
}

void BM_IdentityHostile(benchmark::State& state) {
   const std::string& text = HostileText(state.range(0));
   for (auto _ : state) {
      std::string id;
      int64_t generation = -2;
      ParsePolicyIdentity(text, id, generation);
      benchmark::DoNotOptimize(id);
   }
   state.SetItemsProcessed(state.iterations());
   // Bytes count the whole text per iteration, so the byte rate compares across kinds regardless
   // of where the parser stops.
   state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_IdentityHostile)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

// Every cluster runs the file service.
class AllFileServices : public Zun::Cluster::ZeltaTlrClusterConfigSystem, public Ovrel::ManagedObjectImpl {
public:
   AllFileServices() : Ovrel::ManagedObjectImpl("zelta-cluster-config-system") {}
   // Ignores which cluster is asked about and always answers with the file service enabled, so
   // every container's host is queried.
   void QueryClusterConfig(Ovrel::MoRef*, Ref<Zun::Cluster::ZeltaClusterConfig>& result) override {
      result = new Zun::Cluster::ZeltaClusterConfig();
      result->fileService = new Zun::Cluster::ZeltaClusterConfig::FileService(true);
   }
};

// The process's application (for the named cluster configuration), logging
// errors only into a directory of its own.
void EnsureApp() {
   static std::once_flag once;
   // Runs once per process, although both association benchmarks call it before building
   // FakeHosts.
   std::call_once(once, [] {
      // mkdtemp rewrites the trailing X's in place, so the template must be a writable array;
      // failing to create the directory aborts.
      char dir[] = "/tmp/jolmer-association-bench-XXXXXX";
      if (!mkdtemp(dir)) std::abort();
      Kelvo::Service::SetAppInfo("jolmer-association-bench", "1.0.0", "1");
      Ref<Kelvo::Service::Config> config = Kelvo::Service::CreateScratchConfig();
      config->GetRoot()->SetString("log/directory", dir);
      config->GetRoot()->SetString("log/level", "error");
      config->GetRoot()->SetBool("log/outputToConsole", false);
      Kelvo::Service::CreateApp(config);
      Ovrel::InitializeStaticTypes();
      InitContainerRegistryLock();
      Ref<AllFileServices> configSystem(new AllFileServices());
      // Registered under the same name the object was constructed with. This must come after
      // CreateApp, since GetApp reads the app created there.
      Kelvo::Service::GetApp()->RegisterObject("zelta-cluster-config-system", Ref<Kelvo::Object>(configSystem.get()));
   });
}

// The shares of each container, served by its one host in pages.
class FakeHosts {
public:
   explicit FakeHosts(int containers) : _site(Zun::ostraNamespaceId) {
      std::vector<std::vector<Ref<Zun::Zelta::FileShare>>> shares(containers);
      for (size_t n = 0; n < kShares; ++n) {
         Ref<Zun::Zelta::FileShare> share(new Zun::Zelta::FileShare());
         share->uuid = ShareUuid(n);
         share->config = new Zun::Zelta::FileShareConfig();
         // kTexts is even, so share n's text index n % 1000 has the same parity as n. Even shares
         // therefore carry policy 0: exactly 5,000 of them, all in containers 0 and 2 when there
         // are 4.
         share->config->storagePolicy = Texts()[n % kTexts];
         shares[n % containers].push_back(share);
      }
      for (int c = 0; c < containers; ++c) {
         const std::string id = ContainerId(c);
         _containers.push_back(id);
         // Each container gets one host, "host-<id>", whose file service is registered as
         // "fs-host-<id>".
         AddService("host-" + id, shares[c]);
         AddContainerHost(id, "ds-" + id, Ref<Ovrel::MoRef>(new Ovrel::MoRef("zun.ClusterComputeResource", "cl-1")).get(),
                          Ref<Ovrel::MoRef>(new Ovrel::MoRef("zun.HostSystem", "host-" + id)).get());
      }
      // The lambda captures this, so the hook is valid only while this FakeHosts lives. The
      // destructor clears it and removes the containers, so the next argument starts from an empty
      // registry.
      SetAssociationFileServiceForTests([this](Ovrel::MoRef* host) {
         Ovrel::ManagedObjectType* type = Ovrel::GetMoType<Zun::Zelta::ZeltaFileServiceSystem>();
         // host->GetId() is "host-<id>", so the name is "fs-host-<id>", the object AddService
         // registered. The stub's calls reach its handler.
         Ref<Ovrel::MoRef> ref = Ovrel::MakeMoRef(type, "fs-" + host->GetId());
         Ref<Ovrel::Stub> stub;
         type->CreateStub(ref.get(), _site.GetAdapter().get(), nullptr, stub);
         return Kelvo::DynamicCast<Zun::Zelta::ZeltaFileServiceSystem>(stub);
      });
   }
   ~FakeHosts() {
      SetAssociationFileServiceForTests(nullptr);
      for (const std::string& id : _containers) RemoveDatastoreContainers("ds-" + id);
   }

   static std::string ShareUuid(size_t n) {
      char uuid[48];
      // "file:" plus 8 and 12 hex digits of n, 41 characters in all, so different n never share a
      // uuid.
      std::snprintf(uuid, sizeof uuid, "file:%08zx-aaaa-4bbb-8ccc-%012zx", n, n);
      return uuid;
   }

   static std::string ContainerId(int c) {
      char id[40];
      // For example, c = 0 gives 0000000000000001-0000000000000001, 33 characters.
      std::snprintf(id, sizeof id, "%016x-%016x", c + 1, c + 1);
      return id;
   }

private:
   void AddService(const std::string& host, std::vector<Ref<Zun::Zelta::FileShare>> shares) {
      // Held by a shared_ptr so every copy of the handler uses one map built here. The share list
      // itself is copied into the handler.
      auto byUuid = std::make_shared<std::map<std::string, Ref<Zun::Zelta::FileShare>>>();
      for (const auto& share : shares) (*byUuid)[share->uuid] = share;
      _site.Add<Zun::Zelta::ZeltaFileServiceSystem>("fs-" + host)
         ->On("queryFileShares", [shares, byUuid](const std::vector<Ref<Ovrel::Any>>& args) -> Ref<Ovrel::Any> {
            auto* spec = static_cast<Zun::Zelta::FileShareQuerySpec*>(args.at(0).get());
            // A named query returns only the shares this host holds, in the order asked, and skips
            // absent ones. With 4 containers, each host answers its part of the names.
            if (spec->uuids && spec->uuids->GetCollectionLength() > 0) {
               // The named shares it holds, in the asked order.
               Ref<Zun::Zelta::FileShareQueryResult> named(new Zun::Zelta::FileShareQueryResult());
               for (size_t i = 0; i < spec->uuids->GetCollectionLength(); ++i) {
                  auto found = byUuid->find(spec->uuids->Get(i));
                  if (found != byUuid->end()) named->GetFileShares()->Append(found->second.get());
               }
               return named;
            }
            // The offset is the previous page's nextOffset as a decimal string. For example, 2,500
            // shares give pages from 0, 1000 and 2000, and the last page sets no nextOffset. An
            // offset past the end yields an empty last page.
            const size_t start = spec->offset.IsSet() ? std::stoul(spec->offset.GetValue()) : 0;
            const size_t end = std::min(shares.size(), start + kSharePageSize);
            Ref<Zun::Zelta::FileShareQueryResult> page(new Zun::Zelta::FileShareQueryResult());
            for (size_t i = start; i < end; ++i) page->GetFileShares()->Append(shares[i].get());
            if (end < shares.size()) page->nextOffset = std::to_string(end);
            return page;
         });
   }

   JolmerTest::FakeSite _site;
   std::vector<std::string> _containers;
};

void BM_GetAssociatedObjectsV2(benchmark::State& state) {
   EnsureApp();
   const int containers = static_cast<int>(state.range(0));
   FakeHosts hosts(containers);
   // The specs are built once outside the timing and reused by every iteration.
   Ref<Ovrel::DataArray<AssociatedObjectSpec>> specs(new Ovrel::DataArray<AssociatedObjectSpec>());
   for (int p = 0; p < kPages; ++p) {
      Ref<AssociatedObjectSpec> spec(new AssociatedObjectSpec());
      // With 4 containers the specs name no container, so the manager must search every container.
      if (containers == 1) spec->containerId = new Pelun::Data::Policy::PelunContainerId(FakeHosts::ContainerId(0));
      spec->objectType = kFileShareObjectType;
      spec->offset = p * kPageLimit;
      spec->limit = kPageLimit;
      specs->Append(spec.get());
   }
   Ref<PolicyManager> manager(new PolicyManager());
   // Every second share carries the policy: the pages select all 5,000.
   const std::string policyId = PolicyIdOf(0);
   for (auto _ : state) {
      Ref<Ovrel::DataArray<AssociatedObjectResult>> results;
      manager->GetAssociatedObjectsV2(policyId, {}, specs.get(), results);
      size_t uuids = 0;
      // A null results array counts as zero uuids and fails the check below.
      for (size_t i = 0; results && i < results->GetCollectionLength(); ++i)
         uuids += results->Get(i)->objectUuids->GetCollectionLength();
      if (uuids != kShares / 2) state.SkipWithError("not every matching share was answered");
   }
   // Counts all 10,000 shares as items, not the 5,000 returned, because every share's text is read
   // to find the matches.
   state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kShares));
   state.SetLabel(containers == 1 ? "one container" : "every container");
}
BENCHMARK(BM_GetAssociatedObjectsV2)->ArgName("containers")->Arg(1)->Arg(4)->UseRealTime()->Unit(
   benchmark::kMillisecond);

// The policy of 512 named shares (every 19th), over one container or, from
// specs without container, over 4 (items: shares named).
void BM_GetAssociatedPolicyV2(benchmark::State& state) {
   EnsureApp();
   const int containers = static_cast<int>(state.range(0));
   FakeHosts hosts(containers);
   Ref<Pelun::Data::Policy::Association::AssociatedPolicySpec> spec(
      new Pelun::Data::Policy::Association::AssociatedPolicySpec());
   // n * 19 for n < 512 reaches at most 9,709, within the 10,000 shares. Both parities appear, so
   // policy 0 and the others are both answered.
   for (size_t n = 0; n < 512; ++n) spec->GetObjectUuids()->Append(FakeHosts::ShareUuid(n * 19));
   spec->objectType = kFileShareObjectType;
   // Set only for one container. With 4 containers the named shares, spread by (n * 19) % 4, are
   // found across all hosts.
   if (containers == 1) spec->containerId = FakeHosts::ContainerId(0);
   Ref<Ovrel::DataArray<Pelun::Data::Policy::Association::AssociatedPolicySpec>> specs(
      new Ovrel::DataArray<Pelun::Data::Policy::Association::AssociatedPolicySpec>());
   specs->Append(spec.get());
   Ref<PolicyManager> manager(new PolicyManager());
   for (auto _ : state) {
      Ref<Ovrel::DataArray<Pelun::Data::Policy::Association::AssociatedPolicyResult>> results;
      manager->GetAssociatedPolicyV2(specs.get(), results);
      size_t uuids = 0;
      for (size_t i = 0; results && i < results->GetCollectionLength(); ++i)
         uuids += results->Get(i)->objectUuids->GetCollectionLength();
      if (uuids != 512) state.SkipWithError("not every named share was answered");
   }
   state.SetItemsProcessed(state.iterations() * 512);
   state.SetLabel(containers == 1 ? "one container" : "every container");
}
BENCHMARK(BM_GetAssociatedPolicyV2)->ArgName("containers")->Arg(1)->Arg(4)->UseRealTime()->Unit(
   benchmark::kMillisecond);

}  // namespace
}  // namespace ZeltaJolmer

int main(int argc, char** argv) {
   return RunBenchmarksWithRatios(argc, argv, {"BM_IdentityStdRegex", "BM_IdentityPlainScan"}, [] {});
}
