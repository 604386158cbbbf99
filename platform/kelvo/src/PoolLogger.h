// The "ThreadPool" logger shared by the pool's parts.
#pragma once

#include "Kelvo/Service/Logger.h"

namespace Kelvo {
namespace System {

inline Service::Logger* PoolLogger() {
   static Ref<Service::Logger> logger = Service::StaticLogger("ThreadPool");
   return logger.get();
}

}  // namespace System
}  // namespace Kelvo
