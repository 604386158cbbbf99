// A list that only grows and is read without a lock or a reference count:
// each Append publishes a longer copy and keeps the earlier copies until the
// list is destroyed, so a list read stays valid while its owner lives.
// For short lists filled at start-up and read on every call.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace Kelvo {

template <class T>
class AppendOnlyList {
public:
   AppendOnlyList() {
      _copies.push_back(std::make_unique<const std::vector<T>>());
      _current.store(_copies.back().get());
   }
   AppendOnlyList(const AppendOnlyList&) = delete;
   AppendOnlyList& operator=(const AppendOnlyList&) = delete;

   const std::vector<T>& Read() const { return *_current.load(std::memory_order_acquire); }

   void Append(T item) {
      std::lock_guard<std::mutex> g(_appendMutex);
      auto longer = std::make_unique<std::vector<T>>(*_current.load(std::memory_order_relaxed));
      longer->push_back(std::move(item));
      _current.store(longer.get(), std::memory_order_release);
      _copies.push_back(std::move(longer));
   }

private:
   std::mutex _appendMutex;
   std::vector<std::unique_ptr<const std::vector<T>>> _copies;
   std::atomic<const std::vector<T>*> _current{nullptr};
};

}  // namespace Kelvo
