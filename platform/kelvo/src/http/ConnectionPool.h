// The connections of one or more user agents (an agent and those made from
// it with another cookie store) to one place: at most the pool's bound of
// them, idle ones kept for later calls, the last given back first. Every pool
// of the process together holds at most the descriptor budget's
// managerConnections (Kelvo/System/DescriptorBudget.h, read whenever a
// connection is about to be opened): when that bound is reached, the
// connection idle longest in any pool is closed to make room, and with none
// idle the call waits for a place. One process-wide mutex guards the counts
// and the idle lists of every pool; no socket is closed under it.
#pragma once

#include <boost/intrusive/list.hpp>

#include <condition_variable>
#include <cstdint>
#include <memory>

#include "ClientConnection.h"

namespace Kelvo {
namespace Http {

class ConnectionPool;

// A connection's place in a pool: its connection (none yet for a new
// place), and while idle its links in the pool's and the process's lists.
struct PooledConnection {
   std::unique_ptr<ClientConnection> connection;
   uint64_t epoch = 0;  // the pool's Close count when its place was taken
   ConnectionPool* pool = nullptr;
   boost::intrusive::list_member_hook<> inPool;
   boost::intrusive::list_member_hook<> inProcess;
};

class ConnectionPool {
public:
   ConnectionPool(Ref<ConnectionSpecImpl> spec, int bound) : _spec(std::move(spec)), _bound(bound) {}
   ConnectionPool(const ConnectionPool&) = delete;
   ConnectionPool& operator=(const ConnectionPool&) = delete;
   // Closes the idle connections; no call may be under way.
   ~ConnectionPool();

   const ConnectionSpecImpl& GetSpec() const { return *_spec; }
   const Ref<ConnectionSpecImpl>& GetSpecRef() const { return _spec; }

   struct Taken {
      std::unique_ptr<PooledConnection> place;
      bool reused = false;              // a kept connection, not a new place
      ClientClock::duration waited{0};  // spent waiting for it
   };
   // An idle connection when mayReuse finds one, else a place for a new
   // connection under the pool's bound and the process's: a retry (mayReuse
   // false) at the pool's bound closes its oldest idle connection for it.
   // Waits at most waitUs; then throws ClientFailure kNotSent "no free
   // connection within <n> us (all <bound> in use)".
   Taken Take(bool mayReuse, int64_t waitUs);
   // Keeps the connection idle when keep, it has one and no Close came
   // since its place was taken; else closes it and frees its place.
   void GiveBack(std::unique_ptr<PooledConnection> place, bool keep);
   // Closes the idle connections; those under way close when given back.
   void Close();
   // Calls in Take waiting for a connection now.
   int GetWaiting() const;

private:
   using IdleList = boost::intrusive::list<
      PooledConnection,
      boost::intrusive::member_hook<PooledConnection, boost::intrusive::list_member_hook<>, &PooledConnection::inPool>>;
   friend struct ProcessConnections;

   const Ref<ConnectionSpecImpl> _spec;
   const int _bound;
   // under the process-wide mutex
   std::condition_variable _freed;  // a connection was given back or closed
   IdleList _idle;                  // the last given back at the end
   int _open = 0;                   // idle, in use or being opened
   int _waiting = 0;
   uint64_t _epoch = 0;
};

}  // namespace Http
}  // namespace Kelvo
