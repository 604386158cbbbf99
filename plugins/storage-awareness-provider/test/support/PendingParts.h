// Counters of the stand-ins in PendingParts.cpp.
#pragma once

#include <atomic>

namespace JolmerTest {

extern std::atomic<int> gRegisterProviderCalls;
extern std::atomic<int> gListenerInits;

}  // namespace JolmerTest
