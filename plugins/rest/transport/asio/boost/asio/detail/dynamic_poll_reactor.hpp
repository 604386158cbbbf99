// The reactor service of the REST/JSON plug-in's I/O context. When created it
// builds Boost.Asio's epoll reactor and keeps it when six probe descriptors
// (TCP socket, Unix socket, both ends of a pipe and of a socket pair) can be
// registered with it; otherwise it uses poll_reactor. Every reactor
// operation forwards to the selected implementation.
#ifndef ZELTA_BOOST_ASIO_DETAIL_DYNAMIC_POLL_REACTOR_HPP
#define ZELTA_BOOST_ASIO_DETAIL_DYNAMIC_POLL_REACTOR_HPP

#include <cstddef>
#include <limits>
#include <memory>

#include <boost/asio/detail/epoll_reactor.hpp>
#include <boost/asio/detail/poll_reactor.hpp>

namespace boost {
namespace asio {
namespace detail {

// Holds one reactor behind reactor_interface and forwards every call that code written against a
// reactor type makes to it, so sockets and timers act the same whichever reactor was picked.
// Descriptor calls go straight through reactor_interface_impl to the held reactor. The timer calls
// are member templates, which cannot be virtual, so each one first wraps its arguments in a stack
// object derived from timer_operation_interface. The impl then calls that object's run with its
// own reactor, and the matching overload makes the typed call. A wrapper lives only for the call
// that built it, so it can hold its arguments by reference.
class dynamic_poll_reactor : public execution_context_service_base<dynamic_poll_reactor> {
public:
   // These values go unchanged to the selected reactor, so they must index its operation queues as
   // its own would; connect_op shares write_op's slot, so a connect waits for the descriptor to
   // become writable.
   enum op_types { read_op = 0, write_op = 1, connect_op = 1, except_op = 2, max_ops = 3 };
   // poll_reactor is handed this same epoll_reactor type, so both reactors must accept it as their
   // per-descriptor data.
   typedef epoll_reactor::per_descriptor_data per_descriptor_data;

   // One timer call, replayed on whichever reactor was selected.
   class timer_operation_interface {
   public:
      virtual ~timer_operation_interface() = default;
      // One overload per reactor: the impl's r_ has a concrete type, so the call made inside run
      // is resolved at compile time.
      virtual void run(poll_reactor& r) = 0;
      virtual void run(epoll_reactor& r) = 0;
   };

   template <typename Time_Traits>
   class add_timer_queue_operation : public timer_operation_interface {
   public:
      // The queue is held by reference; the operation is built and run within one call to
      // add_timer_queue, so the queue outlives it.
      explicit add_timer_queue_operation(timer_queue<Time_Traits>& q) : queue_(q) {}
      void run(poll_reactor& r) override { r.add_timer_queue(queue_); }
      void run(epoll_reactor& r) override { r.add_timer_queue(queue_); }

   private:
      timer_queue<Time_Traits>& queue_;
   };

   template <typename Time_Traits>
   class remove_timer_queue_operation : public timer_operation_interface {
   public:
      explicit remove_timer_queue_operation(timer_queue<Time_Traits>& q) : queue_(q) {}
      void run(poll_reactor& r) override { r.remove_timer_queue(queue_); }
      void run(epoll_reactor& r) override { r.remove_timer_queue(queue_); }

   private:
      timer_queue<Time_Traits>& queue_;
   };

   template <typename Time_Traits>
   class schedule_timer_operation : public timer_operation_interface {
   public:
      schedule_timer_operation(timer_queue<Time_Traits>& q, const typename Time_Traits::time_type& time,
                               typename timer_queue<Time_Traits>::per_timer_data& timer, wait_op* op)
         : queue_(q), time_(time), timer_(timer), op_(op) {}
      void run(poll_reactor& r) override { r.schedule_timer(queue_, time_, timer_, op_); }
      void run(epoll_reactor& r) override { r.schedule_timer(queue_, time_, timer_, op_); }

   private:
      timer_queue<Time_Traits>& queue_;
      // A reference to the caller's time is safe only because run is called before schedule_timer
      // returns.
      const typename Time_Traits::time_type& time_;
      typename timer_queue<Time_Traits>::per_timer_data& timer_;
      wait_op* op_;
   };

   template <typename Time_Traits>
   class cancel_timer_operation : public timer_operation_interface {
   public:
      cancel_timer_operation(timer_queue<Time_Traits>& q, typename timer_queue<Time_Traits>::per_timer_data& timer,
                             std::size_t max_cancelled)
         : queue_(q), timer_(timer), max_cancelled_(max_cancelled) {}
      // The count of cancelled waits is kept here because the interface's cancel_timer returns
      // void; the outer cancel_timer reads it after the call.
      void run(poll_reactor& r) override { result = r.cancel_timer(queue_, timer_, max_cancelled_); }
      void run(epoll_reactor& r) override { result = r.cancel_timer(queue_, timer_, max_cancelled_); }
      std::size_t result = 0;

   private:
      timer_queue<Time_Traits>& queue_;
      typename timer_queue<Time_Traits>::per_timer_data& timer_;
      std::size_t max_cancelled_;
   };

   // The fifth timer call: moving a timer (steady timers call it when moved).
   template <typename Time_Traits>
   class move_timer_operation : public timer_operation_interface {
   public:
      move_timer_operation(timer_queue<Time_Traits>& q, typename timer_queue<Time_Traits>::per_timer_data& target,
                           typename timer_queue<Time_Traits>::per_timer_data& source)
         : queue_(q), target_(target), source_(source) {}
      void run(poll_reactor& r) override { r.move_timer(queue_, target_, source_); }
      void run(epoll_reactor& r) override { r.move_timer(queue_, target_, source_); }

   private:
      timer_queue<Time_Traits>& queue_;
      typename timer_queue<Time_Traits>::per_timer_data& target_;
      typename timer_queue<Time_Traits>::per_timer_data& source_;
   };

   // The reactor calls made virtual, so impl_ can point at either reactor; the five timer calls
   // take a wrapper in place of typed arguments.
   class reactor_interface {
   public:
      virtual ~reactor_interface() = default;
      virtual void shutdown() = 0;
      virtual void notify_fork(execution_context::fork_event fork_ev) = 0;
      virtual void init_task() = 0;
      virtual int register_descriptor(socket_type descriptor, per_descriptor_data& data) = 0;
      virtual int register_internal_descriptor(int op_type, socket_type descriptor, per_descriptor_data& data,
                                               reactor_op* op) = 0;
      virtual void move_descriptor(socket_type descriptor, per_descriptor_data& target, per_descriptor_data& source) = 0;
      virtual void post_immediate_completion(reactor_op* op, bool is_continuation) = 0;
      virtual void start_op(int op_type, socket_type descriptor, per_descriptor_data& data, reactor_op* op,
                            bool is_continuation, bool allow_speculative) = 0;
      virtual void cancel_ops(socket_type descriptor, per_descriptor_data& data) = 0;
      virtual void deregister_descriptor(socket_type descriptor, per_descriptor_data& data, bool closing) = 0;
      virtual void deregister_internal_descriptor(socket_type descriptor, per_descriptor_data& data) = 0;
      virtual void cleanup_descriptor_data(per_descriptor_data& data) = 0;
      virtual void add_timer_queue(timer_operation_interface& op) = 0;
      virtual void remove_timer_queue(timer_operation_interface& op) = 0;
      virtual void schedule_timer(timer_operation_interface& op) = 0;
      virtual void cancel_timer(timer_operation_interface& op) = 0;
      virtual void move_timer(timer_operation_interface& op) = 0;
      virtual void run(long usec, op_queue<operation>& ops) = 0;
      virtual void interrupt() = 0;
   };

   // Owns one reactor of type R by value and passes each call straight on to it.
   template <class R>
   class reactor_interface_impl : public reactor_interface {
   public:
      // The reactor is constructed here with the execution context, so creating this object
      // creates the reactor.
      explicit reactor_interface_impl(execution_context& ctx) : r_(ctx) {}
      void shutdown() override { r_.shutdown(); }
      void notify_fork(execution_context::fork_event fork_ev) override { r_.notify_fork(fork_ev); }
      void init_task() override { r_.init_task(); }
      int register_descriptor(socket_type d, per_descriptor_data& data) override { return r_.register_descriptor(d, data); }
      int register_internal_descriptor(int op_type, socket_type d, per_descriptor_data& data, reactor_op* op) override {
         return r_.register_internal_descriptor(op_type, d, data, op);
      }
      void move_descriptor(socket_type d, per_descriptor_data& target, per_descriptor_data& source) override {
         r_.move_descriptor(d, target, source);
      }
      void post_immediate_completion(reactor_op* op, bool is_continuation) override {
         r_.post_immediate_completion(op, is_continuation);
      }
      void start_op(int op_type, socket_type d, per_descriptor_data& data, reactor_op* op, bool is_continuation,
                    bool allow_speculative) override {
         r_.start_op(op_type, d, data, op, is_continuation, allow_speculative);
      }
      void cancel_ops(socket_type d, per_descriptor_data& data) override { r_.cancel_ops(d, data); }
      void deregister_descriptor(socket_type d, per_descriptor_data& data, bool closing) override {
         r_.deregister_descriptor(d, data, closing);
      }
      void deregister_internal_descriptor(socket_type d, per_descriptor_data& data) override {
         r_.deregister_internal_descriptor(d, data);
      }
      void cleanup_descriptor_data(per_descriptor_data& data) override { r_.cleanup_descriptor_data(data); }
      // op.run(r_) picks the poll_reactor or epoll_reactor overload from r_'s static type, which
      // is how the typed timer arguments reach a reactor chosen at run time.
      void add_timer_queue(timer_operation_interface& op) override { op.run(r_); }
      void remove_timer_queue(timer_operation_interface& op) override { op.run(r_); }
      void schedule_timer(timer_operation_interface& op) override { op.run(r_); }
      void cancel_timer(timer_operation_interface& op) override { op.run(r_); }
      void move_timer(timer_operation_interface& op) override { op.run(r_); }
      void run(long usec, op_queue<operation>& ops) override { r_.run(usec, ops); }
      void interrupt() override { r_.interrupt(); }

   private:
      // Destroyed with the impl, so freeing impl_ destroys the reactor.
      R r_;
   };

   explicit dynamic_poll_reactor(execution_context& ctx);
   ~dynamic_poll_reactor();

   // Only shutdown and notify_fork override the service base; the other members keep a reactor's
   // names and signatures so callers need not know which reactor is used.
   void shutdown() override { impl_->shutdown(); }
   void notify_fork(execution_context::fork_event fork_ev) override { impl_->notify_fork(fork_ev); }
   void init_task() { impl_->init_task(); }
   int register_descriptor(socket_type d, per_descriptor_data& data) { return impl_->register_descriptor(d, data); }
   int register_internal_descriptor(int op_type, socket_type d, per_descriptor_data& data, reactor_op* op) {
      return impl_->register_internal_descriptor(op_type, d, data, op);
   }
   void move_descriptor(socket_type d, per_descriptor_data& target, per_descriptor_data& source) {
      impl_->move_descriptor(d, target, source);
   }
   void post_immediate_completion(reactor_op* op, bool is_continuation) {
      impl_->post_immediate_completion(op, is_continuation);
   }
   void start_op(int op_type, socket_type d, per_descriptor_data& data, reactor_op* op, bool is_continuation,
                 bool allow_speculative) {
      impl_->start_op(op_type, d, data, op, is_continuation, allow_speculative);
   }
   void cancel_ops(socket_type d, per_descriptor_data& data) { impl_->cancel_ops(d, data); }
   void deregister_descriptor(socket_type d, per_descriptor_data& data, bool closing) {
      impl_->deregister_descriptor(d, data, closing);
   }
   void deregister_internal_descriptor(socket_type d, per_descriptor_data& data) {
      impl_->deregister_internal_descriptor(d, data);
   }
   void cleanup_descriptor_data(per_descriptor_data& data) { impl_->cleanup_descriptor_data(data); }

   // Each timer method builds its wrapper on the stack and hands it over; the wrapper dies when
   // the method returns, after the reactor has used it.
   template <typename Time_Traits>
   void add_timer_queue(timer_queue<Time_Traits>& queue) {
      add_timer_queue_operation<Time_Traits> op(queue);
      impl_->add_timer_queue(op);
   }
   template <typename Time_Traits>
   void remove_timer_queue(timer_queue<Time_Traits>& queue) {
      remove_timer_queue_operation<Time_Traits> op(queue);
      impl_->remove_timer_queue(op);
   }
   template <typename Time_Traits>
   void schedule_timer(timer_queue<Time_Traits>& queue, const typename Time_Traits::time_type& time,
                       typename timer_queue<Time_Traits>::per_timer_data& timer, wait_op* wait) {
      schedule_timer_operation<Time_Traits> op(queue, time, timer, wait);
      impl_->schedule_timer(op);
   }
   template <typename Time_Traits>
   std::size_t cancel_timer(timer_queue<Time_Traits>& queue, typename timer_queue<Time_Traits>::per_timer_data& timer,
                            std::size_t max_cancelled = (std::numeric_limits<std::size_t>::max)()) {
      cancel_timer_operation<Time_Traits> op(queue, timer, max_cancelled);
      impl_->cancel_timer(op);
      // The count set inside run: a timer with three pending waits and max_cancelled 1 gives 1
      // when the reactor cancels up to that limit.
      return op.result;
   }
   template <typename Time_Traits>
   void move_timer(timer_queue<Time_Traits>& queue, typename timer_queue<Time_Traits>::per_timer_data& target,
                   typename timer_queue<Time_Traits>::per_timer_data& source) {
      move_timer_operation<Time_Traits> op(queue, target, source);
      impl_->move_timer(op);
   }

   // usec bounds how long the reactor may wait for events; completed operations are pushed onto
   // ops for the caller to run.
   void run(long usec, op_queue<operation>& ops) { impl_->run(usec, ops); }
   void interrupt() { impl_->interrupt(); }

   // True when the epoll reactor was selected.
   bool uses_epoll() const { return epoll_; }
   // Test seam: contexts created while set skip epoll and use poll_reactor.
   static void select_poll_reactor_for_tests(bool on);

   static std::unique_ptr<reactor_interface> create_epoll_reactor(execution_context& ctx);
   // Registers and deregisters descriptor; throws boost::system::system_error
   // with the registration's error number.
   static void probe_descriptor(reactor_interface& r, int descriptor);

private:
   // Every forwarding member dereferences impl_ without a check, so it must hold a reactor from
   // construction until destruction.
   std::unique_ptr<reactor_interface> impl_;
   // True only when the epoll reactor was kept; stays false when poll_reactor is used.
   bool epoll_ = false;
};

}  // namespace detail
}  // namespace asio
}  // namespace boost

#endif  // ZELTA_BOOST_ASIO_DETAIL_DYNAMIC_POLL_REACTOR_HPP
