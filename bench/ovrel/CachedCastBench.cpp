// Kelvo::CachedDynamicCast against dynamic_cast: the repeated cast of one
// class (the call path's case), and casts that alternate between two
// classes and between two equal bases of one object.
#include <benchmark/benchmark.h>

#include "Kelvo/CachedCast.h"

namespace {

// Root is polymorphic and Left and Right inherit it virtually, so a Diamond holds one shared Root
// and a cast from Root* down to Left has to locate the Left part at run time.
struct Root {
   virtual ~Root() = default;
};
struct Left : virtual Root {
   int left = 1;
};
struct Right : virtual Root {
   int right = 2;
};
// Diamond and Single both contain a Left, so the same Left-cast from Root* succeeds on either and
// the alternating case feeds the cast two different dynamic classes.
struct Diamond : Left, Right {};
struct Single : Left {};

struct Base {
   virtual ~Base() = default;
};
// Base is inherited without virtual, so TwoTwices holds two Base and two Twice subobjects; casting
// each Base* to Twice yields a different Twice, though the dynamic class is the same.
struct Twice : Base {};
struct FirstTwice : Twice {};
struct SecondTwice : Twice {};
struct TwoTwices : FirstTwice, SecondTwice {};

// Casts the same Root* every iteration, so the dynamic class never changes between calls.
template <class Cast>
void CastFromVirtualBase(benchmark::State& state, Cast cast) {
   Diamond diamond;
   Root* root = &diamond;
   for (auto _ : state) {
      // the call path does not know the object's class
      benchmark::DoNotOptimize(root);
      // The result goes through DoNotOptimize so the cast is not dropped as unused.
      benchmark::DoNotOptimize(cast(root));
   }
}

template <class Cast>
void CastTwoClassesInTurn(benchmark::State& state, Cast cast) {
   Diamond diamond;
   Single single;
   // Two casts per iteration, one on each class in turn, so the reported time per iteration covers
   // both.
   Root* roots[] = {&diamond, &single};
   for (auto _ : state) {
      benchmark::DoNotOptimize(roots);
      benchmark::DoNotOptimize(cast(roots[0]));
      benchmark::DoNotOptimize(cast(roots[1]));
   }
}

template <class Cast>
void CastFromTwoEqualBases(benchmark::State& state, Cast cast) {
   TwoTwices object;
   // Each static_cast picks one path to Base; a direct conversion from TwoTwices* to Base* would
   // be ambiguous and not compile.
   Base* bases[] = {static_cast<FirstTwice*>(&object), static_cast<SecondTwice*>(&object)};
   for (auto _ : state) {
      benchmark::DoNotOptimize(bases);
      benchmark::DoNotOptimize(cast(bases[0]));
      benchmark::DoNotOptimize(cast(bases[1]));
   }
}

// Generic lambdas, so kCached and kDynamic accept the Root* the templates pass; the Twice pair
// takes Base* explicitly.
auto kCached = [](auto* object) { return Kelvo::CachedDynamicCast<Left>(object); };
auto kDynamic = [](auto* object) { return dynamic_cast<Left*>(object); };
auto kCachedTwice = [](Base* object) { return Kelvo::CachedDynamicCast<Twice>(object); };
auto kDynamicTwice = [](Base* object) { return dynamic_cast<Twice*>(object); };

// Each pair runs the same body with the cached cast and with dynamic_cast, so their figures
// compare directly.
void BM_CachedCastFromVirtualBase(benchmark::State& state) { CastFromVirtualBase(state, kCached); }
void BM_DynamicCastFromVirtualBase(benchmark::State& state) { CastFromVirtualBase(state, kDynamic); }
void BM_CachedCastTwoClassesInTurn(benchmark::State& state) { CastTwoClassesInTurn(state, kCached); }
void BM_DynamicCastTwoClassesInTurn(benchmark::State& state) { CastTwoClassesInTurn(state, kDynamic); }
void BM_CachedCastFromTwoEqualBases(benchmark::State& state) { CastFromTwoEqualBases(state, kCachedTwice); }
void BM_DynamicCastFromTwoEqualBases(benchmark::State& state) { CastFromTwoEqualBases(state, kDynamicTwice); }

BENCHMARK(BM_CachedCastFromVirtualBase);
BENCHMARK(BM_DynamicCastFromVirtualBase);
BENCHMARK(BM_CachedCastTwoClassesInTurn);
BENCHMARK(BM_DynamicCastTwoClassesInTurn);
BENCHMARK(BM_CachedCastFromTwoEqualBases);
BENCHMARK(BM_DynamicCastFromTwoEqualBases);

}  // namespace
