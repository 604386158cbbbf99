// The places of the process's accepted client connections, one registry for
// every listener (the HTTP services and the REST socket alike): at most
// GetDescriptorBudget().clientConnections connections hold a place at once,
// the budget read at each decision, so that one set later takes effect. A
// connection holds its place from its accept until its descriptor is closed.
//
// A listener that finds no place free does not accept: its clients wait in
// the kernel's backlog until a place is handed to it. Meanwhile the
// connection idle longest (waiting for the first byte of a request, between
// requests or since its accept; oldest first by the time it became idle) is
// asked to give way, one per waiting listener: on its own executor it closes
// if it is still idle, which frees its place for the listener, or declines,
// and the next is asked. A connection that is receiving a request, whose
// request waits for its answer, or that is writing one is busy and never
// asked.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace Kelvo {
namespace System {

class ConnectionPlaces;

// One connection's place; empty when made by default, moved from or
// released. The connection's steps use it one at a time.
class ConnectionPlace {
public:
   using Clock = std::chrono::steady_clock;
   // Asks the connection to give way: called on any thread, outside the
   // registry's lock. The connection then closes (and releases its place)
   // or declines.
   using GiveWay = std::function<void()>;

   ConnectionPlace() = default;
   ConnectionPlace(ConnectionPlace&& other) noexcept : _slot(std::exchange(other._slot, nullptr)) {}
   ConnectionPlace& operator=(ConnectionPlace&& other) noexcept;
   ConnectionPlace(const ConnectionPlace&) = delete;
   ConnectionPlace& operator=(const ConnectionPlace&) = delete;
   ~ConnectionPlace() { Release(); }

   explicit operator bool() const { return _slot != nullptr; }

   // Set once, before the connection is first idle.
   void SetGiveWay(GiveWay giveWay);
   // The connection waits for the first byte of a request since idleSince;
   // SetBusy: it no longer does. Cheap: the steps of every request call them.
   void SetIdle(Clock::time_point idleSince);
   void SetBusy();
   // Asked to give way, the connection was busy (or closing already): the
   // next idle one is asked, and this one not again until it is idle anew.
   void Decline();
   // The connection's descriptor is closed: the place goes to a waiting
   // listener, or is free.
   void Release();

private:
   friend class ConnectionPlaces;
   struct Slot;
   explicit ConnectionPlace(Slot* slot) : _slot(slot) {}

   Slot* _slot = nullptr;
};

class ConnectionPlaces {
public:
   // Gets a place freed for a waiting listener.
   using OnPlace = std::function<void(ConnectionPlace)>;

   // cap is read at each decision (at least 1 place). The registry outlives
   // its places.
   explicit ConnectionPlaces(std::function<int()> cap);
   ~ConnectionPlaces();
   ConnectionPlaces(const ConnectionPlaces&) = delete;
   ConnectionPlaces& operator=(const ConnectionPlaces&) = delete;

   // A place when fewer than the cap are held (and no listener waits for
   // one), else an empty one.
   ConnectionPlace TryTake();
   // For a listener whose client waits: a place as TryTake; else onPlace is
   // kept and called once with a place freed for it (on the thread that freed
   // it, outside the lock), the connection idle longest is asked to give way,
   // and wait names the wait for CancelWait.
   ConnectionPlace TakeOrWait(OnPlace onPlace, uint64_t& wait);
   // Ends a wait. A place already handed to its onPlace still arrives there
   // (dropped, it goes on to the next waiting listener).
   void CancelWait(uint64_t wait);

   int InUse() const;
   // Of those, the connections idle now.
   int Idle() const;
   // The listeners waiting for a place.
   int Waiting() const;

private:
   friend class ConnectionPlace;
   using Slot = ConnectionPlace::Slot;
   struct Actions;

   Slot* TakeLocked();
   void HandFreePlacesLocked(Actions& actions);
   void AskIdleLocked(Actions& actions);
   Slot* OldestIdleLocked() const;
   int UnaskedLocked() const;
   void Rebalance();

   void SetGiveWay(Slot* slot, ConnectionPlace::GiveWay giveWay);
   void SetIdle(Slot* slot, ConnectionPlace::Clock::time_point idleSince);
   void Decline(Slot* slot);
   void Release(Slot* slot);

   std::function<int()> _cap;
   mutable std::mutex _mutex;
   Slot* _first = nullptr;  // the places held
   int _held = 0;
   int _asked = 0;  // connections asked to give way that have not yet closed or declined
   std::deque<std::pair<uint64_t, OnPlace>> _waits;
   uint64_t _lastWait = 0;
   // Waiting listeners for whom no connection is asked yet: a connection
   // that turns idle meanwhile is asked at once.
   std::atomic<int> _unasked{0};
};

// The process's registry, capped by the descriptor budget in force.
ConnectionPlaces& GetConnectionPlaces();

}  // namespace System
}  // namespace Kelvo
