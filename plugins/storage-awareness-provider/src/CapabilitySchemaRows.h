// The content of the two capability schemas as data: one row per property,
// in answer order. Consecutive rows of one category form that category;
// consecutive rows of one capability form its property list. A row that
// names no property is its capability's only property, under the
// capability's own id.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ZeltaJolmer {

enum class ValueKind : uint8_t { Int, Bool, Text };

// The platform switches that add rows; None: always present.
enum class FeatureSwitch : uint8_t { None, Compression, LowerFailureDomainScope, ZeltaDirectProvision };

// An allowed text value; with a label id it is a described value, without
// one a plain boxed text.
struct AllowedText {
   const char* value = nullptr;
   const char* labelId = nullptr;
};

constexpr size_t kMaxAllowedTexts = 4;

struct SchemaRow {
   const char* category = nullptr;
   const char* capability = nullptr;
   const char* property = nullptr;
   ValueKind kind = ValueKind::Int;
   bool hasDefault = false;
   int32_t intDefault = 0;  // Int and Bool (0 or 1)
   const char* textDefault = nullptr;
   int32_t min = 0;
   int32_t max = 0;
   AllowedText texts[kMaxAllowedTexts] = {};
   FeatureSwitch condition = FeatureSwitch::None;
   const char* summaryId = nullptr;  // whose label description is the summary; nullptr: the property's own

   constexpr SchemaRow Property(const char* name) const {
      SchemaRow row = *this;
      row.property = name;
      return row;
   }
   constexpr SchemaRow WithoutDefault() const {
      SchemaRow row = *this;
      row.hasDefault = false;
      return row;
   }
   constexpr SchemaRow When(FeatureSwitch feature) const {
      SchemaRow row = *this;
      row.condition = feature;
      return row;
   }
   constexpr SchemaRow SummaryOf(const char* id) const {
      SchemaRow row = *this;
      row.summaryId = id;
      return row;
   }
   constexpr size_t TextCount() const {
      size_t n = 0;
      while (n < kMaxAllowedTexts && texts[n].value) ++n;
      return n;
   }
};

// A whole number with a default and an inclusive range.
constexpr SchemaRow IntRow(const char* category, const char* capability, int32_t byDefault, int32_t min,
                           int32_t max) {
   SchemaRow row;
   row.category = category;
   row.capability = capability;
   row.kind = ValueKind::Int;
   row.hasDefault = true;
   row.intDefault = byDefault;
   row.min = min;
   row.max = max;
   return row;
}

// A boolean allowing false and true.
constexpr SchemaRow BoolRow(const char* category, const char* capability, bool byDefault) {
   SchemaRow row;
   row.category = category;
   row.capability = capability;
   row.kind = ValueKind::Bool;
   row.hasDefault = true;
   row.intDefault = byDefault ? 1 : 0;
   return row;
}

// A text from a set of values; a null default means none.
template <size_t N>
constexpr SchemaRow TextRow(const char* category, const char* capability, const char* byDefault,
                            const AllowedText (&values)[N]) {
   static_assert(N <= kMaxAllowedTexts, "too many allowed texts for a schema row");
   SchemaRow row;
   row.category = category;
   row.capability = capability;
   row.kind = ValueKind::Text;
   row.hasDefault = byDefault != nullptr;
   row.textDefault = byDefault;
   for (size_t i = 0; i < N; ++i) row.texts[i] = values[i];
   return row;
}

inline constexpr SchemaRow kZeltaSchemaRows[] = {
   IntRow("Performance", "stripeWidth", 1, 1, 12),
   IntRow("Performance", "cacheReservation", 0, 0, 1000000),
   TextRow("Availability", "lowerFailureDomainScope", "Host",
           {{"Host", "lowerFailureDomainScope.Host"}, {"Disk", "lowerFailureDomainScope.Disk"}})
      .When(FeatureSwitch::LowerFailureDomainScope),
   IntRow("Availability", "hostFailuresToTolerate", 1, 0, 3),
   IntRow("Availability", "subFailuresToTolerate", 0, 0, 3),
   TextRow("Availability", "replicaPreference", "RAID-1 (Mirroring) - Performance",
           {{"RAID-1 (Mirroring) - Performance", "replicaPreference.Performance"},
            {"RAID-5/6 (Erasure Coding) - Capacity", "replicaPreference.Capacity"}}),
   TextRow("Availability", "locality", "None",
           {{"None", "locality.None"},
            {"Preferred Fault Domain", "locality.Preferred"},
            {"Secondary Fault Domain", "locality.NonPreferred"},
            {"HostLocal", "locality.LocalHost"}}),
   IntRow("Availability", "iopsLimit", 0, 0, 2147483647),
   BoolRow("Availability", "checksumDisabled", false),
   BoolRow("Placement", "forceProvisioning", false),
   TextRow("Placement", "storageType", "Any", {{"Any"}, {"Allflash"}, {"Hybrid"}}),
   IntRow("Space", "proportionalCapacity", 0, 0, 100),
   TextRow("Data Service", "dataService", nullptr,
           {{"DedupAndCompression", "dataService.dedupCompression"},
            {"CompressionOnly", "dataService.compression"},
            {"NoSpaceEfficiency", "dataService.noSpaceEfficiency"}})
      .Property("datastoreSpaceEfficiency"),
   BoolRow("Data Service", "dataService", false).Property("dataAtRestEncryption").WithoutDefault(),
   BoolRow("Object Compression", "compressionDisabled", false).When(FeatureSwitch::Compression),
};

inline constexpr SchemaRow kZeltaDirectSchemaRows[] = {
   TextRow("Placement", "ZELTADirectType", "ZELTADirect", {{"ZELTADirect", "ZELTADirectType"}})
      .Property("ZELTADirectType")
      .SummaryOf("placementMeta"),
   TextRow("Provision", "ZELTADirectProvision", "Thick Provision Eager Zeroed",
           {{"Thick Provision Eager Zeroed", "ZELTADirectProvisionMeta.tez"},
            {"Thick Provision Lazy Zeroed", "ZELTADirectProvisionMeta.tlz"}})
      .Property("ZELTADirectProvisionMeta")
      .When(FeatureSwitch::ZeltaDirectProvision),
};

}  // namespace ZeltaJolmer
