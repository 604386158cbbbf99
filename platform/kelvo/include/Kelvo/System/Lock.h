// Locks and lockable objects.
//
// Mutex: Lock, Unlock, TryLock. RWLock, in operation order: LockShared,
// Lock (exclusive), Unlock (whichever mode the lock is held in), TryLockShared,
// Downgrade (exclusive to shared), TryLock, IsLockedExclusive, IsLocked.
// CreateRWLock's flags: bit 0 (value 1) makes waiting writers go before new
// readers; the other bits are accepted and have no effect. Unlocking a lock
// that is not held, or downgrading one not held exclusively, raises
// Kelvo::InvalidStateException.
//
// The lockable objects own one lock, created when they are constructed, and
// forward each operation to it one to one. RWLockableNotifiedObjectImpl calls
// BeforeWriteLockRelease with the lock held shared whenever an exclusive hold
// ends (unlock or downgrade), before another writer can take the lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "Kelvo/Object.h"

namespace Kelvo {
namespace System {

class Mutex : public virtual Object {
public:
   virtual void Lock() = 0;
   virtual void Unlock() = 0;
   virtual bool TryLock() = 0;
};

class RWLock : public virtual Object {
public:
   virtual void LockShared() = 0;
   virtual void Lock() = 0;
   virtual void Unlock() = 0;
   virtual bool TryLockShared() = 0;
   virtual void Downgrade() = 0;
   virtual bool TryLock() = 0;
   virtual bool IsLockedExclusive() const = 0;
   virtual bool IsLocked() const = 0;
};

// The system factory's lock creation.
Ref<Mutex> CreateMutex();
Ref<RWLock> CreateRWLock(int32_t flags);

// A mutex held by value.
class MutexValue {
public:
   void Lock() { _m.lock(); }
   void Unlock() { _m.unlock(); }
   bool TryLock() { return _m.try_lock(); }

private:
   std::mutex _m;
};

class LockableObject : public virtual Object {
public:
   virtual void Lock() = 0;
   virtual void Unlock() = 0;
   virtual bool TryLock() = 0;
};

class LockableObjectImpl : public virtual LockableObject, public ObjectImpl {
public:
   LockableObjectImpl();
   void Lock() override { _lock->Lock(); }
   void Unlock() override { _lock->Unlock(); }
   bool TryLock() override { return _lock->TryLock(); }

protected:
   ~LockableObjectImpl() override;

private:
   Ref<Mutex> _lock;
};

class RWLockableObject : public virtual Object {
public:
   virtual void LockShared() = 0;
   virtual void Lock() = 0;
   virtual void Unlock() = 0;
   virtual bool TryLockShared() = 0;
   virtual void Downgrade() = 0;
   virtual bool TryLock() = 0;
   virtual bool IsLockedExclusive() const = 0;
   virtual bool IsLocked() const = 0;
};

class RWLockableObjectImpl : public virtual RWLockableObject, public ObjectImpl {
public:
   RWLockableObjectImpl();
   void LockShared() override { _lock->LockShared(); }
   void Lock() override { _lock->Lock(); }
   void Unlock() override { _lock->Unlock(); }
   bool TryLockShared() override { return _lock->TryLockShared(); }
   void Downgrade() override { _lock->Downgrade(); }
   bool TryLock() override { return _lock->TryLock(); }
   bool IsLockedExclusive() const override { return _lock->IsLockedExclusive(); }
   bool IsLocked() const override { return _lock->IsLocked(); }

protected:
   ~RWLockableObjectImpl() override;

private:
   Ref<RWLock> _lock;
};

class RWLockableNotifiedObject : public virtual RWLockableObject {
public:
   virtual void BeforeWriteLockRelease() = 0;
};

class RWLockableNotifiedObjectImpl : public virtual RWLockableNotifiedObject,
                                     public RWLockableObjectImpl {
public:
   void Unlock() override;
   void Downgrade() override;
};

// Releases, when the scope ends, a MutexValue or a lockable object taken here.
class ScopedLockGuard {
public:
   explicit ScopedLockGuard(MutexValue& m) : _mutex(&m) { m.Lock(); }
   explicit ScopedLockGuard(LockableObject& o) : _object(&o) { o.Lock(); }
   ~ScopedLockGuard();
   ScopedLockGuard(const ScopedLockGuard&) = delete;
   ScopedLockGuard& operator=(const ScopedLockGuard&) = delete;

private:
   MutexValue* _mutex = nullptr;
   LockableObject* _object = nullptr;
};

// Holds any lock with Lock and Unlock (Mutex, RWLock exclusively, the
// lockable objects, MutexValue) for the scope: the constructor stores and
// locks it, the destructor unlocks it.
template <class Lockable>
class ScopedLock {
public:
   explicit ScopedLock(Lockable& lock) : _lock(lock) { _lock.Lock(); }
   explicit ScopedLock(Lockable* lock) : ScopedLock(*lock) {}
   explicit ScopedLock(const Ref<Lockable>& lock) : ScopedLock(*lock) {}
   ~ScopedLock() { _lock.Unlock(); }
   ScopedLock(const ScopedLock&) = delete;
   ScopedLock& operator=(const ScopedLock&) = delete;

private:
   Lockable& _lock;
};
template <class Lockable>
ScopedLock(Ref<Lockable>&) -> ScopedLock<Lockable>;
template <class Lockable>
ScopedLock(const Ref<Lockable>&) -> ScopedLock<Lockable>;

// Holds a reader-writer lockable's exclusive lock for the scope.
class WriteGuard {
public:
   explicit WriteGuard(RWLockableObject& o) : _object(o) { o.Lock(); }
   ~WriteGuard();
   WriteGuard(const WriteGuard&) = delete;
   WriteGuard& operator=(const WriteGuard&) = delete;

private:
   RWLockableObject& _object;
};

// Runs its function, when one is set, at the end of the scope.
class ScopeGuard {
public:
   ScopeGuard() = default;
   explicit ScopeGuard(std::function<void()> f) : _f(std::move(f)) {}
   ~ScopeGuard();
   void Set(std::function<void()> f) { _f = std::move(f); }
   void Dismiss() { _f = nullptr; }
   ScopeGuard(const ScopeGuard&) = delete;
   ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
   std::function<void()> _f;
};

}  // namespace System
}  // namespace Kelvo
