/*
 * Keeps one property filter per registered listener on a remote property collector, and runs a
 * detached loop thread that waits for updates and hands each filter's object updates to the
 * listener that owns that filter. Register creates a listener's filter through the call adapter
 * and starts the loop. The loop waits through the separate wait adapter, passing the last version
 * it received. A failed wait marks every filter to be remade and clears the version. _mutex guards
 * the shared entries, version, flags and counters, while the recursive _dispatchMutex keeps
 * listener calls apart from filter changes. Stop cancels the wait, waits a bounded time for the
 * loop to end, then takes every entry and destroys its filter.
 */
#include "PyCppOvrel/PropertyCollectorService.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "Kelvo/Exception.h"
#include "Ovrel/MoRef.h"

using Kelvo::Ref;
using Kelvo::Service::kLogError;
using Kelvo::Service::kLogInfo;
using Kelvo::Service::kLogVerbose;
using Kelvo::Service::kLogWarning;
using Kelvo::Service::Log;
using Ovrel::Core::PropertyCollector;

namespace PyCppOvrel {

namespace {
// Takes the lock within timeoutUs by polling try_lock. The library's timed
// lock goes through pthread_mutex_clocklock, which ThreadSanitizer (GCC 12)
// does not see, so it would lose the lock's ordering and call the unlock
// wrong.
bool TryLockWithin(std::unique_lock<std::recursive_timed_mutex>& lock, int64_t timeoutUs) {
   // The deadline is fixed once, so the total polling time is bounded by timeoutUs; with a timeout
   // of zero or less the loop still makes exactly one try_lock attempt.
   auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeoutUs);
   while (!lock.try_lock()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // Polls once a millisecond, so a successful take or a timeout can come up to about a
      // millisecond, plus scheduling delay, after the lock frees or the deadline passes.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   }
   return true;
}
}  // namespace

// Combines the listener's name with its address in hex, as "[name:0x<address>]", so that two
// listeners sharing a name stay apart in the logs.
std::string PropertyCollectorService::ObjectUpdateListener::ToString() const {
   char address[32];
   std::snprintf(address, sizeof address, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
   return "[" + _name + ":0x" + address + "]";
}

PropertyCollectorService::PropertyCollectorService(Ref<Ovrel::MoRef> collector, Ref<Ovrel::StubAdapter> callAdapter,
                                                   Ref<Ovrel::StubAdapter> waitAdapter, Options options,
                                                   Ref<Zun::ServiceContent> content)
   : _collector(std::move(collector)),
     _callAdapter(std::move(callAdapter)),
     _waitAdapter(std::move(waitAdapter)),
     _options(options),
     _content(std::move(content)),
     _logger(Kelvo::Service::CreateLogger("PropertyCollectorService")) {
   // The content may be null; only _GetDatastoreContainerView needs it, and that method throws
   // NotFound when it is missing.
   if (!_collector || !_callAdapter || !_waitAdapter)
      throw Kelvo::InvalidArgumentException("A property collector service needs a collector and two stub adapters");
}

PropertyCollectorService::~PropertyCollectorService() = default;

// Builds a fresh stub on each call, bound to the given adapter, so the blocking wait goes through
// _waitAdapter and every other call goes through _callAdapter.
Ref<Ovrel::Core::PropertyCollectorStub> PropertyCollectorService::Collector(Ovrel::StubAdapter* adapter) const {
   return Ref<Ovrel::Core::PropertyCollectorStub>(new Ovrel::Core::PropertyCollectorStub(_collector.get(), adapter, nullptr));
}

// Asks the listener for its spec and its partial-updates flag, then creates the filter remotely.
// It throws when either the spec or the answered filter is null. Callers run it without _mutex
// held, because it makes a remote call.
Ref<Ovrel::MoRef> PropertyCollectorService::CreateFilterFor(ObjectUpdateListener* listener) {
   Ref<FilterSpec> spec;
   bool partialUpdates = false;
   listener->GetFilterSpec(spec, partialUpdates);
   if (!spec) throw Kelvo::InvalidArgumentException("Listener " + listener->ToString() + " gave no filter");
   Ref<Ovrel::MoRef> filter;
   Collector(_callAdapter.get())->CreateFilter(spec.get(), partialUpdates, filter);
   if (!filter) throw Kelvo::InvalidStateException("The property collector answered no filter");
   Log(_logger, kLogVerbose, "Created filter %1 for %2", filter->GetId(), listener->ToString());
   return filter;
}

// A null filter is ignored. Collector errors are logged at verbose level and swallowed, so
// teardown and refiltering carry on past them.
void PropertyCollectorService::DestroyFilter(Ovrel::MoRef* filter) {
   if (!filter) return;
   try {
      Collector(_callAdapter.get())->DestroyPropertyFilter(filter);
   } catch (Kelvo::Exception& e) {
      Log(_logger, kLogVerbose, "Failed to destroy filter %1: %2", filter->GetId(), e);
   }
}

// _dispatchMutex is held for the whole call, OnRegistered included, so the loop can neither
// dispatch nor refilter while a listener is half-registered. Registering a listener a second time
// returns early and makes no second filter.
void PropertyCollectorService::Register(ObjectUpdateListener* listener) {
   if (!listener) throw Kelvo::InvalidArgumentException("No listener to register");
   std::lock_guard<std::recursive_timed_mutex> dispatch(_dispatchMutex);
   {
      std::lock_guard<std::mutex> g(_mutex);
      if (_stopped) throw Kelvo::InvalidStateException("The property collector service is stopped");
      if (_entries.count(listener)) return;
   }
   listener->_service = Kelvo::WeakRef<PropertyCollectorService>(this);
   // The filter is created with _mutex released, because this is a remote call, so _stopped has to
   // be checked again afterwards.
   Ref<Ovrel::MoRef> filter = CreateFilterFor(listener);
   {
      std::lock_guard<std::mutex> g(_mutex);
      // When Stop ran during the creation, the filter is not stored: it stays in filter, is
      // destroyed below, and the call throws.
      if (!_stopped) {
         _entries[listener] = Entry{Ref<ObjectUpdateListener>(listener), filter};
         StartLoopLocked();
         _wake.notify_all();
         // Clearing the local marks the filter as handed to _entries, so the check below does not
         // destroy it.
         filter = nullptr;
      }
   }
   if (filter) {
      DestroyFilter(filter.get());
      throw Kelvo::InvalidStateException("The property collector service is stopped");
   }
   listener->OnRegistered();
   Log(_logger, kLogInfo, "Registered listener %1", listener->ToString());
}

// held keeps the listener alive through its OnUnregistered call, even after erasing the entry
// drops the map's reference. A listener that is not registered returns quietly and gets no
// callback.
void PropertyCollectorService::Unregister(ObjectUpdateListener* listener) {
   Ref<ObjectUpdateListener> held(listener);
   Ref<Ovrel::MoRef> filter;
   bool idle = false;
   {
      std::lock_guard<std::recursive_timed_mutex> dispatch(_dispatchMutex);
      std::lock_guard<std::mutex> g(_mutex);
      auto it = _entries.find(listener);
      if (it == _entries.end()) return;
      filter = it->second.filter;
      _entries.erase(it);
      // When the last listener goes while the service runs, the pending wait is cancelled. The
      // loop then finds no entries and exits, instead of staying blocked for up to maxWaitSeconds.
      idle = _entries.empty() && !_stopped;
   }
   // The filter is destroyed only after both locks are released, since this is a remote call.
   DestroyFilter(filter.get());
   if (idle) {
      try {
         Collector(_callAdapter.get())->CancelWaitForUpdates();
      } catch (Kelvo::Exception& e) {
         Log(_logger, kLogVerbose, "Failed to cancel the wait: %1", e);
      }
   }
   listener->OnUnregistered();
   Log(_logger, kLogInfo, "Unregistered listener %1", listener->ToString());
}

// Stop is idempotent: a second call returns at once.
void PropertyCollectorService::Stop() {
   std::map<ObjectUpdateListener*, Entry> entries;
   bool running;
   {
      std::lock_guard<std::mutex> g(_mutex);
      if (_stopped) return;
      _stopped = true;
      // Only a loop that has started and not yet finished has a wait to cancel and an exit to wait
      // for.
      running = _loopRunning && !_loopDone;
      _wake.notify_all();
   }
   if (running) {
      try {
         Collector(_callAdapter.get())->CancelWaitForUpdates();
      } catch (Kelvo::Exception& e) {
         Log(_logger, kLogVerbose, "Failed to cancel the wait: %1", e);
      }
      std::unique_lock<std::mutex> g(_mutex);
      // The wait is bounded by stopWaitUs. On timeout, Stop carries on, and the detached loop ends
      // later on its own; the loop holds its own reference to the service.
      if (!_loopExit.wait_for(g, std::chrono::microseconds(_options.stopWaitUs), [&] { return _loopDone; }))
         Log(_logger, kLogWarning, "The wait loop did not end in time; it ends with its wait");
   }
   // The dispatch lock is tried with a deadline rather than taken blocking, so a listener stuck in
   // a callback cannot hang Stop. The entries are swapped out whether or not the lock was taken.
   std::unique_lock<std::recursive_timed_mutex> dispatch(_dispatchMutex, std::defer_lock);
   if (!TryLockWithin(dispatch, _options.stopWaitUs))
      Log(_logger, kLogWarning, "A listener call outlasts the stop of %1", ToString());
   {
      std::lock_guard<std::mutex> g(_mutex);
      // The swap leaves _entries empty under _mutex, so the loop, Dispatch and Refilter find no
      // listeners. The filters are destroyed afterwards, outside every lock.
      entries.swap(_entries);
   }
   if (dispatch.owns_lock()) dispatch.unlock();
   for (auto& [listener, entry] : entries) DestroyFilter(entry.filter.get());
   Log(_logger, kLogInfo, "Stopped %1", ToString());
}

bool PropertyCollectorService::IsStopped() const {
   std::lock_guard<std::mutex> g(_mutex);
   return _stopped;
}

// _waits counts every WaitForUpdatesEx that returned to the loop, whether it succeeded, was
// cancelled or failed.
uint64_t PropertyCollectorService::GetWaitCount() const {
   std::lock_guard<std::mutex> g(_mutex);
   return _waits;
}

// Counts Refilter passes that finished remaking every filter.
uint64_t PropertyCollectorService::GetRefilterCount() const {
   std::lock_guard<std::mutex> g(_mutex);
   return _refilters;
}

// Caches a recursive container view over the Datastore objects under the root folder. The cached
// view is reused until _failedWaits changes. For example, a view made when failedWaits is 2 is
// replaced on the first call after the third failed wait. _viewMutex lets only one caller build a
// view at a time.
Ref<Ovrel::MoRef> PropertyCollectorService::_GetDatastoreContainerView() {
   std::lock_guard<std::mutex> viewGuard(_viewMutex);
   uint64_t failedWaits;
   {
      std::lock_guard<std::mutex> g(_mutex);
      failedWaits = _failedWaits;
   }
   if (_datastoreView && _datastoreViewFailedWaits == failedWaits) return _datastoreView;
   if (!_content || !_content->rootFolder || !_content->viewManager)
      throw Kelvo::NotFoundException("The manager names no root folder or view manager");
   Ref<Zun::View::ViewManagerStub> viewManager(
      new Zun::View::ViewManagerStub(_content->viewManager.get(), _callAdapter.get(), nullptr));
   Ref<Ovrel::Array<std::string>> types(new Ovrel::Array<std::string>());
   types->Append("Datastore");
   Ref<Ovrel::MoRef> view;
   viewManager->CreateContainerView(_content->rootFolder.get(), types.get(), true, view);
   if (!view) throw Kelvo::InvalidStateException("The view manager answered no container view");
   // The old view is destroyed only after the new one is stored. A failure to destroy it is only
   // logged.
   Ref<Ovrel::MoRef> previous = _datastoreView;
   _datastoreView = view;
   _datastoreViewFailedWaits = failedWaits;
   Log(_logger, kLogVerbose, "Made the datastore view %1", view->GetId());
   if (previous) {
      try {
         Ref<Zun::View::ViewStub>(new Zun::View::ViewStub(previous.get(), _callAdapter.get(), nullptr))->Destroy();
      } catch (Kelvo::Exception& e) {
         Log(_logger, kLogVerbose, "Failed to destroy the datastore view %1: %2", previous->GetId(), e);
      }
   }
   return view;
}

std::string PropertyCollectorService::ToString() const {
   return "property collector service of " + _collector->GetId();
}

// Must be called with _mutex held. It starts at most one loop thread. The thread captures a
// reference so the service outlives the detached thread, and _loopDone is reset so that Stop waits
// for this new loop.
void PropertyCollectorService::StartLoopLocked() {
   if (_loopRunning) return;
   _loopRunning = true;
   _loopDone = false;
   Ref<PropertyCollectorService> self(this);
   std::thread([self] { self->Loop(); }).detach();
}

// Sleeps up to delayUs with the lock released inside the wait, waking early only when _stopped is
// set. It returns false when the service has stopped.
bool PropertyCollectorService::Pause(std::unique_lock<std::mutex>& lock, int64_t delayUs) {
   _wake.wait_for(lock, std::chrono::microseconds(delayUs), [&] { return _stopped; });
   return !_stopped;
}

// Holds _mutex except around remote calls and dispatch. Each pass checks for stop or an empty
// registry, remakes the filters when they are flagged, waits for updates from the last version,
// records the new version, and then dispatches.
void PropertyCollectorService::Loop() {
   std::unique_lock<std::mutex> lock(_mutex);
   while (!_stopped) {
      // The loop ends with _loopRunning cleared, so the next Register's StartLoopLocked starts a
      // new thread.
      if (_entries.empty()) break;  // the next registration starts a loop again
      if (_refilter) {
         lock.unlock();
         bool ok = Refilter();
         lock.lock();
         // A failed Refilter leaves _refilter set, so after the retry delay the next pass tries
         // again.
         if (!ok) Pause(lock, _options.retryDelayUs);
         continue;
      }
      Kelvo::Optional<std::string> version;
      // No version is sent while _version is empty, which is the case on the first wait and after
      // filters are remade.
      if (!_version.empty()) version = _version;
      lock.unlock();

      Ref<PropertyCollector::UpdateSet> updates;
      bool failed = false;
      try {
         Ref<PropertyCollector::WaitOptions> options(new PropertyCollector::WaitOptions());
         options->maxWaitSeconds = _options.maxWaitSeconds;
         Collector(_waitAdapter.get())->WaitForUpdatesEx(version, options.get(), updates);
      } catch (Ovrel::Core::RequestCanceled::Exception&) {
      } catch (Kelvo::Exception& e) {
         failed = true;
         Log(_logger, kLogWarning, "Waiting for updates failed, filters are made anew: %1", e);
      } catch (std::exception& e) {
         failed = true;
         Log(_logger, kLogError, "Waiting for updates failed, filters are made anew: %1", e);
      }

      lock.lock();
      ++_waits;
      if (_stopped) break;
      // A failure is counted (which invalidates the cached datastore view), flags every filter to
      // be remade, and drops the version, since the new filters start afresh.
      if (failed) {
         ++_failedWaits;
         _refilter = true;
         _version.clear();
         Pause(lock, _options.retryDelayUs);
         continue;
      }
      if (!updates) continue;
      // The version is stored before dispatch, so the next wait continues from this set even when
      // a listener throws.
      _version = updates->version;
      lock.unlock();
      Dispatch(updates.get());
      lock.lock();
   }
   _loopDone = true;
   _loopRunning = false;
   _loopExit.notify_all();
}

// Holds _dispatchMutex so no dispatch sees half-rebuilt filters. Every filter is first detached
// (nulled, so Dispatch cannot match it) and destroyed, then remade for each listener still
// registered. It stops at the first failure and returns false. Listeners not yet reached keep null
// filters, which the next attempt skips when destroying.
bool PropertyCollectorService::Refilter() {
   std::lock_guard<std::recursive_timed_mutex> dispatch(_dispatchMutex);
   std::vector<std::pair<ObjectUpdateListener*, Ref<Ovrel::MoRef>>> old;
   {
      std::lock_guard<std::mutex> g(_mutex);
      for (auto& [listener, entry] : _entries) {
         old.emplace_back(listener, entry.filter);
         entry.filter = nullptr;
      }
   }
   for (auto& [listener, filter] : old) DestroyFilter(filter.get());
   for (auto& [listener, filter] : old) {
      Ref<ObjectUpdateListener> held;
      {
         std::lock_guard<std::mutex> g(_mutex);
         // When the service stops midway, the pass is abandoned. Null filters left in the entries
         // are ignored by Stop's DestroyFilter.
         if (_stopped) return false;
         auto it = _entries.find(listener);
         if (it == _entries.end()) continue;
         held = it->second.listener;
      }
      Ref<Ovrel::MoRef> fresh;
      try {
         fresh = CreateFilterFor(held.get());
      } catch (Kelvo::Exception& e) {
         Log(_logger, kLogWarning, "Failed to make the filter of %1 anew: %2", held->ToString(), e);
         return false;
      }
      std::lock_guard<std::mutex> g(_mutex);
      auto it = _entries.find(listener);
      // The entry is looked up again because _mutex was released during the remote call. If Stop
      // swapped the entries out meanwhile, the new filter is not stored.
      if (it != _entries.end()) it->second.filter = fresh;
   }
   std::lock_guard<std::mutex> g(_mutex);
   // The version is cleared because it belonged to the old filters.
   _version.clear();
   _refilter = false;
   ++_refilters;
   Log(_logger, kLogInfo, "Made %1 filters anew", static_cast<int64_t>(_entries.size()));
   return true;
}

// For each filter update, finds the owning listener by filter id under _mutex, then calls it with
// only _dispatchMutex held. A throw from OnObjectUpdate skips that listener's remaining objects,
// but OnUpdatesDone still runs. A stop seen between updates ends the dispatch.
void PropertyCollectorService::Dispatch(PropertyCollector::UpdateSet* updates) {
   std::lock_guard<std::recursive_timed_mutex> dispatch(_dispatchMutex);
   if (!updates->filterSet) return;
   for (size_t i = 0; i < updates->filterSet->GetCollectionLength(); ++i) {
      PropertyCollector::FilterUpdate* update = updates->filterSet->Get(i);
      if (!update || !update->filter) continue;
      Ref<ObjectUpdateListener> listener;
      {
         std::lock_guard<std::mutex> g(_mutex);
         if (_stopped) return;
         for (auto& [key, entry] : _entries)
            if (entry.filter && entry.filter->GetId() == update->filter->GetId()) listener = entry.listener;
      }
      if (!listener) continue;
      try {
         if (update->objectSet)
            for (size_t j = 0; j < update->objectSet->GetCollectionLength(); ++j)
               if (PropertyCollector::ObjectUpdate* object = update->objectSet->Get(j)) listener->OnObjectUpdate(*object);
      } catch (std::exception& e) {
         Log(_logger, kLogError, "Listener %1 failed on an update: %2", listener->ToString(), e);
      }
      try {
         listener->OnUpdatesDone();
      } catch (std::exception& e) {
         Log(_logger, kLogError, "Listener %1 failed after its updates: %2", listener->ToString(), e);
      }
   }
}

}  // namespace PyCppOvrel
