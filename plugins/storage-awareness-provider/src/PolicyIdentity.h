// Reading a storage-policy identity (policy id and generation) out of the
// policy text a file share holds, and comparing identities.
#pragma once

#include <cstdint>
#include <string>

#include "Kelvo/Optional.h"

namespace ZeltaJolmer {

// The policy id is the first run of [0-9a-f-] in
//    "yendalProfileId"<one or more white-space>\'<run>\'
// and the generation the first run of decimal digits in
//    "yendalProfileGenerationNumber" l+<digits>
// each searched anywhere in the text. An output is written only when its
// form is found; a generation beyond 64 bits leaves the output as it was
// (and is logged).
void ParsePolicyIdentity(const std::string& policyText, std::string& policyId, int64_t& generation);

// True when the ids are equal and the first generation is unset or equal.
bool PolicyIdentityMatches(const std::string& policyId, const Kelvo::Optional<int64_t>& generation,
                           const std::string& otherPolicyId, int64_t otherGeneration);

}  // namespace ZeltaJolmer
