// Storage profiles as capability maps, capability instances and policy
// statuses, and the two feature switches.
#include "PolicyTestObjects.h"
#include "CapabilityValues.h"
#include "FeatureSwitches.h"
#include "JolmerTestSupport.h"
#include "Kelvo/Exception.h"
#include "Ovrel/Faults.h"

namespace JolmerTest {
namespace {

using CapabilityValues = ProviderTest;
using FeatureSwitches = ProviderTest;
using ProfileToCapabilityMap = ProviderTest;

using ZeltaJolmer::CapabilityMap;

// The tests call this with a list of property id/value pairs and get one capability instance back.
// Its first constraint holds those pairs as property instances.
constexpr auto Capability = JolmerTest::CapabilityOf;

// A profile "p1" whose sub-profiles each hold one capability.
Ref<Pelun::Data::Policy::StorageProfile> Profile(
   const std::vector<Ref<Qor::Capability::CapabilityInstance>>& subProfileCapabilities, bool withGeneration) {
   // Each capability given becomes its own sub-profile, so a list of n capabilities yields n
   // sub-profiles. An empty list yields constraints with no sub-profiles.
   Ref<Qor::Profile::SubProfileCapabilityConstraints> constraints(new Qor::Profile::SubProfileCapabilityConstraints());
   for (const auto& capability : subProfileCapabilities) {
      Ref<Qor::Profile::SubProfileCapabilityConstraints::SubProfile> sub(
         new Qor::Profile::SubProfileCapabilityConstraints::SubProfile());
      // Each sub-profile holds exactly one capability. That keeps the mapping from the caller's
      // list to sub-profiles one to one.
      sub->GetCapability()->Append(capability.get());
      constraints->GetSubProfiles()->Append(sub.get());
   }
   Ref<Qor::Profile::CapabilityBasedProfile> profile(new Qor::Profile::CapabilityBasedProfile());
   profile->profileId = new Qor::Profile::ProfileId("p1");
   // When this flag is false the generation stays unset. The tests use that to check that no
   // generation entry reaches the map.
   if (withGeneration) profile->generationId = Kelvo::Optional<int64_t>(3);
   profile->constraints = constraints;
   Ref<Pelun::Data::Policy::StorageProfile> storage(new Pelun::Data::Policy::StorageProfile());
   storage->profile = profile;
   return storage;
}

// "key=value" per entry (values as their text).
std::vector<std::string> Describe(const CapabilityMap& map) {
   // The expected lists in the tests follow the map's own iteration order, since entries are
   // pushed in the order the loop visits them.
   std::vector<std::string> out;
   for (const auto& [key, value] : map) {
      // The three casts are tried in turn. A value of any other type keeps "?", so an unexpected
      // type shows up as a mismatch in the comparison instead of failing a cast.
      std::string text = "?";
      if (auto* s = dynamic_cast<Ovrel::Primitive<std::string>*>(value.get())) text = "s:" + s->GetValue();
      if (auto* i = dynamic_cast<Ovrel::Primitive<int32_t>*>(value.get())) text = "i:" + std::to_string(i->GetValue());
      if (auto* l = dynamic_cast<Ovrel::Primitive<int64_t>*>(value.get())) text = "l:" + std::to_string(l->GetValue());
      out.push_back(key + "=" + text);
   }
   return out;
}

// Two sub-profiles, the first holding one property and the second holding two, flatten into a
// single map. The profile id "p1" is added as a string and the generation 3 as a 64-bit integer,
// each under its own key.
TEST_F(ProfileToCapabilityMap, CollectsEveryPropertyOfEverySubProfile) {
   auto profile = Profile({Capability({{"hostFailuresToTolerate", new Ovrel::Primitive<int32_t>(1)}}),
                           Capability({{"replicaPreference", new Ovrel::Primitive<std::string>("RAID-5/6")},
                                       {"stripeWidth", new Ovrel::Primitive<int32_t>(2)}})},
                          true);
   CapabilityMap map;
   EXPECT_TRUE(ZeltaJolmer::ProfileToCapabilityMap(profile.get(), map));
   EXPECT_EQ(Describe(map), (std::vector<std::string>{"hostFailuresToTolerate=i:1", "replicaPreference=s:RAID-5/6",
                                                      "stripeWidth=i:2", "yendalProfileGenerationNumber=l:3",
                                                      "yendalProfileId=s:p1"}));
}

// Nulls are appended at four levels: a capability's constraint list, a constraint's property list,
// a sub-profile's capability list and the sub-profile list itself. Only the real property and the
// profile id remain. No generation entry appears because the profile is built without one.
TEST_F(ProfileToCapabilityMap, NullElementsAtEveryLevelAreSkipped) {
   Ref<Qor::Capability::CapabilityInstance> capability =
      Capability({{"stripeWidth", new Ovrel::Primitive<int32_t>(2)}});
   // The null is appended after the real constraint, so index 0 on the next line is still the
   // constraint that holds stripeWidth.
   capability->constraint->AppendAny(nullptr);
   capability->constraint->Get(0)->propertyInstance->AppendAny(nullptr);
   auto profile = Profile({capability}, false);
   // The cast is sound here because Profile always builds SubProfileCapabilityConstraints.
   auto* constraints = static_cast<Qor::Profile::SubProfileCapabilityConstraints*>(profile->profile->constraints.get());
   constraints->subProfiles->Get(0)->capability->AppendAny(nullptr);
   constraints->subProfiles->AppendAny(nullptr);
   CapabilityMap map;
   EXPECT_TRUE(ZeltaJolmer::ProfileToCapabilityMap(profile.get(), map));
   EXPECT_EQ(Describe(map), (std::vector<std::string>{"stripeWidth=i:2", "yendalProfileId=s:p1"}));
}

// Both sub-profiles carry the same property id with different values (1, then 2). The call answers
// false and the map keeps the first value.
TEST_F(ProfileToCapabilityMap, ADuplicatePropertyIdAnswersFalse) {
   auto profile = Profile({Capability({{"hostFailuresToTolerate", new Ovrel::Primitive<int32_t>(1)}}),
                           Capability({{"hostFailuresToTolerate", new Ovrel::Primitive<int32_t>(2)}})},
                          false);
   CapabilityMap map;
   EXPECT_FALSE(ZeltaJolmer::ProfileToCapabilityMap(profile.get(), map));
   // What came before the duplicate stays; no generation without one.
   EXPECT_EQ(Describe(map), (std::vector<std::string>{"hostFailuresToTolerate=i:1", "yendalProfileId=s:p1"}));
}

// The constraints are replaced with the base CapabilityConstraints class instead of the
// sub-profile kind, which gives a type mismatch. A profile that is missing or unset gives
// InvalidArgument instead.
TEST_F(ProfileToCapabilityMap, RefusesOtherConstraintsAndAMissingProfile) {
   auto profile = Profile({}, false);
   profile->profile->constraints = new Qor::Profile::CapabilityConstraints();
   CapabilityMap map;
   EXPECT_THROW(ZeltaJolmer::ProfileToCapabilityMap(profile.get(), map), Kelvo::TypeMismatchException);
   // A default-built StorageProfile leaves its profile member unset.
   Ref<Pelun::Data::Policy::StorageProfile> empty(new Pelun::Data::Policy::StorageProfile());
   EXPECT_THROW(ZeltaJolmer::ProfileToCapabilityMap(empty.get(), map), Ovrel::Fault::InvalidArgument::Exception);
   EXPECT_THROW(ZeltaJolmer::ProfileToCapabilityMap(nullptr, map), Ovrel::Fault::InvalidArgument::Exception);
}

// BuildPolicyStatus takes the property id, then the expected text, then the current text. Each
// side becomes a capability in namespace ZELTA whose id equals the property id, with one
// constraint holding one string property.
TEST_F(CapabilityValues, PolicyStatusHoldsTwoZeltaCapabilities) {
   Ref<Pelun::Data::Policy::Compliance::PolicyStatus> status =
      ZeltaJolmer::BuildPolicyStatus("hostFailuresToTolerate", "1", "0");
   // Each side is paired with the text it must carry: expected gets "1" and current gets "0",
   // following the argument order.
   const std::pair<Qor::Capability::CapabilityInstance*, const char*> sides[] = {{status->expectedValue.get(), "1"},
                                                                              {status->currentValue.get(), "0"}};
   for (const auto& [capability, value] : sides) {
      ASSERT_TRUE(capability);
      EXPECT_EQ(capability->id->namespace_, "ZELTA");
      EXPECT_EQ(capability->id->id, "hostFailuresToTolerate");
      ASSERT_EQ(capability->constraint->GetCollectionLength(), 1u);
      auto* properties = capability->constraint->Get(0)->propertyInstance.get();
      ASSERT_EQ(properties->GetCollectionLength(), 1u);
      EXPECT_EQ(properties->Get(0)->id, "hostFailuresToTolerate");
      auto* text = dynamic_cast<Ovrel::Primitive<std::string>*>(properties->Get(0)->value.get());
      ASSERT_TRUE(text);
      EXPECT_EQ(text->GetValue(), value);
   }
}

// Both switches are read from the environment's switch file, so the expected answers depend on
// that file's content, not on anything set in this test.
TEST_F(FeatureSwitches, ReadTheirEntriesOfTheFeatureList) {
   // The environment's switch file enables compression only.
   EXPECT_TRUE(ZeltaJolmer::IsCompressionFeatureEnabled());
   EXPECT_FALSE(ZeltaJolmer::IsLowerFailureDomainScopeFeatureEnabled());
}

}  // namespace
}  // namespace JolmerTest
