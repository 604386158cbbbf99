#include "Kelvo/System/ConnectionPlaces.h"

#include <algorithm>
#include <vector>

#include "Kelvo/System/DescriptorBudget.h"

namespace Kelvo {
namespace System {

struct ConnectionPlace::Slot {
   explicit Slot(ConnectionPlaces* registry) : owner(registry) {}

   ConnectionPlaces* const owner;
   // While idle, the steady clock's nanoseconds since it became idle, plus
   // one; 0 while busy. Written by the connection, read by the registry.
   std::atomic<int64_t> idleSince{0};
   // The rest under the owner's lock.
   GiveWay giveWay;
   bool asked = false;
   Slot* previous = nullptr;
   Slot* next = nullptr;
};

// What a change decided under the lock does once it is released.
struct ConnectionPlaces::Actions {
   std::vector<std::pair<OnPlace, ConnectionPlace>> handed;
   std::vector<ConnectionPlace::GiveWay> asks;

   void Run() {
      // A listener's hand-off or a connection's ask only posts work; should
      // it throw, a handed place frees itself as it goes.
      for (auto& [onPlace, place] : handed) {
         try {
            onPlace(std::move(place));
         } catch (...) {
         }
      }
      for (auto& ask : asks) {
         try {
            ask();
         } catch (...) {
         }
      }
   }
};

ConnectionPlace& ConnectionPlace::operator=(ConnectionPlace&& other) noexcept {
   if (this != &other) {
      Release();
      _slot = std::exchange(other._slot, nullptr);
   }
   return *this;
}

void ConnectionPlace::SetGiveWay(GiveWay giveWay) {
   if (_slot) _slot->owner->SetGiveWay(_slot, std::move(giveWay));
}

void ConnectionPlace::SetIdle(Clock::time_point idleSince) {
   if (_slot) _slot->owner->SetIdle(_slot, idleSince);
}

void ConnectionPlace::SetBusy() {
   if (_slot) _slot->idleSince.store(0, std::memory_order_relaxed);
}

void ConnectionPlace::Decline() {
   if (_slot) _slot->owner->Decline(_slot);
}

void ConnectionPlace::Release() {
   if (Slot* slot = std::exchange(_slot, nullptr)) slot->owner->Release(slot);
}

ConnectionPlaces::ConnectionPlaces(std::function<int()> cap) : _cap(std::move(cap)) {}

ConnectionPlaces::~ConnectionPlaces() = default;

ConnectionPlace ConnectionPlaces::TryTake() {
   Actions actions;
   ConnectionPlace place;
   {
      std::lock_guard<std::mutex> guard(_mutex);
      HandFreePlacesLocked(actions);
      if (_waits.empty() && _held < std::max(1, _cap())) place = ConnectionPlace(TakeLocked());
   }
   actions.Run();
   return place;
}

ConnectionPlace ConnectionPlaces::TakeOrWait(OnPlace onPlace, uint64_t& wait) {
   Actions actions;
   ConnectionPlace place;
   {
      std::lock_guard<std::mutex> guard(_mutex);
      HandFreePlacesLocked(actions);
      if (_waits.empty() && _held < std::max(1, _cap())) {
         place = ConnectionPlace(TakeLocked());
      } else {
         wait = ++_lastWait;
         _waits.emplace_back(wait, std::move(onPlace));
         AskIdleLocked(actions);
      }
   }
   actions.Run();
   return place;
}

void ConnectionPlaces::CancelWait(uint64_t wait) {
   std::lock_guard<std::mutex> guard(_mutex);
   auto it = std::find_if(_waits.begin(), _waits.end(), [wait](const auto& w) { return w.first == wait; });
   if (it == _waits.end()) return;
   _waits.erase(it);
   _unasked.store(UnaskedLocked());
}

int ConnectionPlaces::InUse() const {
   std::lock_guard<std::mutex> guard(_mutex);
   return _held;
}

int ConnectionPlaces::Idle() const {
   std::lock_guard<std::mutex> guard(_mutex);
   int idle = 0;
   for (Slot* slot = _first; slot; slot = slot->next) idle += slot->idleSince.load(std::memory_order_relaxed) != 0;
   return idle;
}

int ConnectionPlaces::Waiting() const {
   std::lock_guard<std::mutex> guard(_mutex);
   return static_cast<int>(_waits.size());
}

ConnectionPlaces::Slot* ConnectionPlaces::TakeLocked() {
   Slot* slot = new Slot(this);
   slot->next = _first;
   if (_first) _first->previous = slot;
   _first = slot;
   ++_held;
   return slot;
}

// Waiting listeners first get places below the cap (the cap may have risen).
void ConnectionPlaces::HandFreePlacesLocked(Actions& actions) {
   if (_waits.empty()) return;
   const int cap = std::max(1, _cap());
   while (!_waits.empty() && _held < cap) {
      actions.handed.emplace_back(std::move(_waits.front().second), ConnectionPlace(TakeLocked()));
      _waits.pop_front();
   }
}

// Asks one idle connection per waiting listener not covered yet. The count
// of those listeners is published before the scan, so that a connection
// turning idle during it sees it and comes back for the lock (SetIdle).
void ConnectionPlaces::AskIdleLocked(Actions& actions) {
   _unasked.store(UnaskedLocked());
   while (_asked < static_cast<int>(_waits.size())) {
      Slot* oldest = OldestIdleLocked();
      if (!oldest) break;
      oldest->asked = true;
      ++_asked;
      actions.asks.push_back(oldest->giveWay);
   }
   _unasked.store(UnaskedLocked());
}

ConnectionPlaces::Slot* ConnectionPlaces::OldestIdleLocked() const {
   Slot* oldest = nullptr;
   int64_t oldestSince = 0;
   for (Slot* slot = _first; slot; slot = slot->next) {
      if (slot->asked || !slot->giveWay) continue;
      const int64_t since = slot->idleSince.load();
      if (since != 0 && (!oldest || since < oldestSince)) {
         oldest = slot;
         oldestSince = since;
      }
   }
   return oldest;
}

int ConnectionPlaces::UnaskedLocked() const { return std::max(0, static_cast<int>(_waits.size()) - _asked); }

void ConnectionPlaces::Rebalance() {
   Actions actions;
   {
      std::lock_guard<std::mutex> guard(_mutex);
      HandFreePlacesLocked(actions);
      AskIdleLocked(actions);
   }
   actions.Run();
}

void ConnectionPlaces::SetGiveWay(Slot* slot, ConnectionPlace::GiveWay giveWay) {
   Actions actions;
   {
      std::lock_guard<std::mutex> guard(_mutex);
      slot->giveWay = std::move(giveWay);
      AskIdleLocked(actions);
   }
   actions.Run();
}

// The store and the load are sequentially consistent, as are the registry's
// publication and scan (AskIdleLocked): either the scan sees this
// connection idle, or this call sees the listener that waits.
void ConnectionPlaces::SetIdle(Slot* slot, ConnectionPlace::Clock::time_point idleSince) {
   const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(idleSince.time_since_epoch()).count();
   slot->idleSince.store(std::max<int64_t>(ns, 0) + 1);
   if (_unasked.load() > 0) Rebalance();
}

void ConnectionPlaces::Decline(Slot* slot) {
   Actions actions;
   {
      std::lock_guard<std::mutex> guard(_mutex);
      slot->idleSince.store(0, std::memory_order_relaxed);
      if (slot->asked) {
         slot->asked = false;
         --_asked;
      }
      HandFreePlacesLocked(actions);
      AskIdleLocked(actions);
   }
   actions.Run();
}

void ConnectionPlaces::Release(Slot* slot) {
   Actions actions;
   ConnectionPlace::GiveWay giveWay;  // destroyed outside the lock
   {
      std::lock_guard<std::mutex> guard(_mutex);
      if (slot->previous) slot->previous->next = slot->next;
      else _first = slot->next;
      if (slot->next) slot->next->previous = slot->previous;
      --_held;
      if (slot->asked) --_asked;
      giveWay = std::move(slot->giveWay);
      HandFreePlacesLocked(actions);
      AskIdleLocked(actions);
   }
   delete slot;
   actions.Run();
}

ConnectionPlaces& GetConnectionPlaces() {
   // Never destroyed: connections may close while the process exits.
   static ConnectionPlaces* places = new ConnectionPlaces([] { return GetDescriptorBudget().clientConnections; });
   return *places;
}

}  // namespace System
}  // namespace Kelvo
