// The service application: one per process.
//
// CreateApp takes the configuration; from it the application configures the
// log sinks ("log/directory", "log/level", "log/outputToConsole"; see
// Logger.h), the thread pool ("kelvo/threadPool/...") and the plug-ins
// ("plugins"; see Plugin.h).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Kelvo/Object.h"
#include "Kelvo/Service/Channel.h"
#include "Kelvo/Service/Config.h"
#include "Kelvo/Service/Logger.h"
#include "Kelvo/Service/Plugin.h"

namespace Kelvo {
namespace Service {

class SessionManager;

struct AppInfo {
   std::string loggerIdentifier = "KELVO";
   std::string name = "kelvo";
   std::string version;
   std::string build;
};

void SetLoggerIdentifier(const std::string& identifier);
void SetAppInfo(const std::string& name, const std::string& version, const std::string& build);
AppInfo GetAppInfo();

class App : public virtual Object {
public:
   virtual Ref<Config> GetConfig() = 0;
   virtual Ref<ConfigSection> GetConfigRoot() = 0;
   // Opens the section at path of the configuration; false when missing.
   virtual bool GetConfigSection(const std::string& path, Ref<ConfigSection>& out) = 0;
   // The application's logger, named after the application.
   virtual Ref<Logger> GetLogger() = 0;
   virtual const std::string& GetName() const = 0;

   // Creates the enabled plug-ins of "plugins" in configuration order and
   // initialises each; the first failure is thrown.
   virtual void InitPlugins() = 0;
   // Starts the plug-ins in initialisation order.
   virtual void StartPlugins() = 0;
   // Second start step, after every plug-in started (nothing to do for now).
   virtual void PostStartPlugins() = 0;
   virtual std::map<std::string, Ref<Plugin>> GetPlugins() = 0;

   // Named objects. RegisterObject throws AlreadyExistsException for a taken
   // name; UnregisterObject of an unknown name does nothing.
   virtual void RegisterObject(const std::string& name, const Ref<Object>& object) = 0;
   virtual void UnregisterObject(const std::string& name) = 0;
   virtual bool LookupObject(const std::string& name, Ref<Object>& out) = 0;

   // The process's session manager and channels (Service/SessionManager.h,
   // Service/Channel.h), reached through the application.
   SessionManager& GetSessionManager();
   Ref<ChannelPublisher> GetPublisher(const std::string& channel);
   Ref<ChannelReader> Subscribe(const std::string& channel, ChannelCallback callback, void* reserved);
};

// Applies the "log/..." settings of root to the log sinks and loggers, named
// after the application name of SetAppInfo. CreateApp calls it; a program may
// call it earlier to log during its own start.
void ConfigureLogging(const ConfigSection& root);

// Creates the application once; a second call throws InvalidStateException.
Ref<App> CreateApp(const Ref<Config>& config);
App* GetApp();
bool IsAppInitialized();

}  // namespace Service
}  // namespace Kelvo
