/*
 * Gives each data type kind a printable name and builds definitions through factory functions.
 * Each factory chooses the concrete definition class and fixes its kind. Kinds of the same shape
 * share one class: named-field, wrapping and flagged-field definitions each serve two kinds.
 */
#include "Tovan/Data/DataDefinition.h"

namespace Tovan {
namespace Data {

// Name indexes this table directly by kind, so its order must match the kind numbering.
const char* const DataType::Strings::values[DataType::kCount] = {
   "VOID",   "BOOLEAN", "LONG",      "DOUBLE",        "STRING",           "BINARY",    "STRUCTURE", "OPTIONAL", "LIST",
   "ERROR",  "SECRET",  "DATE_TIME", "STRUCTURE_REF", "DYNAMIC_STRUCTURE", "ANY_ERROR", "URI",       "OPAQUE",
};

const std::string DataType::_unkStr;

const char* DataType::Name(int kind) {
   // An out-of-range kind gives an empty string instead of reading past the table.
   if (kind < 0 || kind >= kCount) return "";
   if (kind == OPAQUE && !_unkStr.empty()) return _unkStr.c_str();
   return Strings::values[kind];
}

DefinitionPtr DataDefinition::Primitive(int kind) { return std::make_shared<PrimitiveDefinition>(kind); }

// Structure and Error build the same class and differ only in the kind they pass.
DefinitionPtr DataDefinition::Structure(std::string name, FieldTable fields) {
   return std::make_shared<NamedFieldsDefinition>(DataType::STRUCTURE, std::move(name), std::move(fields));
}

DefinitionPtr DataDefinition::Error(std::string name, FieldTable fields) {
   return std::make_shared<NamedFieldsDefinition>(DataType::ERROR, std::move(name), std::move(fields));
}

// Optional and List both wrap a single element definition and differ only in kind.
DefinitionPtr DataDefinition::Optional(DefinitionPtr element) {
   return std::make_shared<WrappingDefinition>(DataType::OPTIONAL, std::move(element));
}

DefinitionPtr DataDefinition::List(DefinitionPtr element) {
   return std::make_shared<WrappingDefinition>(DataType::LIST, std::move(element));
}

DefinitionPtr DataDefinition::StructureRef(std::string name) {
   return std::make_shared<ReferenceDefinition>(std::move(name));
}

// The flag is stored unchanged. DynamicStructure and AnyError differ only in kind.
DefinitionPtr DataDefinition::DynamicStructure(FieldTable fields, bool flag) {
   return std::make_shared<FlaggedFieldsDefinition>(DataType::DYNAMIC_STRUCTURE, std::move(fields), flag);
}

DefinitionPtr DataDefinition::AnyError(FieldTable fields, bool flag) {
   return std::make_shared<FlaggedFieldsDefinition>(DataType::ANY_ERROR, std::move(fields), flag);
}

}  // namespace Data
}  // namespace Tovan
