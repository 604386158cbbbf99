// Operation identifiers: every call carries one in its request context under
// "operationID" (a string, "op-" and 16 hexadecimal digits when the binding
// makes it); OpIdOnStack makes it the thread's current operation id.
#pragma once

#include <string>

#include "Ovrel/Stub.h"

namespace PyCppOvrel {

class OpIdOnStack {
public:
   static constexpr const char* kKey = "operationID";

   // Gives the context an operation id when it has none (or an empty one).
   static void AddOpIdIfMissing(Ovrel::RequestContext* context);
   // The same, and answers the context's id ("" without a context).
   static std::string EnsureOpId(Ovrel::RequestContext* context);
   // The thread's current operation id, "" outside any scope.
   static const std::string& Current();

   // With makeCurrent, the context's operation id is current until the
   // object ends; the previous one comes back then.
   OpIdOnStack(Ovrel::RequestContext* context, bool makeCurrent);
   // AddOpIdIfMissing and then the same with makeCurrent, in one look-up.
   struct EnsureAndMakeCurrent {};
   OpIdOnStack(Ovrel::RequestContext* context, EnsureAndMakeCurrent);
   ~OpIdOnStack();
   OpIdOnStack(const OpIdOnStack&) = delete;
   OpIdOnStack& operator=(const OpIdOnStack&) = delete;

private:
   bool _active = false;
   std::string _previous;
};

}  // namespace PyCppOvrel
