#include "Kelvo/Http/Binding.h"

namespace Kelvo {
namespace System {

namespace {
thread_local ConnectionBinding* tCurrent = nullptr;
}

ConnectionBinding* GetCurrentBinding() { return tCurrent; }

uint64_t ConnectionBinding::AddCloseListener(std::function<void()> listener) {
   {
      std::lock_guard<std::mutex> g(_closeMutex);
      if (!_closed) {
         _closeListeners.emplace(++_lastToken, std::move(listener));
         return _lastToken;
      }
   }
   listener();
   return 0;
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
