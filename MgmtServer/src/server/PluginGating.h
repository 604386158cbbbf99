// Feature-switch gating of the "plugins" section.
#pragma once

#include "Kelvo/Service/Config.h"
#include "Kelvo/Service/Logger.h"

namespace ZeltaMgmt {

// Platform switch lookup: true when the switch is known, its state in *enabled.
using FeatureLookup = bool (*)(const char* name, bool* enabled);

// For each child section of root's "plugins" whose "featureState" names a
// switch the platform knows, writes the child's "enabled" from the switch.
// Other children keep their own "enabled".
void GatePluginsByFeatureState(Kelvo::Service::ConfigSection& root, Kelvo::Service::Logger* logger,
                               FeatureLookup lookup);

}  // namespace ZeltaMgmt
