// The placement policy text: a profile's capability map as one compact JSON
// object, the text every satisfiability batch carries to the hosts.
#pragma once

#include <string>

#include <rapidjson/document.h>

#include "CapabilityValues.h"
#include "Ovrel/Any.h"

namespace ZeltaJolmer {

// Capabilities whose text values are display texts.
constexpr const char* kReplicaPreferenceKey = "replicaPreference";
constexpr const char* kLocalityKey = "locality";

// The host's value of a display text; the text itself when the table has
// no entry for it ("None", "HostLocal").
std::string DisplayValueToPlacementValue(const std::string& text);

// Adds key with value to the document's object by the value's kind:
// boolean, 32- and 64-bit integers and texts; any other kind is left out
// and logged (level 4).
void AddJsonMember(rapidjson::Document& document, rapidjson::Document::AllocatorType& allocator, const std::string& key,
                   Ovrel::Any* value);

// One member per entry of the map (display texts of the display keys
// replaced), written without white space. A display key whose value is not
// a text throws Kelvo::TypeMismatchException.
std::string CapabilitiesToJson(const CapabilityMap& capabilities);

}  // namespace ZeltaJolmer
