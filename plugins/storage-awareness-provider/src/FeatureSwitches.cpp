/*
 * Reads two fixed entries of the platform's FeatureList table after FeatureState_Init; an entry is
 * on only when its flag pointer is non-null and points at a non-zero byte.
 */
#include "FeatureSwitches.h"

#include "FeatureState.h"

namespace ZeltaJolmer {
namespace {

constexpr int kCompressionEntry = 365;
constexpr int kLowerFailureDomainScopeEntry = 380;

bool IsEntryEnabled(int entry) {
   FeatureState_Init();
   const unsigned char* flag = FeatureList[entry];
   return flag && *flag != 0;
}

}  // namespace

bool IsCompressionFeatureEnabled() { return IsEntryEnabled(kCompressionEntry); }
bool IsLowerFailureDomainScopeFeatureEnabled() { return IsEntryEnabled(kLowerFailureDomainScopeEntry); }

}  // namespace ZeltaJolmer
