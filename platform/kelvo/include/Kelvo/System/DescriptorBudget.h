// The process's descriptors shared out among the parts that hold them, so
// that every part full at once still fits the open-file limit.
//
// From the limit L and the descriptors open when the budget is made:
//   reserved            what is open now and a margin (max(32, L / 16)):
//                       files, libraries, listeners, logs, pipes, I/O
//                       contexts; the rest, A, is shared below
//   managerConnections  A / 6 (16 to 1024): the connections of every HTTP
//                       user agent together, each one descriptor
//   clientConnections   A - managerConnections: the accepted connections of
//                       every listener together, each one descriptor
// and of the client connections, those whose call waits:
//   lookupWaits         a quarter: calls waiting for a cookie look-up
//   shortWaits          a quarter: calls waiting on the manager (one round trip)
//   longWaits           a quarter: calls waiting as long as a task
//   longWaitsPerOwner   half of longWaits (at least 1): those of one user
// so that a quarter of them stays for calls that do not wait. Each share is
// at least 1.
//
// The server makes the budget once, after it set the limit, and logs it;
// until then GetDescriptorBudget answers one made from the limit as it is.
#pragma once

#include <string>

namespace Kelvo {
namespace System {

struct DescriptorBudget {
   int limit = 0;
   int reserved = 0;
   int managerConnections = 0;
   int clientConnections = 0;
   int lookupWaits = 0;
   int shortWaits = 0;
   int longWaits = 0;
   int longWaitsPerOwner = 0;

   // "Descriptor budget of L: ..." naming every share.
   std::string ToString() const;
};

// The shares of limit with openNow descriptors open.
DescriptorBudget MakeDescriptorBudget(int limit, int openNow);
// The process's open-file limit now (RLIMIT_NOFILE soft, at most 1 << 20)
// and the descriptors open now.
int CurrentFileLimit();
int CountOpenDescriptors();

// The budget in force: the last one set, or one made from the limit and the
// descriptors open at the first call.
const DescriptorBudget& GetDescriptorBudget();
// Puts budget in force for every part that reads it from now on.
void SetDescriptorBudget(const DescriptorBudget& budget);

}  // namespace System
}  // namespace Kelvo
