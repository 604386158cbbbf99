// A reactor on poll(): one mutex, an interrupter, three operation queues
// keyed by descriptor and the timer queues. It keeps no per-descriptor state
// and never tries an operation before poll() reports its descriptor ready.
#ifndef ZELTA_BOOST_ASIO_DETAIL_POLL_REACTOR_HPP
#define ZELTA_BOOST_ASIO_DETAIL_POLL_REACTOR_HPP

#include <cstddef>
#include <limits>

#include <boost/asio/detail/config.hpp>
#include <boost/asio/detail/epoll_reactor.hpp>
#include <boost/asio/detail/mutex.hpp>
#include <boost/asio/detail/op_queue.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/detail/reactor_op_queue.hpp>
#include <boost/asio/detail/select_interrupter.hpp>
#include <boost/asio/detail/socket_types.hpp>
#include <boost/asio/detail/timer_queue.hpp>
#include <boost/asio/detail/timer_queue_set.hpp>
#include <boost/asio/detail/wait_op.hpp>
#include <boost/asio/execution_context.hpp>

namespace boost {
namespace asio {
namespace detail {

// Only a reference to scheduler is held (scheduler_), so a forward declaration is enough here.
class scheduler;

class poll_reactor : public execution_context_service_base<poll_reactor> {
public:
   // The values index op_queue_: connect_op shares 1 with write_op, so connect operations wait in
   // the write queue, and max_ops is the array size.
   enum op_types { read_op = 0, write_op = 1, connect_op = 1, except_op = 2, max_ops = 3 };
   // Unused; the type is the epoll reactor's so that both fit one interface.
   typedef epoll_reactor::per_descriptor_data per_descriptor_data;

   explicit poll_reactor(execution_context& ctx);
   ~poll_reactor();

   void shutdown();
   void notify_fork(execution_context::fork_event fork_ev);
   void init_task();
   // Returns 0 without touching any state, so registering a descriptor cannot fail.
   int register_descriptor(socket_type, per_descriptor_data&) { return 0; }
   int register_internal_descriptor(int op_type, socket_type descriptor, per_descriptor_data&, reactor_op* op);
   void move_descriptor(socket_type, per_descriptor_data&, per_descriptor_data&) {}
   void post_immediate_completion(reactor_op* op, bool is_continuation);
   void start_op(int op_type, socket_type descriptor, per_descriptor_data&, reactor_op* op, bool is_continuation,
                 bool allow_speculative);
   void cancel_ops(socket_type descriptor, per_descriptor_data&);
   void deregister_descriptor(socket_type descriptor, per_descriptor_data&, bool closing);
   void deregister_internal_descriptor(socket_type descriptor, per_descriptor_data&);
   void cleanup_descriptor_data(per_descriptor_data&) {}

   // Both timer-queue edits take mutex_, the same lock that schedule_timer and the cancels hold
   // while they use a queue.
   template <typename Time_Traits>
   void add_timer_queue(timer_queue<Time_Traits>& queue) {
      mutex::scoped_lock lock(mutex_);
      timer_queues_.insert(&queue);
   }
   template <typename Time_Traits>
   void remove_timer_queue(timer_queue<Time_Traits>& queue) {
      mutex::scoped_lock lock(mutex_);
      timer_queues_.erase(&queue);
   }
   template <typename Time_Traits>
   void schedule_timer(timer_queue<Time_Traits>& queue, const typename Time_Traits::time_type& time,
                       typename timer_queue<Time_Traits>::per_timer_data& timer, wait_op* op) {
      mutex::scoped_lock lock(mutex_);
      // After shutdown the op is not queued but handed to post_immediate, so it is posted right
      // away rather than left in a timer queue.
      if (shutdown_) {
         post_immediate(op, false);
         return;
      }
      // enqueue_timer returns true when the new timer is now the queue's earliest; only then is
      // the interrupter signalled, since a later timer cannot shorten the current wait.
      bool earliest = queue.enqueue_timer(time, timer, op);
      work_started();
      if (earliest) interrupter_.interrupt();
   }
   template <typename Time_Traits>
   std::size_t cancel_timer(timer_queue<Time_Traits>& queue, typename timer_queue<Time_Traits>::per_timer_data& timer,
                            std::size_t max_cancelled = (std::numeric_limits<std::size_t>::max)()) {
      // The cancelled ops are gathered under mutex_ but posted after unlocking, so posting never
      // runs with the lock held; n is how many were cancelled, at most max_cancelled, whose
      // default leaves the count unbounded.
      mutex::scoped_lock lock(mutex_);
      op_queue<operation> ops;
      std::size_t n = queue.cancel_timer(timer, ops, max_cancelled);
      lock.unlock();
      post_deferred_completions(ops);
      return n;
   }
   template <typename Time_Traits>
   void move_timer(timer_queue<Time_Traits>& queue, typename timer_queue<Time_Traits>::per_timer_data& target,
                   typename timer_queue<Time_Traits>::per_timer_data& source) {
      mutex::scoped_lock lock(mutex_);
      op_queue<operation> ops;
      // Waits still pending on target are cancelled before source's waits move into it, so target
      // ends with only source's; the cancelled ones are posted after unlocking, as in
      // cancel_timer.
      queue.cancel_timer(target, ops);
      queue.move_timer(target, source);
      lock.unlock();
      post_deferred_completions(ops);
   }

   void run(long usec, op_queue<operation>& ops);
   void interrupt();

   // Poll time-out in milliseconds for a wait in microseconds (negative:
   // block, 0: do not wait), before the timers shorten it.
   static int poll_timeout_msec(long usec);

private:
   void work_started();
   void post_immediate(operation* op, bool is_continuation);
   void post_deferred_completions(op_queue<operation>& ops);
   void cancel_ops_unlocked(socket_type descriptor, const boost::system::error_code& ec);

   scheduler& scheduler_;
   mutex mutex_;
   // Signalled by schedule_timer when a new timer becomes the earliest.
   select_interrupter interrupter_;
   // One queue per op_types index, each keyed by descriptor.
   reactor_op_queue<socket_type> op_queue_[max_ops];
   timer_queue_set timer_queues_;
   // Read by schedule_timer to post timer waits at once instead of queuing them.
   bool shutdown_;
};

}  // namespace detail
}  // namespace asio
}  // namespace boost

#endif  // ZELTA_BOOST_ASIO_DETAIL_POLL_REACTOR_HPP
