#include <gtest/gtest.h>

#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "Kelvo/CachedCast.h"

namespace {

struct Root {
   virtual ~Root() = default;
};
struct Left : virtual Root {
   int left = 1;
};
struct Right : virtual Root {
   int right = 2;
};
struct Mixin {
   virtual ~Mixin() = default;
   int mixin = 3;
};
struct LeftMixin : Left, Mixin {};
struct RightMixin : Right, Mixin {};

struct Diamond : Left, Right, Mixin {};
struct OnlyLeft : Left {};
// Mixin twice: no cast to it is unique.
struct TwoMixins : LeftMixin, RightMixin {};
// Right and Mixin are not public bases.
struct Hidden : Left, private Right, protected Mixin {};

// Twice (and its Mixin) twice: a cast down to Twice answers the one above
// the Mixin it starts from.
struct Twice : Mixin {
   int twice = 4;
};
struct FirstTwice : Twice {};
struct SecondTwice : Twice {};
struct TwoTwices : FirstTwice, SecondTwice {};

template <int N>
struct Numbered : Left, Mixin {
   char pad[N + 1] = {};
};

template <class Target, class Source>
void ExpectSameAsDynamicCast(Source* object, const char* what) {
   Target* expected = dynamic_cast<Target*>(object);
   // The first cast fills this thread's slot; the later ones read it.
   for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(Kelvo::CachedDynamicCast<Target>(object), expected) << what << " round " << round;
   }
}

template <class Source>
void ExpectEveryTarget(Source* object, const char* what) {
   ExpectSameAsDynamicCast<Root>(object, what);
   ExpectSameAsDynamicCast<Left>(object, what);
   ExpectSameAsDynamicCast<Right>(object, what);
   ExpectSameAsDynamicCast<Mixin>(object, what);
   ExpectSameAsDynamicCast<Diamond>(object, what);
   ExpectSameAsDynamicCast<OnlyLeft>(object, what);
   ExpectSameAsDynamicCast<TwoMixins>(object, what);
   ExpectSameAsDynamicCast<Twice>(object, what);
   ExpectSameAsDynamicCast<FirstTwice>(object, what);
   ExpectSameAsDynamicCast<SecondTwice>(object, what);
}

void CastEveryClass() {
   Diamond diamond;
   OnlyLeft onlyLeft;
   TwoMixins twoMixins;
   Hidden hidden;
   TwoTwices twoTwices;
   // From a virtual base, across to a sibling base, and back down.
   ExpectEveryTarget<Root>(&diamond, "diamond from its virtual base");
   ExpectEveryTarget<Mixin>(&diamond, "diamond from a side base");
   ExpectEveryTarget<Root>(&onlyLeft, "single chain");
   ExpectEveryTarget<Root>(&twoMixins, "ambiguous base");
   ExpectEveryTarget<Left>(static_cast<LeftMixin*>(&twoMixins), "ambiguous base, from one side");
   ExpectEveryTarget<Root>(&hidden, "non-public bases");
   ExpectEveryTarget<Mixin>(static_cast<FirstTwice*>(&twoTwices), "repeated base, from the first");
   ExpectEveryTarget<Mixin>(static_cast<SecondTwice*>(&twoTwices), "repeated base, from the second");
   ExpectEveryTarget<Twice>(static_cast<SecondTwice*>(&twoTwices), "repeated base, from the second's class");
}

template <int... N>
void CastManyClasses(std::integer_sequence<int, N...>) {
   std::tuple<Numbered<N>...> objects;
   for (int pass = 0; pass < 2; ++pass) {
      (ExpectSameAsDynamicCast<Mixin, Root>(&std::get<Numbered<N>>(objects), "numbered"), ...);
      (ExpectSameAsDynamicCast<Left, Mixin>(&std::get<Numbered<N>>(objects), "numbered"), ...);
   }
}

}  // namespace

TEST(CachedDynamicCast, GivesWhatDynamicCastGives) {
   CastEveryClass();
   // Again, with every pair remembered from the first pass where it still fits.
   CastEveryClass();
   Root* none = nullptr;
   EXPECT_EQ(Kelvo::CachedDynamicCast<Left>(none), nullptr);
}

// Casts from either of two equal bases, one after the other: each answers
// the target above its own base.
TEST(CachedDynamicCast, ADowncastDependsOnTheBaseItStartsFrom) {
   TwoTwices object;
   Mixin* const bases[] = {static_cast<FirstTwice*>(&object), static_cast<SecondTwice*>(&object)};
   Twice* const expected[] = {static_cast<FirstTwice*>(&object), static_cast<SecondTwice*>(&object)};
   ASSERT_NE(expected[0], expected[1]);
   for (int round = 0; round < 4; ++round) {
      for (int i = 0; i < 2; ++i) {
         EXPECT_EQ(Kelvo::CachedDynamicCast<Twice>(bases[i]), expected[i]) << "base " << i << " round " << round;
         EXPECT_EQ(Kelvo::CachedDynamicCast<TwoTwices>(bases[i]), &object) << "base " << i << " round " << round;
      }
   }
}

// More classes than a thread remembers: forgotten pairs are cast again.
TEST(CachedDynamicCast, HoldsWhenClassesOutnumberTheRememberedPairs) {
   CastManyClasses(std::make_integer_sequence<int, 40>());
   CastEveryClass();
}

TEST(CachedDynamicCast, EachThreadRemembersItsOwnPairs) {
   std::vector<std::thread> threads;
   for (int i = 0; i < 4; ++i) {
      threads.emplace_back([] {
         for (int round = 0; round < 20; ++round) {
            CastEveryClass();
            CastManyClasses(std::make_integer_sequence<int, 12>());
         }
      });
   }
   for (auto& t : threads) t.join();
}
