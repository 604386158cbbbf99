// The slot table of dynamic types. Descriptor callbacks receive an object or
// an index but never their type, so each dynamic type holds a slot whose
// callbacks are instantiated for that slot and find the type there. Slots
// are never given back: a type object lives as long as the process.
#pragma once

#include "Ovrel/Descriptors.h"

namespace Ovrel {
namespace DynamicSlots {

struct Functions {
   GetPropertyFn getProperty;
   GetPropertyAddressFn getPropertyAddress;
   SetPropertyFn setProperty;
   SwapPropertyFn swapProperty;
   IsPropertySetFn isPropertySet;
   ResetPropertyFn resetProperty;
   CreateFn createInstance;
   CreateFn createArray;
   Any* (*boxEnum)(int value);
   Any* (*createEnumArray)();
   InvokeMethodFn invokeMethod;
};

// The first of count fresh slots; Kelvo::InvalidStateException when the
// process has fewer left.
int Reserve(int count);
void Publish(int slot, Type* type);
const Functions& FunctionsOf(int slot);

}  // namespace DynamicSlots
}  // namespace Ovrel
