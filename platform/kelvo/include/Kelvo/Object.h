// Counted objects: Kelvo::Object (interface, virtual base), Kelvo::ObjectImpl
// (atomic 32-bit count, deleted at zero), Kelvo::Ref (intrusive reference),
// Kelvo::WeakRef (yields a Ref only while the object lives) and
// Kelvo::AtomicRef (a shared Ref swapped atomically).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

namespace Kelvo {

class WeakControl;

class Object {
public:
   virtual void IncRef() = 0;
   virtual void DecRef() = 0;
   virtual std::string ToString() const;

protected:
   virtual ~Object() = default;
};

class ObjectImpl : public virtual Object {
public:
   ObjectImpl() = default;
   ObjectImpl(const ObjectImpl&) : Object() {}
   ObjectImpl& operator=(const ObjectImpl&) { return *this; }

   void IncRef() override { _refCount.fetch_add(1, std::memory_order_relaxed); }
   void DecRef() override;
   int32_t GetRefCount() const { return _refCount.load(std::memory_order_acquire); }

   // Control block for weak references; created on first use.
   WeakControl* _GetWeakControl();

protected:
   ~ObjectImpl() override;
   virtual void _OnLastRef() {}
   virtual void _OnDelete() {}

private:
   friend class WeakControl;
   // Takes a reference unless the count already reached zero.
   bool _TryIncRefFromNonZero();

   std::atomic<int32_t> _refCount{0};
   std::atomic<WeakControl*> _weak{nullptr};
};

// Intrusive counted reference. Assignment takes the new reference before it
// drops the old one, so self-assignment keeps the object alive.
template <class T>
class Ref {
public:
   Ref() noexcept = default;
   Ref(std::nullptr_t) noexcept {}
   Ref(T* p) noexcept : _p(p) { if (_p) Inc(_p); }
   Ref(const Ref& o) noexcept : Ref(o._p) {}
   Ref(Ref&& o) noexcept : _p(o._p) { o._p = nullptr; }
   template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
   Ref(const Ref<U>& o) noexcept : Ref(static_cast<T*>(o.get())) {}
   template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
   Ref(Ref<U>&& o) noexcept : _p(o.Detach()) {}
   ~Ref() { if (_p) Dec(_p); }

   Ref& operator=(const Ref& o) noexcept { Reset(o._p); return *this; }
   Ref& operator=(Ref&& o) noexcept {
      if (this != &o) { T* old = _p; _p = o._p; o._p = nullptr; if (old) Dec(old); }
      return *this;
   }
   Ref& operator=(T* p) noexcept { Reset(p); return *this; }

   void Reset(T* p = nullptr) noexcept {
      if (p) Inc(p);
      T* old = _p;
      _p = p;
      if (old) Dec(old);
   }
   // Hands the held reference to the caller (count unchanged).
   T* Detach() noexcept { T* p = _p; _p = nullptr; return p; }
   // Takes over a reference that the caller already owns.
   void Attach(T* p) noexcept { T* old = _p; _p = p; if (old) Dec(old); }

   T* get() const noexcept { return _p; }
   T* operator->() const noexcept { return _p; }
   T& operator*() const noexcept { return *_p; }
   explicit operator bool() const noexcept { return _p != nullptr; }
   bool operator==(const Ref& o) const noexcept { return _p == o._p; }
   bool operator!=(const Ref& o) const noexcept { return _p != o._p; }
   bool operator==(std::nullptr_t) const noexcept { return _p == nullptr; }
   bool operator!=(std::nullptr_t) const noexcept { return _p != nullptr; }

private:
   static void Inc(T* p) noexcept { static_cast<Object*>(p)->IncRef(); }
   static void Dec(T* p) noexcept { static_cast<Object*>(p)->DecRef(); }
   T* _p = nullptr;
};

template <class T, class... A>
Ref<T> MakeRef(A&&... a) { return Ref<T>(new T(std::forward<A>(a)...)); }

template <class T, class U>
Ref<T> DynamicCast(const Ref<U>& r) { return Ref<T>(dynamic_cast<T*>(r.get())); }

// Shared between an ObjectImpl and its weak references; outlives the object.
class WeakControl {
public:
   void AddWeak() { _weakCount.fetch_add(1, std::memory_order_relaxed); }
   void ReleaseWeak();
   // Called by the release that took the object's count to zero.
   void Expire();
   // The object with one more reference, or null once its count reached zero.
   ObjectImpl* TryPromote();

private:
   friend class ObjectImpl;
   std::mutex _mutex;
   ObjectImpl* _object = nullptr;
   std::atomic<int32_t> _weakCount{1};  // one for the object itself
};

template <class T>
class WeakRef {
public:
   WeakRef() = default;
   WeakRef(T* p) { Set(p); }
   WeakRef(const Ref<T>& r) { Set(r.get()); }
   WeakRef(const WeakRef& o) : _ctl(o._ctl), _p(o._p) { if (_ctl) _ctl->AddWeak(); }
   WeakRef& operator=(const WeakRef& o) {
      if (this != &o) { Clear(); _ctl = o._ctl; _p = o._p; if (_ctl) _ctl->AddWeak(); }
      return *this;
   }
   ~WeakRef() { Clear(); }

   // A counted reference while the object lives, none after.
   Ref<T> Promote() const {
      if (!_ctl) return nullptr;
      ObjectImpl* o = _ctl->TryPromote();  // holds one reference when non-null
      Ref<T> r;
      if (o) r.Attach(_p);
      return r;
   }
   // The same into out: without a link out is emptied and the answer is
   // false; otherwise out holds the object (empty once it died) and the
   // answer says whether the object still lived.
   bool Promote(Ref<T>& out) const {
      out = Promote();
      return out != nullptr;
   }

private:
   void Set(T* p) {
      if (!p) return;
      ObjectImpl* impl = dynamic_cast<ObjectImpl*>(static_cast<Object*>(p));
      if (!impl) return;
      _ctl = impl->_GetWeakControl();
      _ctl->AddWeak();
      _p = p;
   }
   void Clear() { if (_ctl) _ctl->ReleaseWeak(); _ctl = nullptr; _p = nullptr; }
   WeakControl* _ctl = nullptr;
   T* _p = nullptr;
};

// A counted reference shared between threads; loads and swaps are atomic.
template <class T>
class AtomicRef {
public:
   Ref<T> Load() const { std::lock_guard<std::mutex> g(_m); return _r; }
   Ref<T> Exchange(Ref<T> r) { std::lock_guard<std::mutex> g(_m); std::swap(_r, r); return r; }
   void Store(Ref<T> r) { Exchange(std::move(r)); }
   // Stores desired when the held object is expected; true when stored.
   bool CompareExchange(T* expected, Ref<T> desired) {
      std::lock_guard<std::mutex> g(_m);
      if (_r.get() != expected) return false;
      std::swap(_r, desired);
      return true;
   }

private:
   mutable std::mutex _m;
   Ref<T> _r;
};

}  // namespace Kelvo
