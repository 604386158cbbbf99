/*
 * Holds one connection's lifecycle state: close listeners keyed by token, a single unwritten
 * listener, a client-gone check, a hang-up watch and an arrival order number drawn from a
 * process-wide counter. Every mutable callback slot sits under _closeMutex, but callbacks run only
 * after the lock is released, so they may call back into the binding. A BindingOnStack makes a
 * binding the current thread's answer to GetCurrentBinding for its lifetime.
 */
#include "Kelvo/Http/Binding.h"

#include "Kelvo/System/Time.h"

namespace Kelvo {
namespace System {

namespace {
// Per thread, so each serving thread sees only the binding it has pushed.
thread_local ConnectionBinding* tCurrent = nullptr;
std::atomic<uint64_t> gArrivals{0};  // connects and requests, numbered as they come
// How soon after the connect a connection's first request counts from it.
constexpr int64_t kPromptRequestUs = 1000000;

// Numbers start at 1, so an order of 0 means none was ever assigned.
uint64_t NextArrival() { return gArrivals.fetch_add(1, std::memory_order_relaxed) + 1; }
}  // namespace

ConnectionBinding* GetCurrentBinding() { return tCurrent; }

uint64_t ConnectionBinding::AddCloseListener(std::function<void()> listener) {
   uint64_t token = 0;
   std::function<void()> watch;
   {
      std::lock_guard<std::mutex> g(_closeMutex);
      // A token of 0 after this block means the connection had already closed.
      if (!_closed) {
         _closeListeners.emplace(token = ++_lastToken, std::move(listener));
         watch = _hangUpWatch;
      }
   }
   if (token == 0) {
      // A listener added after the close runs at once, on the caller's thread, and gets no token
      // to remove.
      listener();
      return 0;
   }
   // Runs after registration so the watch sees the new listener in place.
   if (watch) watch();
   return token;
}

void ConnectionBinding::SetHangUpWatch(std::function<void()> watch) {
   std::lock_guard<std::mutex> g(_closeMutex);
   _hangUpWatch = std::move(watch);
}

void ConnectionBinding::RemoveCloseListener(uint64_t token) {
   std::lock_guard<std::mutex> g(_closeMutex);
   _closeListeners.erase(token);
}

void ConnectionBinding::MarkClosed() {
   std::map<uint64_t, std::function<void()>> listeners;
   std::function<void()> unwritten;
   {
      std::lock_guard<std::mutex> g(_closeMutex);
      // Idempotent: only the first call runs the listeners.
      if (_closed) return;
      _closed = true;
      listeners.swap(_closeListeners);
      unwritten.swap(_unwritten);
      _unwrittenSet.store(false, std::memory_order_release);
   }
   if (unwritten) unwritten();
   // The unwritten listener runs first, then close listeners in token order, which is the order
   // they were added.
   for (auto& [token, listener] : listeners) listener();
}

void ConnectionBinding::MarkHungUp() {
   std::map<uint64_t, std::function<void()>> listeners;
   {
      std::lock_guard<std::mutex> g(_closeMutex);
      // Runs and clears the current listeners without marking the connection closed, so listeners
      // added later stay registered until MarkClosed.
      listeners.swap(_closeListeners);
   }
   for (auto& [token, listener] : listeners) listener();
}

void ConnectionBinding::SetUnwrittenListener(std::function<void()> listener) {
   std::function<void()> replaced;
   {
      std::lock_guard<std::mutex> g(_closeMutex);
      if (!_closed) {
         replaced.swap(_unwritten);
         _unwritten = std::move(listener);
         _unwrittenSet.store(true, std::memory_order_release);
         return;
      }
   }
   // On a closed connection the listener is not stored but runs at once.
   listener();
}

void ConnectionBinding::DropUnwrittenListener() {
   std::function<void()> dropped;  // released outside the lock
   std::lock_guard<std::mutex> g(_closeMutex);
   dropped.swap(_unwritten);
   _unwrittenSet.store(false, std::memory_order_release);
}

bool ConnectionBinding::IsClosed() const {
   std::lock_guard<std::mutex> g(_closeMutex);
   return _closed;
}

bool ConnectionBinding::IsClientGone() const {
   std::function<bool()> check;
   {
      std::lock_guard<std::mutex> g(_closeMutex);
      if (_closed) return true;
      check = _clientGoneCheck;
   }
   // No check installed means the client counts as still there.
   return check && check();
}

void ConnectionBinding::SetClientGoneCheck(std::function<bool()> check) {
   std::lock_guard<std::mutex> g(_closeMutex);
   _clientGoneCheck = std::move(check);
}

uint64_t ConnectionBinding::GetRequestOrder() const { return _requestOrder.load(std::memory_order_acquire); }

void ConnectionBinding::NoteAccepted() {
   _acceptedUs = GetCoarseMonotonicTime();
   _requestOrder.store(NextArrival(), std::memory_order_release);
}

void ConnectionBinding::NoteRequest() {
   // A first request arriving within kPromptRequestUs of NoteAccepted keeps the order from the
   // connect; every later request, or a late first one, takes a fresh number. _requests grows in
   // both cases.
   if (_requests++ == 0 && GetCoarseMonotonicTime() - _acceptedUs <= kPromptRequestUs) return;
   _requestOrder.store(NextArrival(), std::memory_order_release);
}

// Saves the previous binding and restores it in the destructor, so nested scopes unwind in order.
BindingOnStack::BindingOnStack(ConnectionBinding* binding) : _previous(tCurrent) { tCurrent = binding; }
BindingOnStack::~BindingOnStack() { tCurrent = _previous; }

}  // namespace System
}  // namespace Kelvo
