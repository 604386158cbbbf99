#include "Kelvo/Object.h"

#include <cstdio>
#include <typeinfo>

namespace Kelvo {

std::string Object::ToString() const {
   char buf[64];
   std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(this));
   return std::string("<") + typeid(*this).name() + " " + buf + ">";
}

void ObjectImpl::DecRef() {
   if (_refCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
   WeakControl* ctl = _weak.load(std::memory_order_acquire);
   if (ctl && !ctl->TryExpire(this)) return;  // a weak reference revived it
   _OnLastRef();
   delete this;
}

ObjectImpl::~ObjectImpl() {
   _OnDelete();
   if (WeakControl* ctl = _weak.load(std::memory_order_acquire)) ctl->ReleaseWeak();
}

WeakControl* ObjectImpl::_GetWeakControl() {
   WeakControl* ctl = _weak.load(std::memory_order_acquire);
   if (ctl) return ctl;
   auto* fresh = new WeakControl;
   fresh->_object = this;
   if (_weak.compare_exchange_strong(ctl, fresh, std::memory_order_acq_rel)) return fresh;
   delete fresh;
   return ctl;
}

void WeakControl::ReleaseWeak() {
   if (_weakCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool WeakControl::TryExpire(ObjectImpl* self) {
   std::lock_guard<std::mutex> g(_mutex);
   if (self->GetRefCount() != 0) return false;
   _object = nullptr;
   return true;
}

ObjectImpl* WeakControl::TryPromote() {
   std::lock_guard<std::mutex> g(_mutex);
   if (!_object) return nullptr;
   _object->IncRef();
   return _object;
}

}  // namespace Kelvo
