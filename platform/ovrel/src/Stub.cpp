/*
 * RequestContext is a mutex-guarded map from keys to values that travels with calls. StubImpl
 * sends method calls for one managed object reference through an adapter and passes along the
 * current request context. Synchronous calls go through _Invoke and asynchronous ones through
 * _StartInvoke; the _Task variants forward to them unchanged. The context can be replaced while
 * calls run and is guarded by its own mutex.
 */
#include "Ovrel/Stub.h"

#include "Ovrel/MoRef.h"

namespace Ovrel {

void RequestContext::Set(const std::string& key, Any* value) {
   std::lock_guard<std::mutex> g(_mutex);
   // Assigning to an existing key replaces the earlier value.
   _values[key] = value;
}

Kelvo::Ref<Any> RequestContext::Get(const std::string& key) const {
   std::lock_guard<std::mutex> g(_mutex);
   auto it = _values.find(key);
   // A missing key yields an empty reference rather than throwing.
   return it == _values.end() ? Kelvo::Ref<Any>() : it->second;
}

std::vector<std::pair<std::string, Kelvo::Ref<Any>>> RequestContext::GetEntries() const {
   std::lock_guard<std::mutex> g(_mutex);
   // Returns a copy taken under the lock, so callers can iterate over it without holding the lock.
   return {_values.begin(), _values.end()};
}

StubImpl::StubImpl(MoRef* ref, StubAdapter* adapter, RequestContext* context)
   : _ref(ref), _adapter(adapter), _context(context) {}

StubImpl::~StubImpl() {
   _context = nullptr;
   _adapter = nullptr;
   _ref = nullptr;
}

// Called before each adapter use, so an unregistered method or a stub without an adapter throws
// instead of dereferencing null.
ManagedMethod* StubImpl::Checked(ManagedMethod* method) {
   if (!method) throw Kelvo::NotInitializedException("Method object not registered; call InitializeStaticTypes");
   if (!_adapter) throw Kelvo::NotInitializedException("Stub has no adapter");
   return method;
}

void StubImpl::_Invoke(ManagedMethod* method, std::vector<Kelvo::Ref<Any>>& args, Kelvo::Ref<Any>& result) {
   Checked(method);
   _adapter->Invoke(_ref.get(), method, args, result, _GetRequestContext());
}

void StubImpl::_Invoke_Task(ManagedMethod* method, std::vector<Kelvo::Ref<Any>>& args,
                            Kelvo::Ref<Any>& result) {
   _Invoke(method, args, result);
}

void StubImpl::_Invoke_Task(ManagedMethod* method, std::vector<Kelvo::Ref<Any>>& args) {
   // _Invoke requires a result slot, which is then dropped.
   Kelvo::Ref<Any> ignored;
   _Invoke(method, args, ignored);
}

void StubImpl::_StartInvoke(ManagedMethod* method, const std::vector<Kelvo::Ref<Any>>& args,
                            const InvokeCallback& callback, Kelvo::Ref<Kelvo::System::ScheduledItem>& item) {
   Checked(method);
   _adapter->StartInvoke(_ref.get(), method, args, _GetRequestContext(), callback, item);
}

void StubImpl::_StartInvoke_Task(ManagedMethod* method, const std::vector<Kelvo::Ref<Any>>& args,
                                 const InvokeCallback& callback,
                                 Kelvo::Ref<Kelvo::System::ScheduledItem>& item) {
   _StartInvoke(method, args, callback, item);
}

RequestContext* StubImpl::_GetRequestContext() {
   std::lock_guard<std::mutex> g(_contextMutex);
   return _context.get();
}

void StubImpl::_SetRequestContext(RequestContext* context) {
   // The old context is swapped into keep and released when keep goes out of scope. That happens
   // after the lock guard is destroyed, so the release runs outside the mutex.
   Kelvo::Ref<RequestContext> keep(context);
   std::lock_guard<std::mutex> g(_contextMutex);
   std::swap(_context, keep);
}

}  // namespace Ovrel
