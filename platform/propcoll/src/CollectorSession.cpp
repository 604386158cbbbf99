/*
 * Runs one session's collect in steps the collector calls in order. TakePlan takes the pending
 * changes and plans each filter, and ReadPlans reads them. NoteFailures records which reads
 * failed, and Updates diffs and trims to a page. Then Commit makes the snapshots what was
 * reported, or PutBack returns the changes for the next collect.
 */
#include "CollectorSession.h"

namespace Ovrel {
namespace PropcollDetail {

CollectReads ReadPlans(const CollectPlan& plan, const LookupFn& lookup, const ReadFn& read) {
   CollectReads reads;
   for (size_t i = 0; i < plan.filters.size(); ++i) {
      const auto& [id, spec] = plan.filters[i];
      // A kNothing plan makes no snapshot, so that filter is neither diffed nor committed this
      // time.
      if (plan.plans[i].kind == FilterPlan::Kind::kNothing) continue;
      FilterSnapshot snapshot = ReadPlan(id, spec.get(), plan.plans[i], lookup, read);
      (snapshot.failed ? reads.failed : reads.snapshots).push_back(std::move(snapshot));
   }
   return reads;
}

CollectPlan CollectorSession::TakePlan(size_t maxUpdates, bool retryDue) {
   CollectPlan plan;
   // The swap empties pending, so changes recorded during the reads land in a fresh log; PutBack
   // merges these back if nothing was sent.
   plan.changes.swap(pending);
   plan.full = needsFull;
   // Cleared before the reads so Record, which does nothing while needsFull is set, records
   // changes made during them.
   needsFull = false;
   plan.filters = state.GetFilters();
   // a page reads at most the owed objects it can send
   size_t owedBudget = maxUpdates ? maxUpdates : kAnyOwed;
   for (const auto& filter : plan.filters) {
      // A full plan overrides this skip, so a session that needs full snapshots reads its failing
      // filters too.
      if (!plan.full && !retryDue && failing.count(filter.first)) {
         plan.plans.emplace_back();  // stays stale until the retry
         continue;
      }
      plan.plans.push_back(plan.full ? FilterPlan{FilterPlan::Kind::kFull, {}, {}}
                                     : state.Plan(filter.first, plan.changes, owedBudget));
      plan.owedRead = plan.owedRead || !plan.plans.back().owed.empty();
   }
   return plan;
}

bool CollectorSession::NoteFailures(const CollectPlan& plan, const std::vector<FilterSnapshot>& failed) {
   // a filter whose read failed reports nothing now and looks again
   std::set<std::string> now;
   // Failing filters skipped this time stay failing, the rest are rebuilt from this collect, e.g.
   // failing {a,b}, a skipped, b read fine, c failed gives {a,c}.
   for (size_t i = 0; i < plan.filters.size(); ++i)
      if (failing.count(plan.filters[i].first) && plan.plans[i].kind == FilterPlan::Kind::kNothing)
         now.insert(plan.filters[i].first);
   for (const auto& snapshot : failed) {
      state.MarkStale(snapshot.id);
      now.insert(snapshot.id);
   }
   failing.swap(now);
   return !failed.empty();
}

Kelvo::Ref<Core::PropertyCollector::UpdateSet> CollectorSession::Updates(const std::vector<FilterSnapshot>& snapshots,
                                                                          size_t maxUpdates, SentUpdates& sent,
                                                                          bool& cut) const {
   Kelvo::Ref<Core::PropertyCollector::UpdateSet> updates = state.Diff(snapshots);
   // objects owed by an earlier page go out before newer changes
   cut = updates && maxUpdates &&
         TruncateUpdates(updates.get(), maxUpdates, sent,
                         [this](const std::string& filter, const std::string& id) { return state.IsOwed(filter, id); });
   return updates;
}

void CollectorSession::Commit(const std::vector<FilterSnapshot>& snapshots,
                              Core::PropertyCollector::UpdateSet* updates, bool cut, const SentUpdates& sent) {
   // The sent record is passed only when cut, so the state learns which objects went out and which
   // stay owed.
   state.Commit(snapshots, cut ? &sent : nullptr);
   if (!updates) return;
   // objects still owed go out on the next calls
   if (cut || state.HasOwed()) updates->truncated = true;
   // The version advances only when there is an update set, e.g. version 4 gives "5".
   updates->version = std::to_string(++version);
}

void CollectorSession::PutBack(const CollectPlan& plan) {
   // The OR keeps a full need that Record set meanwhile by overflowing the log.
   needsFull = needsFull || plan.full;
   for (const auto& [id, paths] : plan.changes) Record(id, paths);
}

}  // namespace PropcollDetail
}  // namespace Ovrel
