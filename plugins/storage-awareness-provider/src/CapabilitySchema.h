// Builders of the policy manager's capability schemas. Every builder makes
// new objects; display texts come from the manager's label map.
#pragma once

#include <cstdint>
#include <string>

#include "Ovrel/DataArray.h"
#include "Pelun/Types.h"

namespace ZeltaJolmer {

class PolicyManager;

using CapabilityArray = Ovrel::DataArray<Qor::Capability::CapabilityMetadata>;
using PropertyArray = Ovrel::DataArray<Qor::Capability::PropertyMetadata>;
using CategoryArray = Ovrel::DataArray<Qor::Capability::Provider::CapabilityObjectMetadataPerCategory>;
using ValueArray = Ovrel::DataArray<Ovrel::Any>;

constexpr const char* kXsdInt = "XSD_INT";
constexpr const char* kXsdBoolean = "XSD_BOOLEAN";
constexpr const char* kXsdString = "XSD_STRING";

constexpr const char* kZeltaNamespace = "ZELTA";
constexpr const char* kZeltaDirectNamespace = "ZELTADirect";

// Prefix of the catalog key of a label description; the key of id is the
// prefix followed by id.
constexpr const char* kLabelKeyPrefix = "zelta.capabilitymetadata.propertymetadata.summary.";

// key and prefix: kLabelKeyPrefix + id; label and summary: the label map's
// texts under key + ".label" and key + ".summary" (empty when missing).
Kelvo::Ref<Qor::ExtendedElementDescription> BuildLabelDescription(PolicyManager& labels, const std::string& id);

// A property; without a summary it gets the label description of id. The
// default and the allowed value may be null.
Kelvo::Ref<Qor::Capability::PropertyMetadata> BuildPropertyMetadata(
   PolicyManager& labels, const std::string& id, const std::string& typeName, Ovrel::Any* defaultValue,
   bool mandatory, Ovrel::Any* allowedValue, Qor::ExtendedElementDescription* summary = nullptr);

// A capability of namespace ns holding the properties, hinted, with the
// label description of id as its summary.
Kelvo::Ref<Qor::Capability::CapabilityMetadata> BuildCapabilityMetadata(PolicyManager& labels,
                                                                        const std::string& id, bool mandatory,
                                                                        PropertyArray* properties,
                                                                        const std::string& ns);

// The boxed text value described by the label description of labelId.
Kelvo::Ref<Qor::Capability::Types::DescriptiveValue> BuildDescriptiveValue(PolicyManager& labels,
                                                                           const std::string& value,
                                                                           const std::string& labelId);

// A capability with one property of the same id, appended to capabilities:
// a whole number in [min, max]; a boolean (false or true); a text from
// values.
void AddIntCapability(PolicyManager& labels, CapabilityArray& capabilities, const std::string& ns,
                      const std::string& id, int32_t byDefault, int32_t min, int32_t max);
void AddBoolCapability(PolicyManager& labels, CapabilityArray& capabilities, const std::string& ns,
                       const std::string& id, bool byDefault);
void AddStringCapability(PolicyManager& labels, CapabilityArray& capabilities, const std::string& ns,
                         const std::string& id, const std::string& byDefault, ValueArray* values);

// A text property from values, appended to the property list of a
// capability with several properties; the default may be null.
void AddStringProperty(PolicyManager& labels, PropertyArray& properties, const std::string& id,
                       Ovrel::Any* defaultValue, ValueArray* values,
                       Qor::ExtendedElementDescription* summary = nullptr);

// The categories of the "ZELTA" and "ZELTADirect" schemas, with the rows
// the feature switches enable.
Kelvo::Ref<CategoryArray> BuildZeltaCategories(PolicyManager& labels);
Kelvo::Ref<CategoryArray> BuildZeltaDirectCategories(PolicyManager& labels);

}  // namespace ZeltaJolmer
