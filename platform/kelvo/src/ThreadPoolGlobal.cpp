/*
 * Owns the process-wide thread pool, which is created on the first GetThreadPool call from the
 * configuration stored at that time.
 */
#include <mutex>

#include "PoolLogger.h"
#include "ThreadPoolImpl.h"

namespace Kelvo {
namespace System {

namespace {
struct GlobalPool {
   std::mutex mutex;
   ThreadPoolConfig config;
   ThreadPool* pool = nullptr;  // never destroyed: its threads may outlive static destruction
};

GlobalPool& GetGlobal() {
   static GlobalPool* global = new GlobalPool;
   return *global;
}
}  // namespace

ThreadPool& GetThreadPool() {
   GlobalPool& g = GetGlobal();
   std::lock_guard<std::mutex> lock(g.mutex);
   if (!g.pool) g.pool = new ThreadPoolImpl(g.config);
   return *g.pool;
}

// Once the pool exists, the new configuration is still stored, but the running pool keeps its own
// and a warning is logged.
void SetThreadPoolConfig(const ThreadPoolConfig& config) {
   GlobalPool& g = GetGlobal();
   std::lock_guard<std::mutex> lock(g.mutex);
   g.config = config;
   if (g.pool) {
      Service::Log(PoolLogger(), Service::kLogWarning,
                   "The thread pool already runs; its configuration stays as it was");
   }
}

// Returns a separate pool owned by the caller, unrelated to the global one.
std::unique_ptr<ThreadPool> CreateThreadPool(const ThreadPoolConfig& config) {
   return std::make_unique<ThreadPoolImpl>(config);
}

}  // namespace System
}  // namespace Kelvo
