/*
 * Gives each dynamic type a slot number whose descriptor callbacks are instantiated for that
 * number, so a callback that receives only an object or an index can still find its type. Reserve
 * hands out consecutive ranges of slots from one shared counter, Publish stores a type once it is
 * constructed, and FunctionsOf returns a slot's callback set from a table built at compile time
 * for all kMaxDynamicTypes slots. A callback that runs before its slot is published throws
 * NotInitializedException.
 */
#include "DynamicSlots.h"

#include <array>
#include <atomic>
#include <utility>

#include "DynamicAccess.h"
#include "Kelvo/Exception.h"
#include "Ovrel/DynamicTypes.h"

namespace Ovrel {
namespace DynamicSlots {

namespace {

// Each entry is written once by Publish with release order and read by TypeAt with acquire order,
// so a callback sees a fully constructed type.
std::atomic<Type*> gTypes[kMaxDynamicTypes];
std::atomic<int> gNext{0};

template <class T>
T* TypeAt(int slot) {
   // The cast also yields null when the slot holds a type of another class, so that case throws
   // the same "is empty" exception.
   auto* type = dynamic_cast<T*>(gTypes[slot].load(std::memory_order_acquire));
   if (!type) throw Kelvo::NotInitializedException("Dynamic type slot " + std::to_string(slot) + " is empty");
   return type;
}

template <int K>
struct SlotFns {
   static const DynamicDataObjectType* Data() { return TypeAt<DynamicDataObjectType>(K); }
   static void GetProperty(Any* o, int i, void* out) { DynamicAccess::Get(Data(), o, i, out); }
   static void* Address(Any* o, int i) { return DynamicAccess::Address(Data(), o, i); }
   static void SetProperty(Any* o, int i, const void* in) { DynamicAccess::Set(Data(), o, i, in); }
   static void SwapProperty(Any* o, int i, void* io) { DynamicAccess::Swap(Data(), o, i, io); }
   static bool IsSet(const Any* o, int i) { return DynamicAccess::IsSet(Data(), o, i); }
   static void Reset(Any* o, int i) { DynamicAccess::Reset(Data(), o, i); }
   static Any* Create() { return new DynamicObject(Data()); }
   static Any* CreateArray() { return new DynamicDataArray(const_cast<DynamicDataObjectType*>(Data())); }
   static Any* BoxEnum(int v) { return DynamicAccess::BoxEnum(TypeAt<DynamicEnumType>(K), v); }
   static Any* CreateEnumArray() { return new DynamicEnumArray(TypeAt<DynamicEnumType>(K)); }
   static void Invoke(ManagedObject* o, int i, std::vector<Kelvo::Ref<Any>>* args, Kelvo::Ref<Any>* result) {
      DynamicAccess::Invoke(TypeAt<DynamicManagedObjectType>(K), o, i, args, result);
   }
   // Every slot gets data, enumeration and managed callbacks alike; Register copies only those
   // that match the kind of type placed in the slot.
   static constexpr Functions kFunctions = {&GetProperty, &Address, &SetProperty, &SwapProperty,
                                            &IsSet, &Reset, &Create, &CreateArray,
                                            &BoxEnum, &CreateEnumArray, &Invoke};
};

template <int... K>
constexpr std::array<Functions, sizeof...(K)> MakeTable(std::integer_sequence<int, K...>) {
   return {SlotFns<K>::kFunctions...};
}

// Instantiates SlotFns for K = 0 through kMaxDynamicTypes - 1, so there are 512 callback sets.
constexpr auto kTable = MakeTable(std::make_integer_sequence<int, kMaxDynamicTypes>());

}  // namespace

// On a failed exchange first is reloaded and the room check repeats. The check is written as count
// > max - first so the sum cannot overflow. Example: with first 510, a count of 3 throws (3 > 2),
// while a count of 2 returns 510 and moves the counter to 512.
int Reserve(int count) {
   int first = gNext.load();
   do {
      if (count > kMaxDynamicTypes - first)
         throw Kelvo::InvalidStateException("No room for " + std::to_string(count) + " more dynamic types");
   } while (!gNext.compare_exchange_weak(first, first + count));
   return first;
}

void Publish(int slot, Type* type) { gTypes[slot].store(type, std::memory_order_release); }

// at() throws std::out_of_range for a slot outside 0 to 511.
const Functions& FunctionsOf(int slot) { return kTable.at(static_cast<size_t>(slot)); }

}  // namespace DynamicSlots
}  // namespace Ovrel
