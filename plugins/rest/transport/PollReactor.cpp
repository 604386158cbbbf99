/*
 * A poll()-based reactor for Boost.Asio. Operations wait in per-type queues (read, write, except)
 * keyed by descriptor, and one mutex guards those queues and the shutdown flag. start_op queues an
 * operation and wakes a blocked poll through the interrupter when it is the first one for that
 * descriptor in its queue. run rebuilds the pollfd list from the queues on every pass, polls
 * without the lock, then moves ready operations and expired timers into the caller's queue.
 * Cancellation posts aborted operations to the scheduler, and shutdown abandons whatever is still
 * queued.
 */
#include <poll.h>

#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/detail/poll_reactor.hpp>
#include <boost/asio/detail/scheduler.hpp>
#include <boost/asio/error.hpp>

namespace boost {
namespace asio {
namespace detail {

poll_reactor::poll_reactor(execution_context& ctx)
   : execution_context_service_base<poll_reactor>(ctx), scheduler_(use_service<scheduler>(ctx)), shutdown_(false) {}

poll_reactor::~poll_reactor() { shutdown(); }

void poll_reactor::shutdown() {
   mutex::scoped_lock lock(mutex_);
   shutdown_ = true;
   lock.unlock();
   op_queue<operation> ops;
   // Once shutdown_ is set, start_op posts new operations straight to the scheduler, so these
   // queues can only shrink from here.
   for (int i = 0; i < max_ops; ++i) op_queue_[i].get_all_operations(ops);
   timer_queues_.get_all_timers(ops);
   scheduler_.abandon_operations(ops);
}

void poll_reactor::notify_fork(execution_context::fork_event fork_ev) {
   if (fork_ev == execution_context::fork_child) interrupter_.recreate();
}

void poll_reactor::init_task() { scheduler_.init_task(); }

int poll_reactor::register_internal_descriptor(int op_type, socket_type descriptor, per_descriptor_data&,
                                               reactor_op* op) {
   mutex::scoped_lock lock(mutex_);
   // Unlike start_op, this counts no work with the scheduler and always wakes the poll.
   op_queue_[op_type].enqueue_operation(descriptor, op);
   interrupter_.interrupt();
   return 0;
}

void poll_reactor::post_immediate_completion(reactor_op* op, bool is_continuation) {
   scheduler_.post_immediate_completion(op, is_continuation);
}

void poll_reactor::start_op(int op_type, socket_type descriptor, per_descriptor_data&, reactor_op* op,
                            bool is_continuation, bool) {
   mutex::scoped_lock lock(mutex_);
   if (shutdown_) {
      post_immediate_completion(op, is_continuation);
      return;
   }
   bool first = op_queue_[op_type].enqueue_operation(descriptor, op);
   // Each queued operation is counted as outstanding work until the scheduler completes it.
   scheduler_.work_started();
   if (first) interrupter_.interrupt();
}

void poll_reactor::cancel_ops(socket_type descriptor, per_descriptor_data&) {
   mutex::scoped_lock lock(mutex_);
   cancel_ops_unlocked(descriptor, boost::asio::error::operation_aborted);
}

void poll_reactor::deregister_descriptor(socket_type descriptor, per_descriptor_data&, bool) {
   mutex::scoped_lock lock(mutex_);
   cancel_ops_unlocked(descriptor, boost::asio::error::operation_aborted);
}

void poll_reactor::deregister_internal_descriptor(socket_type descriptor, per_descriptor_data&) {
   mutex::scoped_lock lock(mutex_);
   op_queue<operation> ops;  // destroyed uncompleted when it goes
   for (int i = 0; i < max_ops; ++i) op_queue_[i].cancel_operations(descriptor, ops);
}

int poll_reactor::poll_timeout_msec(long usec) {
   const long max_msec = 300000;
   if (usec == 0) return 0;
   if (usec < 0) return static_cast<int>(max_msec);
   // Rounds up so poll never returns before the deadline: 1500 usec gives 1499/1000+1 = 2 ms, and
   // 1000 usec gives 1 ms.
   long msec = (usec - 1) / 1000 + 1;
   return static_cast<int>(msec > max_msec ? max_msec : msec);
}

void poll_reactor::run(long usec, op_queue<operation>& ops) {
   mutex::scoped_lock lock(mutex_);
   bool waiting = !op_queue_[read_op].empty() || !op_queue_[write_op].empty() || !op_queue_[except_op].empty();
   // A non-blocking pass with nothing to wait for makes no system call.
   if (usec == 0 && !waiting && timer_queues_.all_empty()) return;

   static const short kEvents[max_ops] = {POLLIN, POLLOUT, POLLPRI};
   std::vector<pollfd> fds;
   std::unordered_map<int, size_t> index;
   // The interrupter sits at index 0, which the result loop treats as a wake-up rather than I/O.
   fds.push_back(pollfd{interrupter_.read_descriptor(), POLLIN, 0});
   for (int type = 0; type < max_ops; ++type) {
      for (auto it = op_queue_[type].begin(); it != op_queue_[type].end(); ++it) {
         // One pollfd per descriptor: a descriptor waiting to both read and write gets a single
         // entry with POLLIN|POLLOUT.
         auto found = index.find(it->first);
         if (found == index.end()) {
            index.emplace(it->first, fds.size());
            fds.push_back(pollfd{it->first, kEvents[type], 0});
         } else {
            fds[found->second].events |= kEvents[type];
         }
      }
   }
   int timeout = poll_timeout_msec(usec);
   // The nearest timer can shorten the wait.
   timeout = static_cast<int>(timer_queues_.wait_duration_msec(timeout));

   // The lock is dropped during the wait so other threads can queue operations and interrupt.
   // Operations queued meanwhile are polled on the next pass.
   lock.unlock();
   int ready = ::poll(fds.data(), fds.size(), timeout);
   lock.lock();

   // An invalid descriptor counts as an error: its operations are performed
   // and fail, instead of being polled again at once forever.
   const short kError = POLLERR | POLLHUP | POLLNVAL;
   // poll's result counts entries with nonzero revents, so the scan stops once all of them are
   // handled.
   for (size_t k = 0; k < fds.size() && ready > 0; ++k) {
      short r = fds[k].revents;
      if (!r) continue;
      --ready;
      if (k == 0) {
         // If the interrupter cannot be drained, it is rebuilt so later wake-ups still work.
         if (!interrupter_.reset()) interrupter_.recreate();
         continue;
      }
      int fd = fds[k].fd;
      if (r & (POLLPRI | kError)) op_queue_[except_op].perform_operations(fd, ops);
      if (r & (POLLIN | kError)) op_queue_[read_op].perform_operations(fd, ops);
      if (r & (POLLOUT | kError)) op_queue_[write_op].perform_operations(fd, ops);
   }
   timer_queues_.get_ready_timers(ops);
}

void poll_reactor::interrupt() { interrupter_.interrupt(); }

void poll_reactor::work_started() { scheduler_.work_started(); }

void poll_reactor::post_immediate(operation* op, bool is_continuation) {
   scheduler_.post_immediate_completion(op, is_continuation);
}

void poll_reactor::post_deferred_completions(op_queue<operation>& ops) { scheduler_.post_deferred_completions(ops); }

void poll_reactor::cancel_ops_unlocked(socket_type descriptor, const boost::system::error_code& ec) {
   bool cancelled = false;
   op_queue<operation> ops;
   // cancel_operations is evaluated first so every queue is cancelled; putting `cancelled ||`
   // first would skip the rest once one succeeded.
   for (int i = 0; i < max_ops; ++i) cancelled = op_queue_[i].cancel_operations(descriptor, ops, ec) || cancelled;
   scheduler_.post_deferred_completions(ops);
   // Wakes the poll so the cancelled descriptor is dropped from its list.
   if (cancelled) interrupter_.interrupt();
}

}  // namespace detail
}  // namespace asio
}  // namespace boost
