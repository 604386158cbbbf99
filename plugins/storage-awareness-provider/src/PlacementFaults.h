// Faults that carry their texts as localizable messages (placement results).
#pragma once

#include <string>
#include <vector>

#include "Ovrel/RuntimeData.h"

namespace ZeltaJolmer {

// A new fault whose message list holds one message per text (the text as
// its message, its key empty); the fault's own message text stays empty.
template <class Fault>
Kelvo::Ref<Fault> BuildFaultWithMessages(const std::vector<std::string>& texts) {
   Kelvo::Ref<Fault> fault(new Fault());
   for (const std::string& text : texts) {
      Kelvo::Ref<Ovrel::LocalizableMessage> message(new Ovrel::LocalizableMessage());
      message->message = text;
      fault->GetFaultMessage()->Append(message.get());
   }
   return fault;
}

}  // namespace ZeltaJolmer
