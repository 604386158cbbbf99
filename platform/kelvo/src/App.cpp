/*
 * Holds the process's one application: CreateApp builds an AppImpl from a Config, applies its
 * thread-pool and logging settings, and publishes it through an atomic pointer that GetApp and
 * IsAppInitialized read without a lock. The app's name, version, build and logger identifier live
 * in a mutex-guarded global that CreateApp and ConfigureLogging read as a copy, so SetAppInfo must
 * run before CreateApp for the app and its log file to carry the name. AppImpl creates plug-ins
 * from the "plugins" section in configuration order, keeps the libraries it loads them from, and
 * holds a registry of named objects; one shared_mutex guards plug-ins, libraries and objects.
 */
#include "Kelvo/Service/App.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "Kelvo/Exception.h"
#include "Kelvo/System/Process.h"
#include "Kelvo/System/ThreadPool.h"

namespace Kelvo {
namespace Service {

namespace {

// Written by SetAppInfo and SetLoggerIdentifier; GetAppInfo hands out copies, so readers never
// hold gInfoMutex while using the values.
std::mutex gInfoMutex;
AppInfo gInfo;

// gAppMutex makes CreateApp's check-then-store one step, so two concurrent calls cannot both
// create an app; gApp itself is atomic so readers take no lock.
std::mutex gAppMutex;
std::atomic<App*> gApp{nullptr};

// Works like "mkdir -p": for "logs/app" it makes "logs", then "logs/app". An existing directory
// (EEXIST) is accepted, and any other failure throws. A leading '/' yields an empty first prefix,
// which is skipped.
void MakeDirectories(const std::string& dir) {
   std::string partial;
   for (size_t i = 0; i <= dir.size(); ++i) {
      if (i == dir.size() || dir[i] == '/') {
         if (!partial.empty() && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            throw IOException("Cannot create log directory '" + partial + "': " + std::strerror(errno));
      }
      // The '/' is appended only after the prefix before it was made, so each later prefix keeps
      // its separators.
      if (i < dir.size()) partial += dir[i];
   }
}

// An absent key keeps ThreadPoolConfig's default; text that is not an integer or bool makes GetInt
// or GetBool throw. Sizes outside 1..4096 (ioThreads 1..1024) throw, while maxThreads below
// minThreads is raised quietly: min 8, max 4 gives max 8.
System::ThreadPoolConfig ReadThreadPoolConfig(const ConfigSection& root) {
   System::ThreadPoolConfig c;
   c.minThreads = root.GetInt("kelvo/threadPool/minThreads", c.minThreads);
   c.maxThreads = root.GetInt("kelvo/threadPool/maxThreads", c.maxThreads);
   c.ioThreads = root.GetInt("kelvo/threadPool/ioThreads", c.ioThreads);
   c.catchWorkItemExceptions = root.GetBool("kelvo/threadPool/catchWorkItemExceptions", c.catchWorkItemExceptions);
   if (c.minThreads < 1 || c.minThreads > 4096 || c.maxThreads < 1 || c.maxThreads > 4096 || c.ioThreads < 1 ||
       c.ioThreads > 1024)
      throw InvalidArgumentException("Invalid kelvo/threadPool sizes: minThreads " + std::to_string(c.minThreads) +
                                     ", maxThreads " + std::to_string(c.maxThreads) + ", ioThreads " +
                                     std::to_string(c.ioThreads));
   if (c.maxThreads < c.minThreads) c.maxThreads = c.minThreads;
   return c;
}

class AppImpl : public App, public ObjectImpl {
public:
   AppImpl(Ref<Config> config, std::string name) : _config(std::move(config)), _name(std::move(name)) {}

   // The thread pool is set before logging, and _logger is taken only after ConfigureLogging has
   // set the sinks and default level.
   void Configure() {
      Ref<ConfigSection> root = _config->GetRoot();
      System::SetThreadPoolConfig(ReadThreadPoolConfig(*root));
      ConfigureLogging(*root);
      _logger = StaticLogger(_name);
   }

   Ref<Config> GetConfig() override { return _config; }
   Ref<ConfigSection> GetConfigRoot() override { return _config->GetRoot(); }
   bool GetConfigSection(const std::string& path, Ref<ConfigSection>& out) override {
      return _config->GetRoot()->GetSection(path, out);
   }
   Ref<Logger> GetLogger() override { return _logger; }
   const std::string& GetName() const override { return _name; }

   // Without a "plugins" section nothing happens. Each child section is one plug-in named after
   // the section; "enabled" defaults to true, and an empty "library" means the entry symbol is
   // looked up in the process's own symbols. Init runs before the plug-in is recorded, so one
   // whose Init throws is not kept, and the exception ends the loop with earlier plug-ins still
   // recorded.
   void InitPlugins() override {
      Ref<ConfigSection> plugins;
      if (!GetConfigSection("plugins", plugins)) return;
      for (const auto& section : plugins->GetChildSections()) {
         const std::string& name = section->GetName();
         if (!section->GetBool("enabled", true)) {
            Log(_logger, kLogVerbose, "Plug-in '%1' is disabled", name);
            continue;
         }
         Ref<Plugin> plugin = CreatePlugin(name, section->GetString("library", ""));
         plugin->Init();
         std::lock_guard<std::shared_mutex> g(_mutex);
         _plugins.emplace_back(name, plugin);
      }
   }

   void StartPlugins() override {
      // Iterates a copy, so Start runs without _mutex held and in InitPlugins' order.
      for (auto& entry : SnapshotPlugins()) entry.second->Start();
   }

   void PostStartPlugins() override {}

   // If two sections share a name, emplace keeps the plug-in created first.
   std::map<std::string, Ref<Plugin>> GetPlugins() override {
      std::map<std::string, Ref<Plugin>> byName;
      for (auto& entry : SnapshotPlugins()) byName.emplace(entry.first, entry.second);
      return byName;
   }

   void RegisterObject(const std::string& name, const Ref<Object>& object) override {
      std::lock_guard<std::shared_mutex> g(_mutex);
      // A duplicate name throws and leaves the registered object in place.
      if (!_objects.emplace(name, object).second)
         throw AlreadyExistsException("Object '" + name + "' is already registered");
   }

   void UnregisterObject(const std::string& name) override {
      // Declared before the lock guard so it is destroyed after the guard, letting the object's
      // last release run with _mutex free.
      Ref<Object> dropped;
      std::lock_guard<std::shared_mutex> g(_mutex);
      auto it = _objects.find(name);
      if (it == _objects.end()) return;
      dropped = it->second;  // released after the lock
      _objects.erase(it);
   }

   bool LookupObject(const std::string& name, Ref<Object>& out) override {
      std::shared_lock<std::shared_mutex> g(_mutex);  // once per call: look-ups run side by side
      auto it = _objects.find(name);
      if (it == _objects.end()) return false;
      out = it->second;
      return true;
   }

   std::string ToString() const override { return "App '" + _name + "'"; }

private:
   // lock_guard on a shared_mutex takes it exclusively, not shared.
   std::vector<std::pair<std::string, Ref<Plugin>>> SnapshotPlugins() {
      std::lock_guard<std::shared_mutex> g(_mutex);
      return _plugins;
   }

   Ref<Plugin> CreatePlugin(const std::string& name, const std::string& libraryPath) {
      // For a section named "Audit" the entry symbol is "AuditPluginEntry".
      const std::string symbol = name + "PluginEntry";
      void* entry = nullptr;
      if (libraryPath.empty()) {
         entry = ::dlsym(RTLD_DEFAULT, symbol.c_str());
      } else {
         Ref<System::Library> library(new System::Library(libraryPath));
         library->Load();
         entry = library->Lookup(symbol);
         std::lock_guard<std::shared_mutex> g(_mutex);
         // The library is kept loaded from here on, even when the lookup below finds no entry.
         _libraries.push_back(library);
      }
      if (!entry) throw NotFoundException("Plug-in entry '" + symbol + "' not found" +
                                          (libraryPath.empty() ? std::string() : " in '" + libraryPath + "'"));
      Ref<Plugin> plugin;
      // The entry gets two null arguments and must fill plugin; leaving it null throws below.
      reinterpret_cast<PluginEntryFn>(entry)(nullptr, nullptr, plugin);
      if (!plugin) throw InternalErrorException("Plug-in entry '" + symbol + "' created no plug-in");
      Log(_logger, kLogVerbose, "Created plug-in '%1'", name);
      return plugin;
   }

   Ref<Config> _config;
   std::string _name;
   Ref<Logger> _logger;
   std::shared_mutex _mutex;
   std::vector<std::pair<std::string, Ref<Plugin>>> _plugins;
   std::vector<Ref<System::Library>> _libraries;
   std::map<std::string, Ref<Object>> _objects;
};

}  // namespace

// The level defaults to "info" and a negative ParseLogLevel result means the text is unknown. An
// empty directory means no log file; otherwise the directory is created and the file named after
// the app, e.g. directory "/var/log/k" and app "svc" give "/var/log/k/svc.log". The default level
// is set only after the sinks.
void ConfigureLogging(const ConfigSection& root) {
   std::string levelText = root.GetString("log/level", "info");
   int level = ParseLogLevel(levelText);
   if (level < 0) throw InvalidArgumentException("Unknown log level '" + levelText + "'");
   AppInfo info = GetAppInfo();
   LogSinkConfig sinks;
   sinks.identifier = info.loggerIdentifier;
   sinks.console = root.GetBool("log/outputToConsole", true);
   std::string dir = root.GetString("log/directory", "");
   if (!dir.empty()) {
      MakeDirectories(dir);
      sinks.filePath = dir + "/" + info.name + ".log";
   }
   ConfigureLogSinks(sinks);
   LogManager::SetDefaultLevel(level);
}

void SetLoggerIdentifier(const std::string& identifier) {
   std::lock_guard<std::mutex> g(gInfoMutex);
   gInfo.loggerIdentifier = identifier;
}

void SetAppInfo(const std::string& name, const std::string& version, const std::string& build) {
   std::lock_guard<std::mutex> g(gInfoMutex);
   gInfo.name = name;
   gInfo.version = version;
   gInfo.build = build;
}

AppInfo GetAppInfo() {
   std::lock_guard<std::mutex> g(gInfoMutex);
   return gInfo;
}

// Throws on a null config or when an app already exists. If Configure throws, nothing is stored
// and a later call may try again. gApp is stored only after Configure, so GetApp never returns an
// app whose settings are not yet applied.
Ref<App> CreateApp(const Ref<Config>& config) {
   if (!config) throw InvalidArgumentException("CreateApp needs a configuration");
   std::lock_guard<std::mutex> g(gAppMutex);
   if (gApp.load()) throw InvalidStateException("The application already exists");
   Ref<AppImpl> app(new AppImpl(config, GetAppInfo().name));
   app->Configure();
   // This extra reference is never released, so the raw pointer in gApp stays valid for the rest
   // of the process.
   app->IncRef();  // the process keeps one reference for its lifetime
   gApp.store(app.get());
   return Ref<App>(app.get());
}

App* GetApp() { return gApp.load(); }

bool IsAppInitialized() { return gApp.load() != nullptr; }

Ref<Logger> CreateLogger(const std::string& name) {
   // Returns null until CreateApp has published the app.
   if (!IsAppInitialized()) return nullptr;
   return StaticLogger(name);
}

}  // namespace Service
}  // namespace Kelvo
