// Calls run on the framework thread pool and waited for by their caller.
//
// AsyncCallWaiter<T>::Start(callable, arguments...) copies the callable and
// its arguments into the waiter, posts the call to the pool at once and
// answers the caller's reference. Wait(timeoutMs) answers whether the call
// finished within the time (-1: no limit; any other negative time is an
// invalid argument); Wait(-1) runs the call on the waiting thread when no
// pool thread has taken it yet, so waiting callers never depend on a free
// pool thread. GetResult, after the call finished, throws the
// exception the call threw (the same exception object, of its own class),
// else answers the result; before, it throws Kelvo::InvalidStateException.
//
// The posted job holds a reference to its waiter until it ended, so a caller
// may give up waiting and drop its reference at any time. A job the pool
// drops without running it (a pool shut down) finishes its waiter with
// Kelvo::InvalidStateException. No exception leaves the job.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <tuple>
#include <utility>

#include "Kelvo/Object.h"
#include "Kelvo/System/Condition.h"
#include "Kelvo/System/Lock.h"

namespace PyCppOvrel {

class AsyncCallWaiterBase : public Kelvo::ObjectImpl {
public:
   // The stored result of a call.
   class ResultHolder {
   public:
      virtual ~ResultHolder() = default;
   };
   template <class T>
   class ResultHolderImpl : public ResultHolder {
   public:
      explicit ResultHolderImpl(T v) : value(std::move(v)) {}
      T value;
   };
   // The call and its arguments; runs once.
   class Executor {
   public:
      virtual ~Executor() = default;
      virtual std::unique_ptr<ResultHolder> Run() = 0;
   };
   template <class T, class Call>
   class ExecutorImpl;

   bool Wait(int64_t timeoutMs);
   bool IsFinished();

protected:
   explicit AsyncCallWaiterBase(std::unique_ptr<Executor> executor);
   ~AsyncCallWaiterBase() override;

   // Posts the call to the framework thread pool.
   void _Schedule();
   // The finished call's result; throws its exception, or
   // Kelvo::InvalidStateException while it runs.
   ResultHolder* _GetFinishedResult();

private:
   class Job;
   std::unique_ptr<Executor> TakeExecutor();
   void Run();
   void Drop();
   void Finish(std::unique_ptr<ResultHolder> result, std::exception_ptr error);

   Kelvo::Ref<Kelvo::System::Mutex> _lock;
   Kelvo::Ref<Kelvo::System::Condition> _finishedSignal;
   std::unique_ptr<Executor> _executor;
   std::unique_ptr<ResultHolder> _result;
   std::exception_ptr _exception;
   bool _finished = false;
};

template <class T, class Call>
class AsyncCallWaiterBase::ExecutorImpl : public AsyncCallWaiterBase::Executor {
public:
   explicit ExecutorImpl(Call call) : _call(std::move(call)) {}
   std::unique_ptr<ResultHolder> Run() override { return std::make_unique<ResultHolderImpl<T>>(_call()); }

private:
   Call _call;
};

template <class T>
class AsyncCallWaiter : public AsyncCallWaiterBase {
public:
   // Members are called on their object argument (a pointer or counted
   // reference, which the waiter keeps until the call ended).
   template <class F, class... Args>
   static Kelvo::Ref<AsyncCallWaiter> Start(F&& callable, Args&&... args) {
      auto call = [f = std::forward<F>(callable), bound = std::make_tuple(std::forward<Args>(args)...)]() mutable -> T {
         return std::apply([&f](auto&... a) -> T { return std::invoke(f, a...); }, bound);
      };
      using Impl = ExecutorImpl<T, decltype(call)>;
      Kelvo::Ref<AsyncCallWaiter> waiter(new AsyncCallWaiter(std::make_unique<Impl>(std::move(call))));
      waiter->_Schedule();
      return waiter;
   }

   const T& GetResult() { return static_cast<ResultHolderImpl<T>*>(_GetFinishedResult())->value; }

private:
   using AsyncCallWaiterBase::AsyncCallWaiterBase;
};

}  // namespace PyCppOvrel
