// Deep copy, equality and difference of a large nested generated object,
// against a hand-written plain struct doing the same work in the same run.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "Ovt/Types.h"

namespace {

// Sizes shared by both objects: 1000 leaves and 100 names, so copy, equality and diff work is
// dominated by these collections.
constexpr int kLeaves = 1000;
constexpr int kNames = 100;

struct PlainLeaf {
   std::string label;
   int32_t weight = 0;
   // weightSet says whether weight holds a value; equality compares weight only when it is set.
   bool weightSet = false;
};

struct PlainHolder {
   std::string name;
   std::string note;
   // noteSet plays the same role for note.
   bool noteSet = false;
   int32_t count = 0;
   // The unique_ptr members delete the default copy, so the constructor below copies each
   // pointed-to leaf.
   std::unique_ptr<PlainLeaf> child;
   std::vector<std::string> names;
   std::vector<std::unique_ptr<PlainLeaf>> leaves;

   PlainHolder() = default;
   // Deep copy: one new allocation for the child and one for each of the 1000 leaves; reserve
   // avoids regrowing leaves while they are added.
   PlainHolder(const PlainHolder& o)
      : name(o.name), note(o.note), noteSet(o.noteSet), count(o.count),
        child(o.child ? new PlainLeaf(*o.child) : nullptr), names(o.names) {
      leaves.reserve(o.leaves.size());
      for (const auto& l : o.leaves) leaves.emplace_back(new PlainLeaf(*l));
   }
};

bool Equal(const PlainLeaf& a, const PlainLeaf& b) {
   // Example: leaves with weightSet false and weights 3 and 5 are equal; with weightSet true they
   // are not.
   return a.label == b.label && a.weightSet == b.weightSet && (!a.weightSet || a.weight == b.weight);
}

bool Equal(const PlainHolder& a, const PlainHolder& b) {
   if (a.name != b.name || a.noteSet != b.noteSet || (a.noteSet && a.note != b.note) || a.count != b.count)
      return false;
   // !a.child != !b.child is true when exactly one child is null; contents are compared only when
   // both exist.
   if (!a.child != !b.child || (a.child && !Equal(*a.child, *b.child))) return false;
   // The size check comes first so the loop below indexes b.leaves only within range.
   if (a.names != b.names || a.leaves.size() != b.leaves.size()) return false;
   for (size_t i = 0; i < a.leaves.size(); ++i)
      if (!Equal(*a.leaves[i], *b.leaves[i])) return false;
   return true;
}

// Appends one dotted path under prefix per differing field; child compares only its label, and
// leaves gives one path if any leaf differs. Example: prefix "h" with name and child label changed
// gives {"h.name", "h.child.label"}.
void Diff(const PlainHolder& a, const PlainHolder& b, const std::string& prefix, std::vector<std::string>& out) {
   if (a.name != b.name) out.push_back(prefix + ".name");
   if (a.noteSet != b.noteSet || (a.noteSet && a.note != b.note)) out.push_back(prefix + ".note");
   if (a.count != b.count) out.push_back(prefix + ".count");
   if (!a.child != !b.child) out.push_back(prefix + ".child");
   else if (a.child && a.child->label != b.child->label) out.push_back(prefix + ".child.label");
   if (a.names != b.names) out.push_back(prefix + ".names");
   bool leavesEqual = a.leaves.size() == b.leaves.size();
   // The loop stops at the first unequal leaf.
   for (size_t i = 0; leavesEqual && i < a.leaves.size(); ++i) leavesEqual = Equal(*a.leaves[i], *b.leaves[i]);
   if (!leavesEqual) out.push_back(prefix + ".leaves");
}

PlainHolder MakePlain() {
   PlainHolder h;
   h.name = "holder";
   h.note = "note";
   h.noteSet = true;
   h.count = 7;
   h.child.reset(new PlainLeaf{"child", 1, true});
   for (int i = 0; i < kNames; ++i) h.names.push_back("name-" + std::to_string(i));
   for (int i = 0; i < kLeaves; ++i) h.leaves.emplace_back(new PlainLeaf{"leaf-" + std::to_string(i), i, true});
   return h;
}

Kelvo::Ref<Ovt::Holder> MakeGenerated() {
   // Types are initialised before any generated object is built.
   Ovrel::InitializeStaticTypes();
   Kelvo::Ref<Ovt::Holder> h(new Ovt::Holder());
   h->name = "holder";
   h->note.SetValue("note");
   h->count = 7;
   // An Optional holding 1 matches the plain child's weight 1 with weightSet true.
   h->child = new Ovt::Leaf("child", Kelvo::Optional<int32_t>(1));
   auto* names = h->GetNames();
   for (int i = 0; i < kNames; ++i) names->Append("name-" + std::to_string(i));
   auto* leaves = h->GetLeaves();
   for (int i = 0; i < kLeaves; ++i) leaves->Append(new Ovt::Leaf("leaf-" + std::to_string(i), Kelvo::Optional<int32_t>(i)));
   return h;
}

void BM_CopyGenerated(benchmark::State& state) {
   auto h = MakeGenerated();
   for (auto _ : state) {
      // The clone is held by a Ref, so each iteration also releases it, as the plain copy is
      // destroyed at the end of its scope.
      Kelvo::Ref<Ovrel::Any> copy(h->_Clone());
      benchmark::DoNotOptimize(copy.get());
   }
}
void BM_CopyPlain(benchmark::State& state) {
   PlainHolder h = MakePlain();
   for (auto _ : state) {
      PlainHolder copy(h);
      benchmark::DoNotOptimize(&copy);
   }
}

void BM_EqualGenerated(benchmark::State& state) {
   auto a = MakeGenerated();
   Kelvo::Ref<Ovrel::Any> b(a->_Clone());
   for (auto _ : state) benchmark::DoNotOptimize(a->_IsEqual(b.get(), false));
}
void BM_EqualPlain(benchmark::State& state) {
   PlainHolder a = MakePlain(), b(a);
   for (auto _ : state) benchmark::DoNotOptimize(Equal(a, b));
}

void BM_DiffGenerated(benchmark::State& state) {
   auto a = MakeGenerated();
   // The clone is cast back to Holder so its fields can be changed.
   Kelvo::Ref<Ovt::Holder> b(static_cast<Ovt::Holder*>(a->_Clone()));
   b->name = "other";
   // Two fields differ, name and the child's label, in both the generated and the plain case, so
   // both diffs report the same two paths.
   b->child->label = "other";
   for (auto _ : state) {
      // A fresh diff set each iteration, so results do not accumulate across iterations.
      Ovrel::PropertyDiffSet diffs;
      a->_DiffProperties(b.get(), "h", diffs);
      benchmark::DoNotOptimize(diffs.GetPaths().data());
   }
}
void BM_DiffPlain(benchmark::State& state) {
   PlainHolder a = MakePlain(), b(a);
   b.name = "other";
   b.child->label = "other";
   for (auto _ : state) {
      std::vector<std::string> out;
      Diff(a, b, "h", out);
      benchmark::DoNotOptimize(out.data());
   }
}

// Microseconds, since each operation walks over about 1100 elements.
BENCHMARK(BM_CopyGenerated)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EqualGenerated)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EqualPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiffGenerated)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiffPlain)->Unit(benchmark::kMicrosecond);

}  // namespace
