// The application's notification channels, named by text.
//
// A publisher sends message objects to every subscriber of its channel that
// exists when Publish is called. Each subscriber's callback receives the
// messages of its channel one at a time, in publishing order, on a
// thread-pool thread, with its reader and the message. Close stops a
// subscription: after it returns the callback is not running (unless Close
// is called from the callback itself) and never runs again; the callback
// object is released. End closes a publisher: its later Publish calls are
// dropped. Channels exist while publishers or subscribers hold them.
#pragma once

#include <functional>
#include <string>

#include "Kelvo/Object.h"

namespace Kelvo {
namespace Service {

class ChannelReader : public virtual Object {
public:
   virtual const std::string& GetChannelName() const = 0;
   virtual void Close() = 0;
   virtual bool IsClosed() const = 0;
};

class ChannelPublisher : public virtual Object {
public:
   virtual const std::string& GetChannelName() const = 0;
   // flags are handed on to nobody yet (0).
   virtual void Publish(const Ref<Object>& message, int flags) = 0;
   virtual void End() = 0;
};

using ChannelCallback = std::function<void(ChannelReader* reader, Object* message)>;

Ref<ChannelPublisher> GetChannelPublisher(const std::string& channel);
// reserved must be null.
Ref<ChannelReader> SubscribeChannel(const std::string& channel, ChannelCallback callback, void* reserved);

}  // namespace Service
}  // namespace Kelvo
