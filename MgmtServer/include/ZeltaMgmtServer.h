// The daemon's one server object.
#pragma once

#include <optional>
#include <string>

#include "Kelvo/Object.h"
#include "Kelvo/Service/Config.h"

class ZeltaMgmtServer : public Kelvo::ObjectImpl {
public:
   static Kelvo::Ref<ZeltaMgmtServer> GetInstance();

   // Builds the configuration and the framework application.
   void InitApp(const std::string& appName, const std::optional<std::string>& defaultConfigFile,
                const std::optional<std::string>& userConfigFile, const std::optional<std::string>& logDirectory,
                bool interactive, bool initSsl);

   // Steps of InitApp that only build the configuration: the files layered,
   // the command-line overrides written and the defaults filled.
   static Kelvo::Ref<Kelvo::Service::Config> BuildAppConfig(
      const std::string& appName, const std::optional<std::string>& defaultConfigFile,
      const std::optional<std::string>& userConfigFile, const std::optional<std::string>& logDirectory,
      bool interactive);

   std::string ToString() const override { return "ZeltaMgmtServer"; }

private:
   ZeltaMgmtServer() = default;
};
