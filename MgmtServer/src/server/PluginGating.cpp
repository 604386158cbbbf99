/*
 * Rewrites each plug-in section's "enabled" flag from a platform feature switch named in that
 * section, and logs every flag it writes.
 */
#include "PluginGating.h"

namespace ZeltaMgmt {

void GatePluginsByFeatureState(Kelvo::Service::ConfigSection& root, Kelvo::Service::Logger* logger,
                               FeatureLookup lookup) {
   Kelvo::Ref<Kelvo::Service::ConfigSection> plugins;
   if (!root.GetSection("plugins", plugins)) return;
   for (const auto& plugin : plugins->GetChildSections()) {
      std::string feature = plugin->GetString("featureState", "");
      bool enabled = false;
      // A child with no "featureState", or one naming a switch the lookup does not know, is
      // skipped, so its own "enabled" stays as configured.
      if (feature.empty() || !lookup(feature.c_str(), &enabled)) continue;
      plugin->SetBool("enabled", enabled);
      Kelvo::Service::Log(logger, Kelvo::Service::kLogInfo, "%1 service '%2' by Orvane FSS '%3'",
                          enabled ? "ENABLE" : "DISABLE", plugin->GetName(), feature);
   }
}

}  // namespace ZeltaMgmt
