// Libraries the server loads at initialisation ("preload-libs").
#pragma once

#include <string>
#include <vector>

#include "Kelvo/Service/Logger.h"
#include "Kelvo/System/Process.h"

namespace ZeltaMgmt {

// Loads each path in order and appends it to loaded; the first failure
// throws (the libraries loaded before it stay in loaded).
void PreloadLibraries(const std::vector<std::string>& paths, Kelvo::Service::Logger* logger,
                      std::vector<Kelvo::Ref<Kelvo::System::Library>>& loaded);

}  // namespace ZeltaMgmt
