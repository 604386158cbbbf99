#include "ConnectionPool.h"

#include <mutex>
#include <string>
#include <vector>

#include "ClientFailure.h"
#include "Kelvo/System/DescriptorBudget.h"

namespace Kelvo {
namespace Http {

// The connections of every pool together, and the idle ones among them, the
// one idle longest first.
struct ProcessConnections {
   using IdleList =
      boost::intrusive::list<PooledConnection,
                             boost::intrusive::member_hook<PooledConnection, boost::intrusive::list_member_hook<>,
                                                           &PooledConnection::inProcess>>;

   std::mutex mutex;
   std::condition_variable placeFreed;  // a connection was given back or closed anywhere
   IdleList idle;
   int open = 0;
   int waiting = 0;  // calls waiting for a place under the process's bound

   static ProcessConnections& Get() {
      static ProcessConnections* const connections = new ProcessConnections;  // outlives every pool
      return *connections;
   }

   // Takes an idle connection out of both lists; its pool keeps the place.
   void Unlink(PooledConnection& idleOne) {
      idle.erase(idle.iterator_to(idleOne));
      idleOne.pool->_idle.erase(idleOne.pool->_idle.iterator_to(idleOne));
   }

   // Takes the oldest idle connection out, to be closed outside the lock,
   // and frees its place in its pool and here.
   void EvictOldest(std::vector<std::unique_ptr<PooledConnection>>& evicted) {
      PooledConnection& oldest = idle.front();
      Unlink(oldest);
      --oldest.pool->_open;
      --open;
      oldest.pool->_freed.notify_one();
      evicted.emplace_back(&oldest);
   }
};

namespace {

ClientFailure NoFreeConnection(int64_t waitUs, const std::string& inUse) {
   return ClientFailure(ClientFailure::Kind::kNotSent,
                        "no free connection within " + std::to_string(waitUs) + " us (all " + inUse + " in use)");
}

}  // namespace

ConnectionPool::~ConnectionPool() { Close(); }

ConnectionPool::Taken ConnectionPool::Take(bool mayReuse, int64_t waitUs) {
   ProcessConnections& process = ProcessConnections::Get();
   const ClientClock::time_point start = ClientClock::now();
   const ClientClock::time_point deadline = DeadlineIn(waitUs);
   Taken taken;
   std::vector<std::unique_ptr<PooledConnection>> evicted;  // closed after the lock
   {
      std::unique_lock<std::mutex> lock(process.mutex);
      bool waited = false;
      int processBound = 0;
      for (;;) {
         if (mayReuse && !_idle.empty()) {
            PooledConnection& last = _idle.back();
            process.Unlink(last);
            taken.place.reset(&last);
            taken.reused = true;
            break;
         }
         bool processFull = false;
         if (_open < _bound) {
            processBound = System::GetDescriptorBudget().managerConnections;
            while (process.open >= processBound && !process.idle.empty()) process.EvictOldest(evicted);
            if (process.open < processBound) {
               ++_open;
               ++process.open;
               taken.place = std::make_unique<PooledConnection>();
               break;
            }
            processFull = true;
         } else if (!mayReuse && !_idle.empty()) {
            // the place of the pool's oldest idle connection passes to the retry
            PooledConnection& oldest = _idle.front();
            process.Unlink(oldest);
            evicted.emplace_back(&oldest);
            taken.place = std::make_unique<PooledConnection>();
            break;
         }
         if (ClientClock::now() >= deadline) {
            if (processFull)
               throw NoFreeConnection(waitUs, std::to_string(processBound) + " connections of the process");
            throw NoFreeConnection(waitUs, std::to_string(_bound));
         }
         waited = true;
         ++_waiting;
         if (processFull) ++process.waiting;
         (processFull ? process.placeFreed : _freed).wait_until(lock, deadline);
         if (processFull) --process.waiting;
         --_waiting;
      }
      taken.place->pool = this;
      taken.place->epoch = _epoch;
      if (waited) taken.waited = ClientClock::now() - start;
   }
   return taken;
}

void ConnectionPool::GiveBack(std::unique_ptr<PooledConnection> place, bool keep) {
   ProcessConnections& process = ProcessConnections::Get();
   bool wakeProcess = false;
   {
      std::lock_guard<std::mutex> lock(process.mutex);
      if (keep && place->connection && place->epoch == _epoch) {
         _idle.push_back(*place);
         process.idle.push_back(*place);
         place.release();
      } else {
         --_open;
         --process.open;
      }
      wakeProcess = process.waiting > 0;
   }
   _freed.notify_one();
   if (wakeProcess) process.placeFreed.notify_all();
   // a connection not kept closes here, outside the lock
}

void ConnectionPool::Close() {
   ProcessConnections& process = ProcessConnections::Get();
   std::vector<std::unique_ptr<PooledConnection>> idle;
   bool wakeProcess = false;
   {
      std::lock_guard<std::mutex> lock(process.mutex);
      ++_epoch;
      while (!_idle.empty()) {
         PooledConnection& one = _idle.front();
         process.Unlink(one);
         idle.emplace_back(&one);
      }
      _open -= static_cast<int>(idle.size());
      process.open -= static_cast<int>(idle.size());
      wakeProcess = process.waiting > 0 && !idle.empty();
   }
   _freed.notify_all();
   if (wakeProcess) process.placeFreed.notify_all();
}

int ConnectionPool::GetWaiting() const {
   std::lock_guard<std::mutex> lock(ProcessConnections::Get().mutex);
   return _waiting;
}

}  // namespace Http
}  // namespace Kelvo
