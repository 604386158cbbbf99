// The policy manager's capability schemas: their content under each set of
// feature switches, the label texts from a label file in a fresh temporary
// catalog directory, and calls made at once.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CapabilitySchema.h"
#include "FeatureState.h"
#include "JolmerTestSupport.h"
#include "MessageCatalogManager.h"
#include "Ovrel/Array.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/Descriptors.h"
#include "Ovrel/DynamicData.h"
#include "Ovrel/Primitive.h"
#include "Ovrel/Soap/EnvelopeReader.h"
#include "Ovrel/Soap/Serialization.h"
#include "Ovrel/Soap/Wire.h"
#include "Ovrel/VersionMap.h"
#include "PolicyManager.h"
#include "ZeltaTest/TempDir.h"

namespace ZeltaJolmer {
namespace {

using Kelvo::Ref;
using Qor::Capability::Provider::CapabilityObjectSchema;
using Schemas = Ref<Ovrel::DataArray<CapabilityObjectSchema>>;
namespace fs = std::filesystem;

// Every property summary description's key starts with this prefix. LabelId strips it to get a
// label id, and the label file's keys add ".label" or ".summary" after the id.
constexpr const char* kPrefix = "zelta.capabilitymetadata.propertymetadata.summary.";

// Indices into FeatureList of the three switches that SwitchOverride takes over; the golden tags
// 'A', 'B' and 'C' follow the same order.
constexpr int kCompressionEntry = 365;
constexpr int kLowerFailureDomainScopeEntry = 380;
constexpr int kZeltaDirectProvisionEntry = 249;

// Points the three switches' feature-list entries at the test's own bytes
// for the test's lifetime.
class SwitchOverride {
public:
   // The feature list is initialised before the entries are saved, so the destructor puts back
   // initialised pointers. All three switches then start off, which is the state every test sees
   // unless it calls Set.
   SwitchOverride() {
      FeatureState_Init();
      for (size_t i = 0; i < 3; ++i) _saved[i] = FeatureList[kEntries[i]];
      Set(false, false, false);
   }
   // The entries point into this object's _bytes, so they must be put back before those bytes go
   // away.
   ~SwitchOverride() {
      for (size_t i = 0; i < 3; ++i) FeatureList[kEntries[i]] = _saved[i];
   }
   // The pointers are stored again on every call, and the bytes are rewritten, so a later Set
   // fully replaces an earlier one.
   void Set(bool compression, bool lowerFailureDomainScope, bool zeltaDirectProvision) {
      const bool on[3] = {compression, lowerFailureDomainScope, zeltaDirectProvision};
      for (size_t i = 0; i < 3; ++i) {
         _bytes[i] = on[i] ? 1 : 0;
         FeatureList[kEntries[i]] = &_bytes[i];
      }
   }

private:
   // The order here matches Set's parameters and the slots of _saved and _bytes.
   static constexpr int kEntries[3] = {kCompressionEntry, kLowerFailureDomainScopeEntry, kZeltaDirectProvisionEntry};
   const unsigned char* _saved[3] = {};
   unsigned char _bytes[3] = {};
};

// The label id a description stands for (its key without the prefix).
std::string LabelId(const Qor::ExtendedElementDescription* description) {
   // A missing description becomes a marker text, so an outline shows the gap instead of
   // dereferencing null.
   if (!description) return "<no description>";
   // Every description read through here must use its key as its message catalog prefix too.
   EXPECT_EQ(description->key, description->messageCatalogKeyPrefix);
   const std::string& key = description->key;
   // rfind at position 0 is a starts-with test. For example, kPrefix + "locality.Preferred" gives
   // "locality.Preferred", and a key without the prefix comes back as "<key ...>", which never
   // matches a golden line.
   return key.rfind(kPrefix, 0) == 0 ? key.substr(std::string(kPrefix).size()) : "<key " + key + ">";
}

// A default or allowed value as text: 5, false, "text", "text"<label id>,
// 1..12 (a range), {a, b} (a discrete set), none.
std::string Render(const Ovrel::Any* value) {
   if (!value) return "none";
   // Each cast tries one value type in turn; a type matching none of them renders as "<other
   // value>".
   if (auto* i = dynamic_cast<const Ovrel::Primitive<int32_t>*>(value)) return std::to_string(i->GetValue());
   if (auto* b = dynamic_cast<const Ovrel::Primitive<bool>*>(value)) {
      // The runtime's two shared boolean objects.
      if (b != Ovrel::Primitive<bool>::Get(b->GetValue())) return "<unshared bool>";
      return b->GetValue() ? "true" : "false";
   }
   if (auto* t = dynamic_cast<const Ovrel::Primitive<std::string>*>(value)) return "\"" + t->GetValue() + "\"";
   if (auto* d = dynamic_cast<const Qor::Capability::Types::DescriptiveValue*>(value))
      return Render(d->value.get()) + "<" + LabelId(d->description.get()) + ">";
   if (auto* r = dynamic_cast<const Qor::Capability::Types::Range*>(value))
      return Render(r->min.get()) + ".." + Render(r->max.get());
   if (auto* s = dynamic_cast<const Qor::Capability::Types::DiscreteSet*>(value)) {
      std::string out = "{";
      // A set without a values array renders as "{}"; the separator is added before every element
      // but the first.
      for (size_t i = 0; s->values && i < s->values->GetCollectionLength(); ++i)
         out += (i ? ", " : "") + Render(s->values->Get(i));
      return out + "}";
   }
   return "<other value>";
}

// One line per property: "<namespace> <category>/<capability>.<property>
// <type> default <d> allowed <a>", followed by " summary <id>" when the
// property's summary describes another id than its own. Checks the fixed
// fields of capabilities and properties on the way.
std::vector<std::string> Outline(CapabilityObjectSchema* schema) {
   std::vector<std::string> lines;
   const std::string ns = schema->namespaceInfo->namespace_;
   auto* categories = schema->capabilityMetadataPerCategory.get();
   // Null category and capability arrays are treated as empty, so a missing level shortens the
   // outline rather than crashing the walk.
   for (size_t c = 0; categories && c < categories->GetCollectionLength(); ++c) {
      auto* category = categories->Get(c);
      for (size_t k = 0; category->capabilityMetadata && k < category->capabilityMetadata->GetCollectionLength(); ++k) {
         Qor::Capability::CapabilityMetadata* capability = category->capabilityMetadata->Get(k);
         EXPECT_EQ(capability->id->namespace_, ns);
         // A capability's summary must describe its own id; only property summaries may point
         // elsewhere.
         EXPECT_EQ(LabelId(capability->summary.get()), capability->id->id);
         EXPECT_EQ(capability->mandatory, Kelvo::Optional<bool>(false));
         EXPECT_EQ(capability->hint, Kelvo::Optional<bool>(true));
         EXPECT_EQ(capability->allowMultipleConstraints, Kelvo::Optional<bool>(false));
         EXPECT_FALSE(capability->keyId.IsSet());
         auto* properties = capability->propertyMetadata.get();
         // The capability id is streamed so a failure names the capability that has no properties.
         EXPECT_TRUE(properties && properties->GetCollectionLength() > 0) << capability->id->id;
         for (size_t p = 0; properties && p < properties->GetCollectionLength(); ++p) {
            Qor::Capability::PropertyMetadata* property = properties->Get(p);
            EXPECT_FALSE(property->mandatory);
            // The requirements hint must be set and equal to the property's type name, e.g.
            // "XSD_INT".
            EXPECT_EQ(property->requirementsTypeHint, Kelvo::Optional<std::string>(property->type->typeName));
            std::string line = ns + " " + category->subCategory + "/" + capability->id->id + "." + property->id + " " +
                               property->type->typeName + " default " + Render(property->defaultValue.get()) +
                               " allowed " + Render(property->allowedValue.get());
            const std::string summary = LabelId(property->summary.get());
            // This is how the ZELTADirectType property, whose summary describes "placementMeta",
            // gets " summary placementMeta" at the end of its line.
            if (summary != property->id) line += " summary " + summary;
            lines.push_back(line);
         }
      }
   }
   return lines;
}

// "<category>:<capability count>" per category.
std::vector<std::string> CategoryCounts(CapabilityObjectSchema* schema) {
   // In the default state, for example, the ZELTA schema gives "Performance:2", "Availability:6"
   // and so on; each category's capability array is assumed to be present.
   std::vector<std::string> out;
   auto* categories = schema->capabilityMetadataPerCategory.get();
   for (size_t c = 0; categories && c < categories->GetCollectionLength(); ++c)
      out.push_back(categories->Get(c)->subCategory + ":" +
                    std::to_string(categories->Get(c)->capabilityMetadata->GetCollectionLength()));
   return out;
}

// Every runtime object reachable from value (arrays and data objects
// followed member by member through their type records), value included.
void CollectObjects(const Ovrel::Any* value, std::vector<const Ovrel::Any*>& out) {
   // The walk is depth-first and records each object before its children. It keeps no visited set,
   // so an object reached along two paths is recorded twice.
   if (!value) return;
   out.push_back(value);
   // Arrays are followed element by element and have no members of their own to walk.
   if (auto* array = dynamic_cast<const Ovrel::DataArrayBase*>(value)) {
      for (const Ref<Ovrel::Any>& element : array->GetElements()) CollectObjects(element.get(), out);
      return;
   }
   // The const is dropped because getPropertyAddress takes a non-const object; the walk only reads
   // through it.
   auto* data = const_cast<Ovrel::DynamicData*>(dynamic_cast<const Ovrel::DynamicData*>(value));
   if (!data) return;
   // The walk follows every level of the type's lineage, so members that base types declare are
   // included too.
   for (const Ovrel::DataObjectType* level : data->_GetDataType()->GetLineage()) {
      const Ovrel::DataTypeInfo* info = level->GetInfo();
      // A level without an address accessor contributes nothing.
      if (!info->getPropertyAddress) continue;
      // Only members held by reference are runtime objects; by-value members such as strings are
      // not followed.
      for (int i = 0; i < level->GetOwnPropertyCount(); ++i)
         if (Ovrel::IsHeldByReference(level->GetOwnProperty(i)))
            CollectObjects(static_cast<Ovrel::Any*>(info->getPropertyAddress(data, i)), out);
   }
}

// "key|label|summary" of every label description of the answer, in order.
std::vector<std::string> LabelTexts(const Schemas& schemas) {
   // The order follows CollectObjects, so two answers built the same way give equal lists, and a
   // description reached twice appears twice.
   std::vector<const Ovrel::Any*> objects;
   CollectObjects(schemas.get(), objects);
   std::vector<std::string> texts;
   for (const Ovrel::Any* object : objects)
      if (auto* d = dynamic_cast<const Qor::ExtendedElementDescription*>(object))
         texts.push_back(d->key + "|" + d->label + "|" + d->summary);
   return texts;
}

// The line of a property's outline that names capability.property.
std::string LineOf(const std::vector<std::string>& outline, const std::string& name) {
   // The name must sit between "/" and a space, i.e. right after the category and right before the
   // type. For example, "dataService.dataAtRestEncryption" cannot match the
   // datastoreSpaceEfficiency line.
   for (const std::string& line : outline)
      if (line.find("/" + name + " ") != std::string::npos) return line;
   return "<no line for " + name + ">";
}

// The whole content with every switch on; the tag names the switch a line needs.
struct GoldenLine {
   // A line tagged with a letter exists only while that switch is on.
   char needs;  // 'A' compression, 'B' lower failure-domain scope, 'C' direct provision, ' ' none
   const char* text;
};
// The lines follow the answer's order: the ZELTA schema, then ZELTADirect, with categories and
// capabilities in their built order. Each switch setting filters this list down to its expected
// outline.
const GoldenLine kGolden[] = {
   {' ', "ZELTA Performance/stripeWidth.stripeWidth XSD_INT default 1 allowed 1..12"},
   {' ', "ZELTA Performance/cacheReservation.cacheReservation XSD_INT default 0 allowed 0..1000000"},
   {'B', "ZELTA Availability/lowerFailureDomainScope.lowerFailureDomainScope XSD_STRING default \"Host\" allowed "
         "{\"Host\"<lowerFailureDomainScope.Host>, \"Disk\"<lowerFailureDomainScope.Disk>}"},
   {' ', "ZELTA Availability/hostFailuresToTolerate.hostFailuresToTolerate XSD_INT default 1 allowed 0..3"},
   {' ', "ZELTA Availability/subFailuresToTolerate.subFailuresToTolerate XSD_INT default 0 allowed 0..3"},
   {' ', "ZELTA Availability/replicaPreference.replicaPreference XSD_STRING default \"RAID-1 (Mirroring) - "
         "Performance\" allowed {\"RAID-1 (Mirroring) - Performance\"<replicaPreference.Performance>, "
         "\"RAID-5/6 (Erasure Coding) - Capacity\"<replicaPreference.Capacity>}"},
   {' ', "ZELTA Availability/locality.locality XSD_STRING default \"None\" allowed {\"None\"<locality.None>, "
         "\"Preferred Fault Domain\"<locality.Preferred>, \"Secondary Fault Domain\"<locality.NonPreferred>, "
         "\"HostLocal\"<locality.LocalHost>}"},
   {' ', "ZELTA Availability/iopsLimit.iopsLimit XSD_INT default 0 allowed 0..2147483647"},
   {' ', "ZELTA Availability/checksumDisabled.checksumDisabled XSD_BOOLEAN default false allowed {false, true}"},
   {' ', "ZELTA Placement/forceProvisioning.forceProvisioning XSD_BOOLEAN default false allowed {false, true}"},
   {' ', "ZELTA Placement/storageType.storageType XSD_STRING default \"Any\" allowed {\"Any\", \"Allflash\", "
         "\"Hybrid\"}"},
   {' ', "ZELTA Space/proportionalCapacity.proportionalCapacity XSD_INT default 0 allowed 0..100"},
   {' ', "ZELTA Data Service/dataService.datastoreSpaceEfficiency XSD_STRING default none allowed "
         "{\"DedupAndCompression\"<dataService.dedupCompression>, \"CompressionOnly\"<dataService.compression>, "
         "\"NoSpaceEfficiency\"<dataService.noSpaceEfficiency>}"},
   {' ', "ZELTA Data Service/dataService.dataAtRestEncryption XSD_BOOLEAN default none allowed {false, true}"},
   {'A', "ZELTA Object Compression/compressionDisabled.compressionDisabled XSD_BOOLEAN default false allowed "
         "{false, true}"},
   {' ', "ZELTADirect Placement/ZELTADirectType.ZELTADirectType XSD_STRING default \"ZELTADirect\" allowed "
         "{\"ZELTADirect\"<ZELTADirectType>} summary placementMeta"},
   {'C', "ZELTADirect Provision/ZELTADirectProvision.ZELTADirectProvisionMeta XSD_STRING default \"Thick Provision "
         "Eager Zeroed\" allowed {\"Thick Provision Eager Zeroed\"<ZELTADirectProvisionMeta.tez>, \"Thick Provision "
         "Lazy Zeroed\"<ZELTADirectProvisionMeta.tlz>}"},
};

// Each test gets its own temporary catalog directory and a new PolicyManager, so label look-ups
// start without state left by an earlier test.
class CapabilitySchemaTest : public JolmerTest::ProviderTest {
protected:
   void SetUp() override {
      ProviderTest::SetUp();
      // The directory is made under the test framework's temporary directory.
      _root = ZeltaTest::MakeTempDir("jolmer-labels", ::testing::TempDir());
      // The catalog directory is set before the manager is built, so every look-up the manager
      // makes uses the test's directory.
      MessageCatalogManager::SetCatalogDirectoryForTest(_root);
      _manager = new PolicyManager();
   }
   void TearDown() override {
      // The override is cleared before the directory is removed.
      MessageCatalogManager::SetCatalogDirectoryForTest("");
      fs::remove_all(_root);
   }
   void WriteLabelFile(const std::string& text) {
      // The label file lives at "<root>/en/policy.qmsg", so the "en" directory is made first. The
      // stream is a temporary that closes at the end of the statement, so the text is on disk
      // before the next query.
      fs::create_directories(_root + "/en");
      std::ofstream(_root + "/en/policy.qmsg") << text;
   }
   // A null schemaId is the plain query that most tests use; the answer comes back through the
   // out-parameter.
   Schemas Query(Ovrel::Array<std::string>* schemaId = nullptr) {
      Schemas schemas;
      _manager->QueryCapabilityMetadata(schemaId, schemas);
      return schemas;
   }
   // Both schemas' outlines, one after the other.
   std::vector<std::string> FullOutline() {
      // The lines come from schema 0 and then schema 1, the same order as kGolden.
      Schemas schemas = Query();
      std::vector<std::string> lines;
      for (size_t i = 0; i < schemas->GetCollectionLength(); ++i)
         for (const std::string& line : Outline(schemas->Get(i))) lines.push_back(line);
      return lines;
   }

   // As a member, the override is built before SetUp and destroyed after TearDown, so the switches
   // stay under the test's control for its whole run.
   SwitchOverride _switches;
   std::string _root;
   Ref<PolicyManager> _manager;
};

const std::string kHostFailuresKey = "zelta.capabilitymetadata.propertymetadata.summary.hostFailuresToTolerate";

// The comment line has no '=' and is skipped. The hostFailuresToTolerate summary line shows
// trimming and a later '=': its value is read as "Defines the number of host failures = a count".
// placementMeta gets a label but no summary.
const std::string kLabelFile =
   "# labels of the capability schemas\n"
   "zelta.capabilitymetadata.propertymetadata.summary.hostFailuresToTolerate.label = Failures to tolerate\n"
   "zelta.capabilitymetadata.propertymetadata.summary.hostFailuresToTolerate.summary =  Defines the number of host "
   "failures = a count \n"
   "zelta.capabilitymetadata.propertymetadata.summary.placementMeta.label=Placement\n"
   "zelta.capabilitymetadata.propertymetadata.summary.ZELTADirectType.label=Direct storage type\n"
   "zelta.capabilitymetadata.propertymetadata.summary.locality.Preferred.summary=The preferred fault domain\n";

TEST_F(CapabilitySchemaTest, ContentUnderEachSetOfSwitches) {
   struct Case {
      bool a, b, c;
      std::vector<std::string> zelta, direct;
   };
   // With every switch off, the counts are these. Turning switch B on makes Availability 7, switch
   // A appends "Object Compression:1", and switch C adds "Provision:1" to the direct schema.
   const std::vector<std::string> base = {"Performance:2", "Availability:6", "Placement:2", "Space:1",
                                          "Data Service:1"};
   std::vector<std::string> withCompression = base;
   withCompression.push_back("Object Compression:1");
   std::vector<std::string> withScope = base;
   withScope[1] = "Availability:7";
   std::vector<std::string> withAll = withCompression;
   withAll[1] = "Availability:7";
   const std::vector<Case> cases = {
      {false, false, false, base, {"Placement:1"}},
      {true, false, false, withCompression, {"Placement:1"}},
      {false, true, false, withScope, {"Placement:1"}},
      {false, false, true, base, {"Placement:1", "Provision:1"}},
      {true, true, true, withAll, {"Placement:1", "Provision:1"}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "switches A=" << c.a << " B=" << c.b << " C=" << c.c);
      // Set only changes the bytes the feature list points at; each Query afterwards builds its
      // answer under the new switches.
      _switches.Set(c.a, c.b, c.c);
      Schemas schemas = Query();
      ASSERT_EQ(schemas->GetCollectionLength(), 2u);
      EXPECT_EQ(CategoryCounts(schemas->Get(0)), c.zelta);
      EXPECT_EQ(CategoryCounts(schemas->Get(1)), c.direct);

      std::vector<std::string> expected;
      // For example, with only switch A on, the expected outline is every untagged line plus the
      // compressionDisabled line, in kGolden order.
      for (const GoldenLine& line : kGolden)
         if (line.needs == ' ' || (line.needs == 'A' && c.a) || (line.needs == 'B' && c.b) ||
             (line.needs == 'C' && c.c))
            expected.push_back(line.text);
      EXPECT_EQ(FullOutline(), expected);
   }
}

TEST_F(CapabilitySchemaTest, RangesTextsAndDescribedValues) {
   const std::vector<std::string> outline = FullOutline();
   // The largest 32-bit signed value, boxed as an int.
   EXPECT_NE(LineOf(outline, "iopsLimit.iopsLimit").find("allowed 0..2147483647"), std::string::npos);
   // storageType allows plain boxed texts; the other text capabilities describe their values.
   EXPECT_NE(LineOf(outline, "storageType.storageType").find("{\"Any\", \"Allflash\", \"Hybrid\"}"),
             std::string::npos);
   // The sequence "\"<" appears only where a quoted text is followed by a label id, which is how
   // Render prints a described value.
   for (const char* described : {"replicaPreference.replicaPreference", "locality.locality",
                                 "dataService.datastoreSpaceEfficiency", "ZELTADirectType.ZELTADirectType"})
      EXPECT_NE(LineOf(outline, described).find("\"<"), std::string::npos) << described;
}

TEST_F(CapabilitySchemaTest, SchemaHeadsAndSharedDescriptions) {
   // Only ZELTADirect is requested, yet the answer is still expected to hold both schemas, in
   // ZELTA then ZELTADirect order.
   Ref<Ovrel::Array<std::string>> onlyDirect(new Ovrel::Array<std::string>());
   onlyDirect->Append("ZELTADirect");
   Schemas schemas = Query(onlyDirect.get());
   ASSERT_EQ(schemas->GetCollectionLength(), 2u);
   // The expected namespace and version of each schema, by position in the answer.
   const std::pair<const char*, const char*> heads[] = {{"ZELTA", "6.6"}, {"ZELTADirect", "1.0"}};
   for (size_t i = 0; i < 2; ++i) {
      CapabilityObjectSchema* schema = schemas->Get(i);
      EXPECT_EQ(schema->namespaceInfo->namespace_, heads[i].first);
      EXPECT_EQ(schema->namespaceInfo->version, heads[i].second);
      EXPECT_FALSE(schema->namespaceInfo->info);
      EXPECT_FALSE(schema->namespaceInfo->owner.IsSet());
      // One vendor description and one line of service serve both schemas of an answer.
      EXPECT_EQ(schema->vendorInfo, schemas->Get(0)->vendorInfo);
      EXPECT_EQ(schema->lineOfService, schemas->Get(0)->lineOfService);
   }
   auto* vendor = schemas->Get(0)->vendorInfo.get();
   EXPECT_EQ(vendor->vendorUuid, "com.halvex.storage.zelta");
   EXPECT_EQ(vendor->info->label, "ZELTA capabilities");
   EXPECT_EQ(vendor->info->summary, "Capabilities published by ZELTA");
   EXPECT_EQ(vendor->info->key, "zelta.capabilityobjectschema.vendorInfo.info.zelta");
   EXPECT_EQ(vendor->info->messageCatalogKeyPrefix, "zelta.capabilityobjectschema.vendorInfo.info.zelta");
   // If the line of service has another type, the cast yields null and the assertion stops the
   // test before it is dereferenced.
   auto* line = dynamic_cast<Qor::Capability::Provider::PersistenceBasedDataServiceInfo*>(
      schemas->Get(0)->lineOfService.get());
   ASSERT_TRUE(line);
   EXPECT_EQ(line->lineOfService, "PERSISTENCE");
   EXPECT_EQ(line->name->label, "ZELTA PELUN Provider");
   EXPECT_EQ(line->name->summary, "PELUN Provider published by ZELTA");
   EXPECT_EQ(line->name->key, "zelta.capabilityobjectschema.servicetype.name.zelta");
   EXPECT_EQ(line->name->messageCatalogKeyPrefix, "zelta.capabilityobjectschema.servicetype.name.zelta");
   EXPECT_FALSE(line->description);
   EXPECT_FALSE(line->compatiblePersistenceSchemaNamespace);
}

TEST_F(CapabilitySchemaTest, LabelsComeFromTheLabelFile) {
   WriteLabelFile(kLabelFile);
   Schemas schemas = Query();
   // Index 1 is Availability. With every switch off, lowerFailureDomainScope is absent, so
   // hostFailuresToTolerate is at 0 and locality is at 3.
   auto* availability = schemas->Get(0)->capabilityMetadataPerCategory->Get(1);
   ASSERT_EQ(availability->subCategory, "Availability");
   Qor::Capability::CapabilityMetadata* hostFailures = availability->capabilityMetadata->Get(0);
   ASSERT_EQ(hostFailures->id->id, "hostFailuresToTolerate");
   // The capability and its one property carry descriptions with the same key, so both get the
   // same texts from the file.
   for (Qor::ExtendedElementDescription* d :
        {hostFailures->summary.get(), hostFailures->propertyMetadata->Get(0)->summary.get()}) {
      EXPECT_EQ(d->key, kHostFailuresKey);
      EXPECT_EQ(d->messageCatalogKeyPrefix, kHostFailuresKey);
      EXPECT_EQ(d->label, "Failures to tolerate");
      EXPECT_EQ(d->summary, "Defines the number of host failures = a count");
   }
   // The direct type's property is summed up by "placementMeta", its capability by its own id.
   Qor::Capability::CapabilityMetadata* directType =
      schemas->Get(1)->capabilityMetadataPerCategory->Get(0)->capabilityMetadata->Get(0);
   EXPECT_EQ(directType->summary->label, "Direct storage type");
   EXPECT_EQ(directType->propertyMetadata->Get(0)->summary->label, "Placement");
   // The file gives placementMeta only a label, so its summary stays empty.
   EXPECT_EQ(directType->propertyMetadata->Get(0)->summary->summary, "");
   // A described value's texts; a key the file lacks gives an empty text.
   auto* locality = availability->capabilityMetadata->Get(3);
   ASSERT_EQ(locality->id->id, "locality");
   auto* allowed = dynamic_cast<Qor::Capability::Types::DiscreteSet*>(
      locality->propertyMetadata->Get(0)->allowedValue.get());
   ASSERT_TRUE(allowed);
   // Index 1 of the allowed set is "Preferred Fault Domain", whose key is kPrefix +
   // "locality.Preferred".
   auto* preferred = dynamic_cast<Qor::Capability::Types::DescriptiveValue*>(allowed->values->Get(1));
   ASSERT_TRUE(preferred);
   EXPECT_EQ(preferred->description->summary, "The preferred fault domain");
   EXPECT_EQ(preferred->description->label, "");
}

TEST_F(CapabilitySchemaTest, MissingLabelFileGivesEmptyTextsUntilItAppears) {
   Schemas before = Query();
   const std::vector<std::string> emptyTexts = LabelTexts(before);
   ASSERT_FALSE(emptyTexts.empty());
   for (const std::string& text : emptyTexts) {
      // Only descriptions under kPrefix are checked. Other descriptions, such as the vendor's and
      // the service name's, carry their texts regardless of the file.
      if (text.rfind(kPrefix, 0) == 0) {
         // The text from the first '|' onward is "||" exactly when both the label and the summary
         // are empty.
         EXPECT_EQ(text.substr(text.find('|')), "||") << text;
      }
   }

   // The look-ups above left the map empty, so the next call reads the file.
   WriteLabelFile(kLabelFile);
   const std::vector<std::string> read = LabelTexts(Query());
   const std::string hostFailures =
      kHostFailuresKey + "|Failures to tolerate|Defines the number of host failures = a count";
   EXPECT_NE(std::find(read.begin(), read.end(), hostFailures), read.end());

   // Once filled, the map is kept: a changed file is not read again.
   WriteLabelFile(kPrefix + std::string("hostFailuresToTolerate.label = Changed\n"));
   // The answer still holds the first file's texts, so the new label "Changed" is ignored.
   EXPECT_EQ(LabelTexts(Query()), read);
}

TEST_F(CapabilitySchemaTest, AnswersShareNoObjects) {
   // All switches are on, so the walk also covers the switch-dependent capabilities.
   WriteLabelFile(kLabelFile);
   _switches.Set(true, true, true);
   std::vector<const Ovrel::Any*> first, second;
   Schemas one = Query();
   Schemas two = Query();
   CollectObjects(one.get(), first);
   CollectObjects(two.get(), second);
   // The size check makes sure the walk really went deep into the answer, so an empty comparison
   // cannot pass.
   ASSERT_GT(first.size(), 100u);
   EXPECT_EQ(first.size(), second.size());
   std::set<const Ovrel::Any*> firstSet;
   // Bools are left out because Render expects them to be the runtime's shared objects, which both
   // answers may hold.
   for (const Ovrel::Any* object : first)
      if (!dynamic_cast<const Ovrel::Primitive<bool>*>(object)) firstSet.insert(object);
   for (const Ovrel::Any* object : second) {
      if (!dynamic_cast<const Ovrel::Primitive<bool>*>(object)) {
         EXPECT_EQ(firstSet.count(object), 0u) << object->ToString();
      }
   }
}

// The answer as a SOAP result envelope of the storage-awareness version.
std::string ResultEnvelope(Ovrel::Version* version, Ovrel::Any* value) {
   using namespace Ovrel::Soap;
   // The envelope is built by hand around the serialised return value, under the element name
   // "returnval".
   Ref<StringWriter> writer(new StringWriter());
   writer->GetText().append("<soapenv:Envelope xmlns:soapenv=\"").append(kEnvelopeNamespace);
   writer->GetText().append("\" xmlns:xsd=\"").append(kXsdNamespace).append("\" xmlns:xsi=\"").append(kXsiNamespace);
   writer->GetText().append("\"><soapenv:Body><QueryCapabilityMetadataResponse xmlns=\"urn:");
   // The response element's namespace is "urn:" followed by the namespace of the version being
   // tested.
   writer->GetText().append(version->GetNamespace()).append("\">");
   gSerializeSoapResponseFn(writer.get(), version, nullptr, "returnval", false, MakeValueBody(value));
   writer->GetText().append("</QueryCapabilityMetadataResponse></soapenv:Body></soapenv:Envelope>");
   return writer->GetText();
}

TEST_F(CapabilitySchemaTest, AnswerCrossesTheWireAndReadsBackEqual) {
   WriteLabelFile(kLabelFile);
   _switches.Set(true, true, true);
   Schemas schemas = Query();
   // Each enabled "pelun" version is tried, so the answer must survive every version's encoding.
   const std::vector<Ovrel::Version*> versions = Ovrel::VersionMap::Get().GetAllEnabledVersions("pelun", false);
   ASSERT_FALSE(versions.empty());
   for (Ovrel::Version* version : versions) {
      const std::string body = ResultEnvelope(version, schemas.get());
      Ref<Ovrel::Any> back = Ovrel::Soap::DecodeResponse(body, nullptr);
      ASSERT_TRUE(back) << version->GetName();
      // The whole envelope is printed on failure, to show what did not read back equal.
      EXPECT_TRUE(schemas->_IsEqual(back.get(), false)) << version->GetName() << "\n" << body;
      // Checks that the largest iopsLimit bound is written as an xsd:int, as plain decimal text.
      EXPECT_NE(body.find("<max xsi:type=\"xsd:int\">2147483647</max>"), std::string::npos) << version->GetName();
   }
}

TEST_F(CapabilitySchemaTest, ConcurrentFirstCallsSeeTheSameLabels) {
   // Many entries ahead of the ones the schemas use, so that filling the
   // map takes a while.
   std::string text;
   // The 20000 filler lines come ahead of the real labels, so filling the map takes long enough
   // for the threads' calls to overlap.
   for (int i = 0; i < 20000; ++i) text += "filler." + std::to_string(i) + " = text\n";
   WriteLabelFile(text + kLabelFile);
   constexpr int kRounds = 10;
   constexpr int kThreads = 8;
   for (int round = 0; round < kRounds; ++round) {
      // Each round uses a new manager, so the eight threads race on first calls against a manager
      // that has not yet read the file.
      Ref<PolicyManager> manager(new PolicyManager());
      std::atomic<int> ready{0};
      std::vector<std::vector<std::string>> texts(kThreads);
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t)
         threads.emplace_back([&, t] {
            // Each thread checks in and then spins until all eight have arrived, so the queries
            // start as close together as possible.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            Schemas schemas;
            manager->QueryCapabilityMetadata(nullptr, schemas);
            // Each thread writes only its own slot, and the slots are read only after join.
            texts[t] = LabelTexts(schemas);
         });
      for (std::thread& thread : threads) thread.join();
      ASSERT_FALSE(texts[0].empty());
      EXPECT_NE(std::find(texts[0].begin(), texts[0].end(), kHostFailuresKey + "|Failures to tolerate|Defines the "
                                                                               "number of host failures = a count"),
                texts[0].end());
      // Every thread must see the same texts as thread 0, including the file's labels; a thread
      // that read a partly filled map would differ.
      for (int t = 1; t < kThreads; ++t) EXPECT_EQ(texts[t], texts[0]) << "round " << round << " thread " << t;
   }
}

}  // namespace
}  // namespace ZeltaJolmer
