/*
 * Builds the process's app configuration from optional XML files, command-line values and computed
 * defaults, then starts the app on it, and keeps the process-wide server instance. BuildAppConfig
 * layers its sources in a fixed order: the default file replaces the root, the user file merges
 * over it, explicit arguments override both, and defaults fill only keys still missing. InitApp
 * must configure logging before tuning the allocator and creating the app, so that their log lines
 * go through the configured logger. GetInstance creates the server lazily and parks one reference
 * in an atomic slot, which ReleaseServer drops at exit.
 */
#include <malloc.h>
#include <sys/sysinfo.h>

#include <atomic>
#include <cstdlib>

#include "Kelvo/Service/App.h"
#include "Kelvo/Service/Logger.h"
#include "Kelvo/Ssl.h"
#include "Kelvo/System/Process.h"
#include "SanitizerBuild.h"
#include "ZeltaMgmt/ThreadPoolDefaults.h"
#include "ZeltaMgmtServer.h"

using Kelvo::Ref;
using Kelvo::Service::Config;
using Kelvo::Service::ConfigSection;

namespace {

// Holds one reference to the process's server. It is null until GetInstance first publishes one,
// and null again after ReleaseServer.
std::atomic<ZeltaMgmtServer*> gServer{nullptr};

void ReleaseServer() {
   // The exchange empties the slot before the reference is dropped, so a second call finds null
   // and drops nothing.
   if (ZeltaMgmtServer* s = gServer.exchange(nullptr)) s->DecRef();
}

// The Config object lives only for this call; callers use the returned root section.
Ref<ConfigSection> LoadXml(const std::string& path) {
   Ref<Config> file = Kelvo::Service::CreateXmlFileConfig(path);
   file->Load();
   return file->GetRoot();
}

// The environment's own settings win. A sanitizer's allocator has no such
// settings and refuses them.
void TuneAllocator() {
   using Kelvo::Service::kLogVerbose;
   using Kelvo::Service::Log;
   using Kelvo::Service::Logger;
   if (kSanitizerAllocator) {
      Log(Logger::sDefaultLogger, kLogVerbose, "allocator tuning skipped: sanitizer allocator");
      return;
   }
   // If the variable is set, the environment's value stays. Otherwise the arena limit is the CPU
   // count plus four; for example, 8 CPUs give 12 arenas.
   if (!std::getenv("MALLOC_ARENA_MAX")) {
      int arenas = get_nprocs() + 4;
      // mallopt returns nonzero on success, so the check fails only when the allocator rejects the
      // setting.
      KELVO_VERIFY(mallopt(M_ARENA_MAX, arenas) != 0);
      Log(Logger::sDefaultLogger, kLogVerbose, "narenas_limit = %1", arenas);
   }
   if (!std::getenv("MALLOC_MMAP_THRESHOLD_")) {
      int threshold = 0x20000;
      KELVO_VERIFY(mallopt(M_MMAP_THRESHOLD, threshold) != 0);
      Log(Logger::sDefaultLogger, kLogVerbose, "mmap_threshold = %1", threshold);
   }
}

}  // namespace

Ref<ZeltaMgmtServer> ZeltaMgmtServer::GetInstance() {
   // Fast path: once a server is published, every caller shares it and no new object is built.
   ZeltaMgmtServer* current = gServer.load(std::memory_order_acquire);
   if (current) return Ref<ZeltaMgmtServer>(current);
   auto* fresh = new ZeltaMgmtServer();
   // The slot's reference is taken before publishing, so the object already carries it once other
   // threads can load it.
   fresh->IncRef();  // the slot's reference
   if (gServer.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) {
      // Only the thread whose compare-exchange wins reaches this line, so ReleaseServer is
      // registered once per process.
      std::atexit(ReleaseServer);
      return Ref<ZeltaMgmtServer>(fresh);
   }
   // Another thread published first. The failed compare-exchange loaded the winner into current,
   // so the spare object drops the slot reference it took and the winner's instance is returned.
   fresh->DecRef();
   return Ref<ZeltaMgmtServer>(current);
}

Ref<Config> ZeltaMgmtServer::BuildAppConfig(const std::string& appName,
                                            const std::optional<std::string>& defaultConfigFile,
                                            const std::optional<std::string>& userConfigFile,
                                            const std::optional<std::string>& logDirectory, bool interactive) {
   // Starts from an empty in-memory config, so each key comes only from the sources below.
   Ref<Config> config = Kelvo::Service::CreateScratchConfig();
   Ref<ConfigSection> root = config->GetRoot();
   // The default file replaces the whole root; the user file is then merged over it, so its keys
   // win.
   if (defaultConfigFile) root->SetSection("/", *LoadXml(*defaultConfigFile));
   if (userConfigFile) root->Merge(*LoadXml(*userConfigFile));
   // A log directory also names the panic output after the app.
   if (logDirectory) {
      root->SetString("log/directory", *logDirectory);
      root->SetString("panic/name", appName);
   }
   if (interactive) root->SetBool("log/outputToConsole", false);

   // From here on, keys are set only when no file or argument gave them, so configured values
   // always win over these defaults.
   if (!root->Has("log/level")) root->SetString("log/level", "info");
   if (!root->Has("kelvo/threadPool/catchWorkItemExceptions"))
      root->SetBool("kelvo/threadPool/catchWorkItemExceptions", true);
   // Thread pool sizes are derived from the number of CPUs the process sees.
   const ZeltaMgmt::ThreadPoolDefaults pool = ZeltaMgmt::DefaultThreadPoolSizes(get_nprocs());
   if (!root->Has("kelvo/threadPool/minThreads")) root->SetInt("kelvo/threadPool/minThreads", pool.minThreads);
   if (!root->Has("kelvo/threadPool/maxThreads")) root->SetInt("kelvo/threadPool/maxThreads", pool.maxThreads);
   if (!root->Has("kelvo/threadPool/ioThreads")) root->SetInt("kelvo/threadPool/ioThreads", pool.ioThreads);
   return config;
}

void ZeltaMgmtServer::InitApp(const std::string& appName, const std::optional<std::string>& defaultConfigFile,
                              const std::optional<std::string>& userConfigFile,
                              const std::optional<std::string>& logDirectory, bool interactive, bool initSsl) {
   Ref<Config> config = BuildAppConfig(appName, defaultConfigFile, userConfigFile, logDirectory, interactive);

   // Logging comes first, so that TuneAllocator's verbose lines and any later startup messages use
   // the configured logger.
   Kelvo::Service::ConfigureLogging(*config->GetRoot());
   TuneAllocator();

   Kelvo::Service::CreateApp(config);
   Kelvo::System::InstallErrorHandlers();
   // SSL is set up only when the caller asks for it.
   if (initSsl) {
      Kelvo::Ssl::InitSSL("");
      Kelvo::Ssl::SetVerifySSLCertificates(0);
   }
}
