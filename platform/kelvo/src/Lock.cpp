/*
 * Provides mutex and reader-writer lock objects and the guards built on them. RWLockImpl keeps a
 * writer flag, a reader count and a count of waiting writers under one std::mutex. All waiters
 * block on one condition variable, which is notified on each release and downgrade. The notified
 * variant runs BeforeWriteLockRelease while holding the lock shared after a downgrade, so readers
 * may enter but no writer until it returns.
 */
#include "Kelvo/System/Lock.h"

#include <thread>

#include "Kelvo/Exception.h"

namespace Kelvo {
namespace System {

namespace {

class MutexImpl : public Mutex, public ObjectImpl {
public:
   void Lock() override { _m.lock(); }
   void Unlock() override { _m.unlock(); }
   bool TryLock() override { return _m.try_lock(); }

private:
   std::mutex _m;
};

class RWLockImpl : public RWLock, public ObjectImpl {
public:
   // Only bit 0 of flags is read: it makes waiting writers hold back new readers. CreateRWLock(3)
   // below sets it.
   explicit RWLockImpl(int32_t flags) : _preferWriters((flags & 1) != 0) {}

   void LockShared() override {
      std::unique_lock<std::mutex> g(_m);
      _cv.wait(g, [&] { return CanRead(); });
      ++_readers;
   }
   void Lock() override {
      std::unique_lock<std::mutex> g(_m);
      ++_waitingWriters;
      // The writer is counted while it waits, so with _preferWriters set, CanRead refuses new
      // readers and a steady flow of readers cannot starve it.
      _cv.wait(g, [&] { return !_writer && _readers == 0; });
      --_waitingWriters;
      _writer = true;
   }
   void Unlock() override {
      {
         std::lock_guard<std::mutex> g(_m);
         // The lock records no owner: with a writer present the call releases the writer,
         // otherwise it releases one reader.
         if (_writer) {
            _writer = false;
         } else if (_readers > 0) {
            --_readers;
         } else {
            throw InvalidStateException("Unlock of a lock that is not held");
         }
      }
      _cv.notify_all();
   }
   bool TryLockShared() override {
      std::lock_guard<std::mutex> g(_m);
      if (!CanRead()) return false;
      ++_readers;
      return true;
   }
   void Downgrade() override {
      {
         std::lock_guard<std::mutex> g(_m);
         if (!_writer) throw InvalidStateException("Downgrade of a lock not held exclusively");
         _writer = false;
         // The writer becomes a reader in the same critical section, so no other writer can get in
         // between.
         ++_readers;
      }
      _cv.notify_all();
   }
   bool TryLock() override {
      std::lock_guard<std::mutex> g(_m);
      // Unlike the blocking path, this takes the lock even while writers are waiting.
      if (_writer || _readers > 0) return false;
      _writer = true;
      return true;
   }
   bool IsLockedExclusive() const override {
      std::lock_guard<std::mutex> g(_m);
      return _writer;
   }
   bool IsLocked() const override {
      std::lock_guard<std::mutex> g(_m);
      return _writer || _readers > 0;
   }

private:
   bool CanRead() const { return !_writer && !(_preferWriters && _waitingWriters > 0); }

   mutable std::mutex _m;
   std::condition_variable _cv;
   const bool _preferWriters;
   bool _writer = false;
   int _readers = 0;
   int _waitingWriters = 0;
};

}  // namespace

Ref<Mutex> CreateMutex() { return Ref<Mutex>(new MutexImpl()); }
Ref<RWLock> CreateRWLock(int32_t flags) { return Ref<RWLock>(new RWLockImpl(flags)); }

LockableObjectImpl::LockableObjectImpl() : _lock(CreateMutex()) {}
LockableObjectImpl::~LockableObjectImpl() = default;

RWLockableObjectImpl::RWLockableObjectImpl() : _lock(CreateRWLock(3)) {}
RWLockableObjectImpl::~RWLockableObjectImpl() = default;

void RWLockableNotifiedObjectImpl::Unlock() {
   // The lock is downgraded first, so the hook runs with it held shared. If the hook throws, the
   // lock is still released and the exception rethrown.
   if (RWLockableObjectImpl::IsLockedExclusive()) {
      RWLockableObjectImpl::Downgrade();
      try {
         BeforeWriteLockRelease();
      } catch (...) {
         RWLockableObjectImpl::Unlock();
         throw;
      }
   }
   RWLockableObjectImpl::Unlock();
}

void RWLockableNotifiedObjectImpl::Downgrade() {
   RWLockableObjectImpl::Downgrade();
   // After the hook the caller keeps holding the lock shared.
   BeforeWriteLockRelease();
}

ScopedLockGuard::~ScopedLockGuard() {
   if (_mutex) _mutex->Unlock();
   else if (_object) _object->Unlock();
}

WriteGuard::~WriteGuard() { _object.Unlock(); }

// Exceptions from the function are swallowed, because a destructor that throws during unwinding
// would terminate the program.
ScopeGuard::~ScopeGuard() {
   if (_f) {
      try {
         _f();
      } catch (...) {
      }
   }
}

}  // namespace System
}  // namespace Kelvo
