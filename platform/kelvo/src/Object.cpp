#include "Kelvo/Object.h"

#include "Kelvo/Exception.h"

#include <cstdio>
#include <typeinfo>

namespace Kelvo {

std::string Object::ToString() const {
   char buf[64];
   std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(this));
   return std::string("<") + TypeName(typeid(*this)) + " " + buf + ">";
}

// The release that takes the count to zero is the only one that destroys:
// promotion never raises a zero count, so the object cannot come back.
void ObjectImpl::DecRef() {
   if (_refCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
   if (WeakControl* ctl = _weak.load(std::memory_order_acquire)) ctl->Expire();
   _OnLastRef();
   delete this;
}

bool ObjectImpl::_TryIncRefFromNonZero() {
   int32_t n = _refCount.load(std::memory_order_relaxed);
   while (n > 0) {
      if (_refCount.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel,
                                          std::memory_order_relaxed))
         return true;
   }
   return false;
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

// Runs before the object is deleted; a promotion in progress holds the
// mutex, so it finishes (and fails on the zero count) before the delete.
void WeakControl::Expire() {
   std::lock_guard<std::mutex> g(_mutex);
   _object = nullptr;
}

ObjectImpl* WeakControl::TryPromote() {
   std::lock_guard<std::mutex> g(_mutex);
   if (!_object || !_object->_TryIncRefFromNonZero()) return nullptr;
   return _object;
}

}  // namespace Kelvo
