// Names the calling thread (first 15 characters) for debuggers and ps.
#pragma once

#include <pthread.h>

#include <string>

namespace Kelvo {
namespace System {

inline void NameCurrentThread(const std::string& name) {
   ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace System
}  // namespace Kelvo
