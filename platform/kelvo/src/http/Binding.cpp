#include "Kelvo/Http/Binding.h"

namespace Kelvo {
namespace System {

namespace {
thread_local ConnectionBinding* tCurrent = nullptr;
}

ConnectionBinding* GetCurrentBinding() { return tCurrent; }

uint64_t ConnectionBinding::AddCloseListener(std::function<void()> listener) {
   uint64_t token = 0;
   std::function<void()> watch;
   {
      std::lock_guard<std::mutex> g(_closeMutex);
      if (!_closed) {
         _closeListeners.emplace(token = ++_lastToken, std::move(listener));
         watch = _hangUpWatch;
      }
   }
   if (token == 0) {
      listener();
      return 0;
   }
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
   {
      std::lock_guard<std::mutex> g(_closeMutex);
      if (_closed) return;
      _closed = true;
      listeners.swap(_closeListeners);
   }
   for (auto& [token, listener] : listeners) listener();
}

bool ConnectionBinding::IsClosed() const {
   std::lock_guard<std::mutex> g(_closeMutex);
   return _closed;
}

BindingOnStack::BindingOnStack(ConnectionBinding* binding) : _previous(tCurrent) { tCurrent = binding; }
BindingOnStack::~BindingOnStack() { tCurrent = _previous; }

}  // namespace System
}  // namespace Kelvo
