// The platform's feature switches that gate parts of the capability schema.
#pragma once

namespace ZeltaJolmer {

bool IsCompressionFeatureEnabled();
bool IsLowerFailureDomainScopeFeatureEnabled();

}  // namespace ZeltaJolmer
