/*
 * App's session, publish and subscribe calls forward straight to the service-wide functions of the
 * same purpose, adding no state or checks.
 */
#include "Kelvo/Service/App.h"
#include "Kelvo/Service/SessionManager.h"

namespace Kelvo {
namespace Service {

SessionManager& App::GetSessionManager() { return Service::GetSessionManager(); }

Ref<ChannelPublisher> App::GetPublisher(const std::string& channel) { return GetChannelPublisher(channel); }

Ref<ChannelReader> App::Subscribe(const std::string& channel, ChannelCallback callback, void* reserved) {
   return SubscribeChannel(channel, std::move(callback), reserved);
}

}  // namespace Service
}  // namespace Kelvo
