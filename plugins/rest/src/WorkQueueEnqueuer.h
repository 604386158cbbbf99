// The executor of the REST/JSON plug-in: hands each task to a Kelvo work queue.
#pragma once

#include <functional>

#include "Kelvo/System/ThreadPool.h"

namespace ZunTovan {

class WorkQueueEnqueuer {
public:
   explicit WorkQueueEnqueuer(Kelvo::Ref<Kelvo::System::WorkQueue> queue) : _queue(std::move(queue)) {}
   void operator()(std::function<void()> task) const { _queue->Enqueue(std::move(task)); }

private:
   Kelvo::Ref<Kelvo::System::WorkQueue> _queue;
};

}  // namespace ZunTovan
