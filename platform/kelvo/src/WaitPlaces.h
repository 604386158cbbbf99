// The places of calls that wait on the outside, by the length of their wait:
// at most the descriptor budget's shortWaits round trips and longWaits task
// waits at once, and at most longWaitsPerOwner task waits of one owner.
#pragma once

#include <string>

#include "Kelvo/System/ThreadPool.h"

namespace Kelvo {
namespace System {

class WaitPlaces {
public:
   // Takes a place, or throws WaitRefusedException naming the bound that is full.
   static void Take(WaitLength length, const std::string& owner);
   static void Give(WaitLength length, const std::string& owner);
   // Places taken now.
   static int Taken(WaitLength length);
};

}  // namespace System
}  // namespace Kelvo
