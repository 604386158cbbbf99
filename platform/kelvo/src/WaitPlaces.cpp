/*
 * Keeps process-wide counts of round-trip and task waits under one mutex, and refuses a place once
 * the descriptor budget's bound for it is full. Take and Give must pair with the same length and
 * owner. A task wait counts in the total and in its owner's tally, and Give erases the tally when
 * it reaches zero.
 */
#include "WaitPlaces.h"

#include <mutex>
#include <unordered_map>

#include "Kelvo/System/DescriptorBudget.h"

namespace Kelvo {
namespace System {

namespace {

struct Counts {
   std::mutex mutex;
   int roundTrips = 0;
   int tasks = 0;
   std::unordered_map<std::string, int> tasksByOwner;
};

Counts& GetCounts() {
   // Never freed, so calls made during static destruction still find the counts.
   static Counts* counts = new Counts;
   return *counts;
}

[[noreturn]] void Refuse(const std::string& what, int bound) {
   throw WaitRefusedException("Too many calls are waiting " + what + " (" + std::to_string(bound) +
                              ", the most at once); try again later");
}

}  // namespace

void WaitPlaces::Take(WaitLength length, const std::string& owner) {
   const DescriptorBudget& budget = GetDescriptorBudget();
   Counts& counts = GetCounts();
   std::lock_guard<std::mutex> guard(counts.mutex);
   if (length == WaitLength::kRoundTrip) {
      if (counts.roundTrips >= budget.shortWaits) Refuse("on the manager", budget.shortWaits);
      ++counts.roundTrips;
      return;
   }
   if (counts.tasks >= budget.longWaits) Refuse("for tasks", budget.longWaits);
   int& mine = counts.tasksByOwner[owner];
   if (mine >= budget.longWaitsPerOwner) {
      // operator[] has just inserted a zero entry, which only happens when longWaitsPerOwner is 0
      // or less; erasing it keeps refused owners out of the map.
      if (mine == 0) counts.tasksByOwner.erase(owner);
      Refuse("for tasks in one user's name", budget.longWaitsPerOwner);
   }
   ++mine;
   ++counts.tasks;
}

void WaitPlaces::Give(WaitLength length, const std::string& owner) {
   Counts& counts = GetCounts();
   std::lock_guard<std::mutex> guard(counts.mutex);
   if (length == WaitLength::kRoundTrip) {
      --counts.roundTrips;
      return;
   }
   --counts.tasks;
   auto mine = counts.tasksByOwner.find(owner);
   // An owner not in the map leaves only the total decremented.
   if (mine != counts.tasksByOwner.end() && --mine->second <= 0) counts.tasksByOwner.erase(mine);
}

int WaitPlaces::Taken(WaitLength length) {
   Counts& counts = GetCounts();
   std::lock_guard<std::mutex> guard(counts.mutex);
   return length == WaitLength::kRoundTrip ? counts.roundTrips : counts.tasks;
}

}  // namespace System
}  // namespace Kelvo
