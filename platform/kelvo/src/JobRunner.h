// Runs one job so that no exception leaves the calling thread.
#pragma once

#include "Kelvo/System/ThreadPool.h"

namespace Kelvo {
namespace System {

// Runs job; an exception it throws is logged on the "ThreadPool" logger,
// at level 3 (error) when catchExceptions is set and at level 2 (critical)
// when it is not; either way it stops here.
void RunJobGuarded(const Job& job, bool catchExceptions, const char* what) noexcept;

}  // namespace System
}  // namespace Kelvo
