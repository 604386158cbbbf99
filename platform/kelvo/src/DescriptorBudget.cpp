/*
 * Splits the process's file-descriptor limit among client connections, manager connections and a
 * reserve, and publishes the result for readers that take no lock. On first use
 * GetDescriptorBudget builds a budget from the RLIMIT_NOFILE soft limit and the number of
 * descriptors already open; SetDescriptorBudget can replace it later. Each budget put in force is
 * appended to a deque that never shrinks, so a reference handed out earlier stays valid after a
 * replacement. Readers reach the newest budget through an atomic pointer stored with release and
 * loaded with acquire ordering.
 */
#include "Kelvo/System/DescriptorBudget.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

namespace Kelvo {
namespace System {

namespace {

// The limit is capped at 1 << 20 descriptors, and the reserve's margin is at least kMinMargin.
constexpr int kMostFiles = 1 << 20;
constexpr int kMinMargin = 32;

struct Budgets {
   std::mutex mutex;
   // push_back on a deque keeps references to earlier elements valid, which the returned
   // references rely on.
   std::deque<DescriptorBudget> made;  // every budget put in force; readers may hold any of them
   std::atomic<const DescriptorBudget*> current{nullptr};
};

Budgets& GetBudgets() {
   // Never destroyed, so references held by other static objects outlive static destruction.
   static Budgets* budgets = new Budgets;
   return *budgets;
}

const DescriptorBudget* Publish(Budgets& budgets, const DescriptorBudget& budget) {
   std::lock_guard<std::mutex> guard(budgets.mutex);
   budgets.made.push_back(budget);
   const DescriptorBudget* published = &budgets.made.back();
   budgets.current.store(published, std::memory_order_release);
   return published;
}

}  // namespace

std::string DescriptorBudget::ToString() const {
   return "Descriptor budget of " + std::to_string(limit) + ": " + std::to_string(clientConnections) +
          " client connections (of them " + std::to_string(lookupWaits) + " may wait for a cookie look-up, " +
          std::to_string(shortWaits) + " on the manager, " + std::to_string(longWaits) + " for tasks, " +
          std::to_string(longWaitsPerOwner) + " of those of one user), " + std::to_string(managerConnections) +
          " manager connections, " + std::to_string(reserved) + " for files, libraries, listeners and a margin";
}

DescriptorBudget MakeDescriptorBudget(int limit, int openNow) {
   DescriptorBudget budget;
   budget.limit = std::clamp(limit, 1, kMostFiles);
   // Example: limit 1024 and 20 open give reserved 20 + max(32, 64) = 84, shared 940, manager
   // min(clamp(156,16,1024), 470) = 156, client 784, each wait kind 196, and 98 per owner. If
   // openNow reaches the limit, shared is 0, and both connection counts still come out as 1.
   budget.reserved = std::min(budget.limit, std::max(openNow, 0) + std::max(kMinMargin, budget.limit / 16));
   const int shared = budget.limit - budget.reserved;
   budget.managerConnections = std::max(1, std::min(std::clamp(shared / 6, 16, 1024), shared / 2));
   budget.clientConnections = std::max(1, shared - budget.managerConnections);
   const int quarter = std::max(1, budget.clientConnections / 4);
   budget.lookupWaits = quarter;
   budget.shortWaits = quarter;
   budget.longWaits = quarter;
   budget.longWaitsPerOwner = std::max(1, quarter / 2);
   return budget;
}

int CurrentFileLimit() {
   rlimit limit{};
   // A failed query or an unlimited soft limit both yield the cap.
   if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMostFiles;
   return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, kMostFiles));
}

int CountOpenDescriptors() {
   DIR* dir = ::opendir("/proc/self/fd");
   // Without /proc, no open descriptors are counted.
   if (!dir) return 0;
   int count = 0;
   while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ++count;
   ::closedir(dir);
   // Entries starting with a dot, that is "." and "..", are skipped.
   return count - 1;  // the listing's own
}

const DescriptorBudget& GetDescriptorBudget() {
   Budgets& budgets = GetBudgets();
   // Two threads may both build a budget; the second check under the lock lets only the first
   // publish, and the other's copy is discarded.
   if (const DescriptorBudget* current = budgets.current.load(std::memory_order_acquire)) return *current;
   DescriptorBudget made = MakeDescriptorBudget(CurrentFileLimit(), CountOpenDescriptors());
   std::lock_guard<std::mutex> guard(budgets.mutex);
   if (const DescriptorBudget* current = budgets.current.load(std::memory_order_acquire)) return *current;
   budgets.made.push_back(made);
   budgets.current.store(&budgets.made.back(), std::memory_order_release);
   return budgets.made.back();
}

// The given budget is published as it stands, without clamping or recomputing.
void SetDescriptorBudget(const DescriptorBudget& budget) { Publish(GetBudgets(), budget); }

}  // namespace System
}  // namespace Kelvo
