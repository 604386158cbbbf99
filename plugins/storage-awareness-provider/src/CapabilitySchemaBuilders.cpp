/*
 * Turns the constexpr row tables into category arrays of capability metadata, and checks those
 * tables at compile time. BuildCategories walks a table, groups consecutive rows of one capability
 * and drops rows whose switch is off. It hands each non-empty group to AddRowCapability, which
 * builds either a single-property capability under the capability's id or one capability that
 * lists each row as a property. All description texts come from the label map at call time through
 * BuildLabelDescription; missing keys give empty texts.
 */
#include <vector>

#include "CapabilitySchema.h"
#include "CapabilitySchemaRows.h"
#include "FeatureState.h"
#include "FeatureSwitches.h"
#include "Ovrel/Primitive.h"
#include "PolicyManager.h"

namespace ZeltaJolmer {

using Kelvo::Ref;
using Qor::Capability::CapabilityMetadata;
using Qor::Capability::PropertyMetadata;
using Qor::Capability::Provider::CapabilityObjectMetadataPerCategory;
using Qor::Capability::Types::DescriptiveValue;
using Qor::Capability::Types::DiscreteSet;
using Qor::Capability::Types::Range;

namespace {

constexpr int kZeltaDirectProvisionEntry = 249;

// Text equality usable at compile time, so RowsAreWellFormed can run in static_assert; two nulls
// are equal, one null is not.
constexpr bool SameText(const char* a, const char* b) {
   if (!a || !b) return a == b;
   while (*a && *a == *b) ++a, ++b;
   return *a == *b;
}

// Rows share a capability only when both category and capability names match; a name reused under
// another category is a different capability.
constexpr bool SameCapability(const SchemaRow& a, const SchemaRow& b) {
   return SameText(a.category, b.category) && SameText(a.capability, b.capability);
}

// A row without a property of its own is its capability's only row and
// carries a default and its own summary; ranges are ordered and hold the
// default; text rows allow at least one value.
template <size_t N>
constexpr bool RowsAreWellFormed(const SchemaRow (&rows)[N]) {
   for (size_t i = 0; i < N; ++i) {
      const SchemaRow& row = rows[i];
      if (!row.category || !row.capability) return false;
      if (!row.property) {
         // summaryId is refused because the single-property path in AddRowCapability never reads
         // it, so it would be lost.
         if (!row.hasDefault || row.summaryId) return false;
         // Checking neighbours suffices because BuildCategories groups a capability's rows by
         // adjacency only.
         if (i > 0 && SameCapability(rows[i - 1], row)) return false;
         if (i + 1 < N && SameCapability(rows[i + 1], row)) return false;
      }
      // Example: stripeWidth (default 1, range 1 to 12) passes; a default of 0 there would fail
      // the build.
      if (row.kind == ValueKind::Int && (row.min > row.max || row.intDefault < row.min || row.intDefault > row.max))
         return false;
      // TextCount stops at the first null value, so a text row whose first allowed value is null
      // counts as having none.
      if (row.kind == ValueKind::Text && row.TextCount() == 0) return false;
   }
   return true;
}
static_assert(RowsAreWellFormed(kZeltaSchemaRows), "malformed ZELTA schema rows");
static_assert(RowsAreWellFormed(kZeltaDirectSchemaRows), "malformed ZELTADirect schema rows");

// Entry 249 is read straight from the feature list: the compression and
// failure-domain switches, read before it, have initialised the list (an
// entry not set up reads as off).
bool IsZeltaDirectProvisionFeatureEnabled() {
   const unsigned char* flag = FeatureList[kZeltaDirectProvisionEntry];
   // A null entry pointer and a zero byte both read as off; any non-zero byte reads as on.
   return flag && *flag != 0;
}

// A row's switch, read when the row is reached (so in table order).
bool IsSwitchOn(FeatureSwitch feature) {
   switch (feature) {
   case FeatureSwitch::None: return true;
   case FeatureSwitch::Compression: return IsCompressionFeatureEnabled();
   case FeatureSwitch::LowerFailureDomainScope: return IsLowerFailureDomainScopeFeatureEnabled();
   case FeatureSwitch::ZeltaDirectProvision: return IsZeltaDirectProvisionFeatureEnabled();
   }
   // Reached only for a value outside the enum, which reads as off.
   return false;
}

Ref<Ovrel::Any> BoxInt(int32_t value) { return Ref<Ovrel::Any>(new Ovrel::Primitive<int32_t>(value)); }
Ref<Ovrel::Any> BoxText(const std::string& value) { return Ref<Ovrel::Any>(new Ovrel::Primitive<std::string>(value)); }
// Booleans come from Primitive<bool>::Get instead of a new allocation like the other boxes.
Ref<Ovrel::Any> BoxBool(bool value) { return Ref<Ovrel::Any>(Ovrel::Primitive<bool>::Get(value)); }

Ref<Range> BuildRange(int32_t min, int32_t max) { return Ref<Range>(new Range(BoxInt(min).get(), BoxInt(max).get())); }

Ref<DiscreteSet> BuildDiscreteSet(ValueArray* values) { return Ref<DiscreteSet>(new DiscreteSet(values)); }

Ref<DiscreteSet> BuildBooleanSet() {
   Ref<ValueArray> values(new ValueArray());
   values->Append(BoxBool(false).get());
   values->Append(BoxBool(true).get());
   return BuildDiscreteSet(values.get());
}

// Appends a capability whose one property carries the capability's id.
void AddSinglePropertyCapability(PolicyManager& labels, CapabilityArray& capabilities, const std::string& ns,
                                 const std::string& id, const char* typeName, Ovrel::Any* defaultValue,
                                 Ovrel::Any* allowedValue) {
   Ref<PropertyArray> properties(new PropertyArray());
   // Both property and capability use id and are not mandatory; no summary is passed, so the
   // property is described by the label description of id.
   properties->Append(BuildPropertyMetadata(labels, id, typeName, defaultValue, false, allowedValue).get());
   capabilities.Append(BuildCapabilityMetadata(labels, id, false, properties.get(), ns).get());
}

Ref<ValueArray> RowTexts(PolicyManager& labels, const SchemaRow& row) {
   Ref<ValueArray> values(new ValueArray());
   for (size_t i = 0; i < row.TextCount(); ++i) {
      const AllowedText& text = row.texts[i];
      // A labelled text becomes a DescriptiveValue; storageType's Any, Allflash and Hybrid have no
      // label id and stay plain boxed texts.
      if (text.labelId) values->Append(BuildDescriptiveValue(labels, text.value, text.labelId).get());
      else values->Append(BoxText(text.value).get());
   }
   return values;
}

Ref<Ovrel::Any> RowDefault(const SchemaRow& row) {
   // No default gives a null Ref, so the property's default is null, as for
   // datastoreSpaceEfficiency and dataAtRestEncryption.
   if (!row.hasDefault) return Ref<Ovrel::Any>();
   switch (row.kind) {
   case ValueKind::Int: return BoxInt(row.intDefault);
   case ValueKind::Bool: return BoxBool(row.intDefault != 0);
   case ValueKind::Text: return BoxText(row.textDefault);
   }
   return Ref<Ovrel::Any>();
}

Ref<Ovrel::Any> RowAllowed(PolicyManager& labels, const SchemaRow& row) {
   switch (row.kind) {
   case ValueKind::Int: return BuildRange(row.min, row.max);
   case ValueKind::Bool: return BuildBooleanSet();
   case ValueKind::Text: return BuildDiscreteSet(RowTexts(labels, row).get());
   }
   return Ref<Ovrel::Any>();
}

const char* RowTypeName(const SchemaRow& row) {
   switch (row.kind) {
   case ValueKind::Int: return kXsdInt;
   case ValueKind::Bool: return kXsdBoolean;
   case ValueKind::Text: return kXsdString;
   }
   return kXsdString;
}

// A row of a capability that lists its own properties.
void AddRowProperty(PolicyManager& labels, PropertyArray& properties, const SchemaRow& row) {
   Ref<Qor::ExtendedElementDescription> summary;
   // Without summaryId the summary stays null and BuildPropertyMetadata describes the property by
   // its own id; ZELTADirectType instead takes the label description of placementMeta.
   if (row.summaryId) summary = BuildLabelDescription(labels, row.summaryId);
   if (row.kind == ValueKind::Text) {
      // Text rows go through AddStringProperty, which wraps the texts in a DiscreteSet as
      // RowAllowed would; other kinds take type name and allowed value from the row.
      AddStringProperty(labels, properties, row.property, RowDefault(row).get(), RowTexts(labels, row).get(),
                        summary.get());
      return;
   }
   properties.Append(BuildPropertyMetadata(labels, row.property, RowTypeName(row), RowDefault(row).get(), false,
                                           RowAllowed(labels, row).get(), summary.get())
                        .get());
}

// The enabled rows of one capability, appended as that capability.
void AddRowCapability(PolicyManager& labels, CapabilityArray& capabilities, const std::string& ns,
                      const std::vector<const SchemaRow*>& rows) {
   // rows is never empty: BuildCategories calls this only with at least one enabled row.
   const SchemaRow& first = *rows.front();
   // By RowsAreWellFormed a property-less row is alone in its group and has a default; it becomes
   // a single-property capability under the capability's id.
   if (!first.property) {
      switch (first.kind) {
      case ValueKind::Int:
         AddIntCapability(labels, capabilities, ns, first.capability, first.intDefault, first.min, first.max);
         return;
      case ValueKind::Bool:
         AddBoolCapability(labels, capabilities, ns, first.capability, first.intDefault != 0);
         return;
      case ValueKind::Text:
         AddStringCapability(labels, capabilities, ns, first.capability, first.textDefault,
                             RowTexts(labels, first).get());
         return;
      }
   }
   // Otherwise each enabled row becomes one property in table order, and the capability's summary
   // comes from its own id; ZELTA's dataService gets datastoreSpaceEfficiency, then
   // dataAtRestEncryption.
   Ref<PropertyArray> properties(new PropertyArray());
   for (const SchemaRow* row : rows) AddRowProperty(labels, *properties, *row);
   capabilities.Append(BuildCapabilityMetadata(labels, first.capability, false, properties.get(), ns).get());
}

// The category named name: the last one when it has that name, else a new one.
CapabilityArray& CategoryNamed(CategoryArray& categories, const char* name) {
   const size_t count = categories.GetCollectionLength();
   // Only the last category is compared, so a category's rows must stay consecutive; a name
   // recurring after another category starts a second category of that name.
   if (count > 0 && categories.Get(count - 1)->subCategory == name)
      return *categories.Get(count - 1)->GetCapabilityMetadata();
   Ref<CapabilityObjectMetadataPerCategory> category(new CapabilityObjectMetadataPerCategory());
   category->subCategory = name;
   category->capabilityMetadata = Ref<CapabilityArray>(new CapabilityArray());
   categories.Append(category.get());
   // The array is created here so the caller can append through the returned reference.
   return *category->capabilityMetadata;
}

template <size_t N>
Ref<CategoryArray> BuildCategories(PolicyManager& labels, const std::string& ns, const SchemaRow (&rows)[N]) {
   Ref<CategoryArray> categories(new CategoryArray());
   // first..end spans one capability's consecutive rows; the two dataService rows of the ZELTA
   // table give end = first + 2.
   for (size_t first = 0; first < N;) {
      size_t end = first + 1;
      while (end < N && SameCapability(rows[first], rows[end])) ++end;
      std::vector<const SchemaRow*> enabled;
      for (size_t i = first; i < end; ++i)
         if (IsSwitchOn(rows[i].condition)) enabled.push_back(&rows[i]);
      // A group with no enabled row adds nothing and creates no category, so Object Compression is
      // absent when compression is off.
      if (!enabled.empty()) AddRowCapability(labels, CategoryNamed(*categories, rows[first].category), ns, enabled);
      first = end;
   }
   return categories;
}

}  // namespace

Ref<Qor::ExtendedElementDescription> BuildLabelDescription(PolicyManager& labels, const std::string& id) {
   const std::string key = kLabelKeyPrefix + id;
   Ref<Qor::ExtendedElementDescription> description(new Qor::ExtendedElementDescription());
   description->label = labels.GetPolicyLabel(key + ".label");
   description->summary = labels.GetPolicyLabel(key + ".summary");
   description->key = key;
   description->messageCatalogKeyPrefix = key;
   return description;
}

Ref<PropertyMetadata> BuildPropertyMetadata(PolicyManager& labels, const std::string& id,
                                            const std::string& typeName, Ovrel::Any* defaultValue, bool mandatory,
                                            Ovrel::Any* allowedValue, Qor::ExtendedElementDescription* summary) {
   Ref<PropertyMetadata> property(new PropertyMetadata());
   property->id = id;
   property->mandatory = mandatory;
   property->type = Ref<Qor::Capability::TypeInfo>(new Qor::Capability::TypeInfo(typeName));
   // A passed summary is wrapped in a new Ref rather than rebuilt; without one the description is
   // built from the property id.
   property->summary = summary ? Ref<Qor::ExtendedElementDescription>(summary) : BuildLabelDescription(labels, id);
   property->defaultValue = defaultValue;
   property->allowedValue = allowedValue;
   property->requirementsTypeHint = typeName;
   return property;
}

Ref<CapabilityMetadata> BuildCapabilityMetadata(PolicyManager& labels, const std::string& id, bool mandatory,
                                                PropertyArray* properties, const std::string& ns) {
   Ref<CapabilityMetadata> capability(new CapabilityMetadata());
   // The id pairs namespace with id, so ZELTA and ZELTADirect capabilities of the same id stay
   // distinct.
   capability->id = Ref<CapabilityMetadata::UniqueId>(new CapabilityMetadata::UniqueId(ns, id));
   capability->summary = BuildLabelDescription(labels, id);
   capability->mandatory = mandatory;
   // Every capability here is a hint and refuses multiple constraints; only mandatory varies.
   capability->hint = true;
   capability->allowMultipleConstraints = false;
   capability->propertyMetadata = properties;
   return capability;
}

Ref<DescriptiveValue> BuildDescriptiveValue(PolicyManager& labels, const std::string& value,
                                            const std::string& labelId) {
   return Ref<DescriptiveValue>(
      new DescriptiveValue(BuildLabelDescription(labels, labelId).get(), BoxText(value).get()));
}

void AddIntCapability(PolicyManager& labels, CapabilityArray& capabilities, const std::string& ns,
                      const std::string& id, int32_t byDefault, int32_t min, int32_t max) {
   // Default and range are boxed anew per call; nothing here checks the default against the range,
   // only table rows pass RowsAreWellFormed.
   AddSinglePropertyCapability(labels, capabilities, ns, id, kXsdInt, BoxInt(byDefault).get(),
                               BuildRange(min, max).get());
}

void AddBoolCapability(PolicyManager& labels, CapabilityArray& capabilities, const std::string& ns,
                       const std::string& id, bool byDefault) {
   AddSinglePropertyCapability(labels, capabilities, ns, id, kXsdBoolean, BoxBool(byDefault).get(),
                               BuildBooleanSet().get());
}

void AddStringCapability(PolicyManager& labels, CapabilityArray& capabilities, const std::string& ns,
                         const std::string& id, const std::string& byDefault, ValueArray* values) {
   AddSinglePropertyCapability(labels, capabilities, ns, id, kXsdString, BoxText(byDefault).get(),
                               BuildDiscreteSet(values).get());
}

void AddStringProperty(PolicyManager& labels, PropertyArray& properties, const std::string& id,
                       Ovrel::Any* defaultValue, ValueArray* values, Qor::ExtendedElementDescription* summary) {
   properties.Append(
      BuildPropertyMetadata(labels, id, kXsdString, defaultValue, false, BuildDiscreteSet(values).get(), summary)
         .get());
}

Ref<CategoryArray> BuildZeltaCategories(PolicyManager& labels) {
   return BuildCategories(labels, kZeltaNamespace, kZeltaSchemaRows);
}

Ref<CategoryArray> BuildZeltaDirectCategories(PolicyManager& labels) {
   return BuildCategories(labels, kZeltaDirectNamespace, kZeltaDirectSchemaRows);
}

}  // namespace ZeltaJolmer
