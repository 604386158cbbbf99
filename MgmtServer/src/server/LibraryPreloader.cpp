/*
 * Loads each configured shared library through the framework in the given order, keeps a reference
 * to each in the caller's vector right after loading it, and logs each path.
 */
#include "LibraryPreloader.h"

namespace ZeltaMgmt {

void PreloadLibraries(const std::vector<std::string>& paths, Kelvo::Service::Logger* logger,
                      std::vector<Kelvo::Ref<Kelvo::System::Library>>& loaded) {
   for (const auto& path : paths) {
      Kelvo::Ref<Kelvo::System::Library> library(new Kelvo::System::Library(path));
      library->Load();
      loaded.push_back(library);
      Kelvo::Service::Log(logger, Kelvo::Service::kLogInfo, "Preloaded shared library: %1", path);
   }
}

}  // namespace ZeltaMgmt
