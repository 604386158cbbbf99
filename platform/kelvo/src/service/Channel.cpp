/*
 * In-process publish and subscribe: on each publish, a publisher looks up its channel's open
 * readers in a process-wide registry and hands the message to each. Each reader queues the message
 * and drains its queue on the thread pool, with at most one drain job scheduled, so its callback
 * runs on one thread at a time in queue order. Closing a reader empties its queue, waits for a
 * callback running on another thread, and drops the callback. Closed readers leave the registry
 * lazily, on the next subscribe to or publish on that channel.
 */
#include "Kelvo/Service/Channel.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Kelvo/Exception.h"
#include "Kelvo/System/ThreadPool.h"

namespace Kelvo {
namespace Service {

namespace {

class Channel;

// One subscription: its own FIFO of messages, drained by at most one pool job.
class ReaderImpl : public ChannelReader, public ObjectImpl {
public:
   ReaderImpl(std::string name, ChannelCallback cb) : _name(std::move(name)), _callback(std::move(cb)) {}

   const std::string& GetChannelName() const override { return _name; }
   bool IsClosed() const override {
      std::lock_guard<std::mutex> g(_m);
      return _closed;
   }

   // When the callback itself closes its reader, the wait is skipped, since it would never end;
   // Drain then drops the callback once the callback returns. The dropped callback is destroyed
   // after the lock is released.
   void Close() override {
      ChannelCallback dropped;
      {
         std::unique_lock<std::mutex> lock(_m);
         if (_closed) return;
         _closed = true;
         _queue.clear();
         if (_deliveringThread != std::this_thread::get_id())
            _idle.wait(lock, [&] { return !_delivering; });
         // After the wait, _delivering is still true only when this thread is inside the callback,
         // and then Drain releases the callback instead.
         if (!_delivering) dropped.swap(_callback);
      }
   }

   // Only a message that finds no drain job scheduled posts one; later messages are picked up by
   // that job's loop. The Ref captured in the job keeps the reader alive until it runs.
   void Deliver(const Ref<Object>& message) {
      {
         std::lock_guard<std::mutex> g(_m);
         if (_closed) return;
         _queue.push_back(message);
         if (_scheduled) return;
         _scheduled = true;
      }
      Ref<ReaderImpl> self(this);
      System::GetThreadPool().Post([self] { self->Drain(); });
   }

   std::string ToString() const override { return "ChannelReader '" + _name + "'"; }

private:
   // The lock is dropped around each callback so Deliver and Close can proceed meanwhile.
   // _scheduled is cleared under the same lock that ended the loop, so a message queued after that
   // point makes Deliver post a fresh job and is not lost.
   void Drain() {
      std::unique_lock<std::mutex> lock(_m);
      while (!_queue.empty() && !_closed) {
         Ref<Object> message = std::move(_queue.front());
         _queue.pop_front();
         _delivering = true;
         _deliveringThread = std::this_thread::get_id();
         lock.unlock();
         try {
            _callback(this, message.get());
         } catch (...) {
            // A subscriber's failure must not stop the channel.
         }
         lock.lock();
         _delivering = false;
         _deliveringThread = std::thread::id();
      }
      _scheduled = false;
      ChannelCallback dropped;
      // Releases the callback once closed; dropped is destroyed after the explicit unlock, so the
      // callback's destructor runs without the lock held.
      if (_closed) dropped.swap(_callback);
      _idle.notify_all();
      lock.unlock();
   }

   const std::string _name;
   mutable std::mutex _m;
   std::condition_variable _idle;
   ChannelCallback _callback;
   std::deque<Ref<Object>> _queue;
   bool _closed = false;
   bool _scheduled = false;
   bool _delivering = false;
   std::thread::id _deliveringThread;
};

class ChannelRegistry {
public:
   static ChannelRegistry& Get() {
      // Allocated once and never freed, so it outlives static destruction.
      static ChannelRegistry* registry = new ChannelRegistry();
      return *registry;
   }

   void Add(const std::string& name, const Ref<ReaderImpl>& reader) {
      std::lock_guard<std::mutex> g(_m);
      auto& list = _readers[name];
      // Pruning on each subscribe keeps a channel's list from growing with closed readers.
      Prune(list);
      list.push_back(reader);
   }

   std::vector<Ref<ReaderImpl>> Readers(const std::string& name) {
      std::lock_guard<std::mutex> g(_m);
      auto it = _readers.find(name);
      if (it == _readers.end()) return {};
      Prune(it->second);
      // Returns a copy, so Publish delivers without holding the registry lock.
      return it->second;
   }

private:
   // Swaps a closed reader with the last one, so the order of readers is not kept.
   static void Prune(std::vector<Ref<ReaderImpl>>& list) {
      for (size_t i = 0; i < list.size();) {
         if (list[i]->IsClosed()) { list[i] = list.back(); list.pop_back(); } else { ++i; }
      }
   }
   std::mutex _m;
   std::map<std::string, std::vector<Ref<ReaderImpl>>> _readers;
};

class PublisherImpl : public ChannelPublisher, public ObjectImpl {
public:
   explicit PublisherImpl(std::string name) : _name(std::move(name)) {}
   const std::string& GetChannelName() const override { return _name; }
   // The second parameter is ignored; once End has been called, messages are silently dropped, and
   // readers stay subscribed.
   void Publish(const Ref<Object>& message, int) override {
      if (_ended.load()) return;
      // Readers keep the order of messages published from one thread.
      std::lock_guard<std::mutex> g(_publishMutex);
      for (const auto& reader : ChannelRegistry::Get().Readers(_name)) reader->Deliver(message);
   }
   void End() override { _ended = true; }
   std::string ToString() const override { return "ChannelPublisher '" + _name + "'"; }

private:
   const std::string _name;
   std::atomic<bool> _ended{false};
   std::mutex _publishMutex;
};

}  // namespace

// Each call makes a new publisher; publishers of one name reach the same readers through the
// registry.
Ref<ChannelPublisher> GetChannelPublisher(const std::string& channel) {
   if (channel.empty()) throw InvalidArgumentException("A channel needs a name");
   return Ref<ChannelPublisher>(new PublisherImpl(channel));
}

// The reader is registered before it is returned, so it receives every message published after
// this call.
Ref<ChannelReader> SubscribeChannel(const std::string& channel, ChannelCallback callback, void* reserved) {
   if (channel.empty()) throw InvalidArgumentException("A channel needs a name");
   if (!callback) throw InvalidArgumentException("A channel subscription needs a callback");
   if (reserved) throw InvalidArgumentException("The reserved subscription argument must be null");
   Ref<ReaderImpl> reader(new ReaderImpl(channel, std::move(callback)));
   ChannelRegistry::Get().Add(channel, reader);
   return reader;
}

}  // namespace Service
}  // namespace Kelvo
