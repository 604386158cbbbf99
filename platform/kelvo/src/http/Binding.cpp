#include "Kelvo/Http/Binding.h"

namespace Kelvo {
namespace System {

namespace {
thread_local ConnectionBinding* tCurrent = nullptr;
}

ConnectionBinding* GetCurrentBinding() { return tCurrent; }

BindingOnStack::BindingOnStack(ConnectionBinding* binding) : _previous(tCurrent) { tCurrent = binding; }
BindingOnStack::~BindingOnStack() { tCurrent = _previous; }

}  // namespace System
}  // namespace Kelvo
