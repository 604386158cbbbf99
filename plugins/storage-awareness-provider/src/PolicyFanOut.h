// The fan-out of the policy operations: one asynchronous call per work item,
// a chunk of calls at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "Ovrel/DataArray.h"
#include "PyCppOvrel/AsyncCallWaiter.h"

namespace ZeltaJolmer {

template <class Element>
using ResultArrayRef = Kelvo::Ref<Ovrel::DataArray<Element>>;

template <class Element>
using ResultWaiter = PyCppOvrel::AsyncCallWaiter<ResultArrayRef<Element>>;

// Starts start(item) for up to chunk items at once, waits for them in the
// order they were started and appends each call's elements to out; then the
// next chunk. The first call that threw makes this throw the same
// exception; the chunk's calls not yet waited for are left to end on their
// own (each owns its inputs).
template <class Element, class Item, class Start>
void FanOutInChunks(const std::vector<Item>& items, size_t chunk, Start start, Ovrel::DataArray<Element>& out) {
   for (size_t first = 0; first < items.size(); first += chunk) {
      const size_t end = std::min(items.size(), first + chunk);
      std::vector<Kelvo::Ref<ResultWaiter<Element>>> waiters;
      waiters.reserve(end - first);
      for (size_t i = first; i < end; ++i) waiters.push_back(start(items[i]));
      for (auto& waiter : waiters) {
         waiter->Wait(-1);
         const ResultArrayRef<Element>& result = waiter->GetResult();
         if (!result) continue;
         for (size_t i = 0; i < result->GetCollectionLength(); ++i) out.Append(result->Get(i));
      }
   }
}

}  // namespace ZeltaJolmer
