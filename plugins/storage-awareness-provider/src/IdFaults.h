// The faults of the event and alarm polls: one localizable message with a
// key, an optional text and one argument "Id".
#pragma once

#include <string>

#include "Kelvo/Optional.h"
#include "Ovrel/Any.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/RuntimeData.h"

namespace ZeltaJolmer {

template <class Fault>
[[noreturn]] void ThrowIdFault(const char* key, const Kelvo::Optional<std::string>& text, Ovrel::Any* id) {
   Kelvo::Ref<Ovrel::LocalizableMessage> message(new Ovrel::LocalizableMessage());
   message->key = key;
   message->message = text;
   Kelvo::Ref<Ovrel::KeyAnyValue> argument(new Ovrel::KeyAnyValue("Id", id));
   message->GetArg()->Append(argument.get());
   Kelvo::Ref<Fault> fault(new Fault());
   fault->GetFaultMessage()->Append(message.get());
   throw typename Fault::Exception(fault.get());
}

}  // namespace ZeltaJolmer
