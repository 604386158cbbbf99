/*
 * Registers the two sample managed types with the runtime, and implements Echo's server dispatch
 * and client stub. Static tables describe each type's identity, methods and parameters.
 * CreateTypes, run through the static loader, turns these tables into runtime types kept in
 * sTypes, which the type getters read. A server call reaches InvokeEcho with an index into
 * kEchoMethods; its arguments are checked against kParamCounts and unboxed before the matching
 * Echo method runs. A stub call boxes its arguments and passes the method at the same index to
 * _Invoke, so table order, switch cases and stub indices must agree.
 */
#include "SampleTypes.h"

#include "Kelvo/CachedCast.h"
#include "Ovrel/Faults.h"
#include "Ovrel/Narrow.h"
#include "Ovrel/Primitive.h"

using Ovrel::OstraTypeInfo;
using Ovrel::PropertyTypeInfo;

// Identity record of the Echo type; the runtime type built from kEchoInfo refers back to it.
const OstraTypeInfo gZeltaSampleEchoTypeInfo = {Ovrel::kKindManaged, "zelta.sample.Echo", "ZeltaSampleEcho",
                                                "ostra.version.version0"};
const OstraTypeInfo gZeltaSampleOtherTypeInfo = {Ovrel::kKindManaged, "zelta.sample.Other", "ZeltaSampleOther",
                                                 "ostra.version.version0"};

namespace ZeltaSample {

namespace {

#define V0 "ostra.version.version0"
// Each parameter table ends with an empty entry. An entry gives the parameter's type, its flags
// (kPropArray marks an array) and its name.
const PropertyTypeInfo kEchoParams[] = {{&Ovrel::gStringTypeInfo, 0, "text", nullptr, V0}, {}};
const PropertyTypeInfo kSumParams[] = {{&Ovrel::gIntTypeInfo, 0, "a", nullptr, V0},
                                       {&Ovrel::gIntTypeInfo, 0, "b", nullptr, V0},
                                       {}};
const PropertyTypeInfo kNamesParams[] = {{&Ovrel::gStringTypeInfo, Ovrel::kPropArray, "names", nullptr, V0}, {}};

const Ovrel::MethodTypeInfo kEchoMethods[] = {
   {"echo", "Echo", "System.Read", nullptr, {&Ovrel::gStringTypeInfo, 0, "returnval", nullptr, V0}, kEchoParams,
    Ovrel::gEmptyFaultList, 0, V0},
   {"noop", "Noop", "System.Read", nullptr, {}, Ovrel::gEmptyPropertyTable, Ovrel::gEmptyFaultList, 0, V0},
   {"sum", "Sum", "System.Read", nullptr, {&Ovrel::gIntTypeInfo, 0, "returnval", nullptr, V0}, kSumParams,
    Ovrel::gEmptyFaultList, 0, V0},
   {"names", "Names", "System.Read", nullptr,
    {&Ovrel::gStringTypeInfo, Ovrel::kPropArray, "returnval", nullptr, V0}, kNamesParams, Ovrel::gEmptyFaultList,
    0, V0},
   {}};
// Must equal the number of non-empty entries in kEchoMethods; it bounds the index check in
// InvokeEcho and sizes kParamCounts.
constexpr int kEchoMethodCount = 4;
// Parameter count for each method in kEchoMethods order: echo 1, noop 0, sum 2, names 1.
const int kParamCounts[kEchoMethodCount] = {1, 0, 2, 1};

// Unboxes argument i as T; a missing or wrongly typed value becomes an invalid-argument fault
// named after the parameter.
template <class T>
T* Arg(std::vector<Kelvo::Ref<Ovrel::Any>>& args, size_t i, const char* name) {
   T* value = Ovrel::NarrowTo<T>(args[i]);
   if (!value) Ovrel::Fault::ThrowInvalidArgument(name);
   return value;
}

void InvokeEcho(Ovrel::ManagedObject* object, int index, std::vector<Kelvo::Ref<Ovrel::Any>>* args,
                Kelvo::Ref<Ovrel::Any>* result) {
   *result = nullptr;
   auto* echo = Kelvo::CachedDynamicCast<Echo>(object);
   // The switch follows kEchoMethods order, so index 2 means sum. An index outside 0..3, or an
   // object that is not an Echo, is refused before any argument is read.
   if (!echo || index < 0 || index >= kEchoMethodCount) Ovrel::Fault::ThrowInvalidArgument("method");
   // For example, sum called with one argument has size 1, which differs from kParamCounts[2] = 2,
   // so the call is refused before Arg indexes past the vector.
   if (args->size() != static_cast<size_t>(kParamCounts[index])) Ovrel::Fault::ThrowInvalidArgument("args");
   switch (index) {
      case 0:
         *result = new Ovrel::Primitive<std::string>(
            echo->EchoText(Arg<Ovrel::Primitive<std::string>>(*args, 0, "text")->GetValue()));
         break;
      case 1: echo->Noop(); break;
      case 2:
         *result = new Ovrel::Primitive<int32_t>(echo->Sum(Arg<Ovrel::Primitive<int32_t>>(*args, 0, "a")->GetValue(),
                                                           Arg<Ovrel::Primitive<int32_t>>(*args, 1, "b")->GetValue()));
         break;
      // names returns a plain vector, which is moved into a new string array box that becomes the
      // result.
      case 3: {
         auto names = echo->Names(Arg<Ovrel::Array<std::string>>(*args, 0, "names")->GetValues());
         Kelvo::Ref<Ovrel::Array<std::string>> out(new Ovrel::Array<std::string>());
         out->GetValues() = std::move(names);
         *result = out.get();
         break;
      }
   }
}

Ovrel::Stub* CreateEchoStub(Ovrel::MoRef* ref, Ovrel::StubAdapter* adapter, Ovrel::RequestContext* context) {
   return new EchoStub(ref, adapter, context);
}

// One slot more than the method count; the array is handed to the runtime through kEchoInfo.
Ovrel::ManagedMethod* gEchoMethodObjects[kEchoMethodCount + 1];
Ovrel::ManagedMethod* gOtherMethodObjects[1];
const Ovrel::ManagedTypeInfo kEchoInfo = {&gZeltaSampleEchoTypeInfo,  &Ovrel::gOstraManagedObjectTypeInfo,
                                          Ovrel::gEmptyPropertyTable, kEchoMethods,
                                          nullptr,                    &InvokeEcho,
                                          &CreateEchoStub,            gEchoMethodObjects};
// Other has no methods, so it has no dispatcher and no stub factory.
const Ovrel::ManagedTypeInfo kOtherInfo = {&gZeltaSampleOtherTypeInfo, &Ovrel::gOstraManagedObjectTypeInfo,
                                           Ovrel::gEmptyPropertyTable, Ovrel::gEmptyMethodTable,
                                           nullptr,                     nullptr,
                                           nullptr,                     gOtherMethodObjects};

// Filled by CreateTypes. The getters below read it, so they return null until the loader has run.
Ovrel::Type* sTypes[2];

Ovrel::Type* const* CreateTypes(int& count) {
   sTypes[0] = Ovrel::CreateManagedObjectType(&kEchoInfo);
   sTypes[1] = Ovrel::CreateManagedObjectType(&kOtherInfo);
   count = 2;
   return sTypes;
}

// Hands CreateTypes to the runtime's type loading at static initialisation.
const Ovrel::TypeInfoLoader sLoader(nullptr, &CreateTypes);

}  // namespace

Ovrel::ManagedObjectType* GetEchoType() { return static_cast<Ovrel::ManagedObjectType*>(sTypes[0]); }
Ovrel::ManagedObjectType* GetOtherType() { return static_cast<Ovrel::ManagedObjectType*>(sTypes[1]); }
Ovrel::Type* Echo::_GetType() const { return GetEchoType(); }
Ovrel::Type* Other::_GetType() const { return GetOtherType(); }
Ovrel::Type* EchoStub::_GetType() const { return GetEchoType(); }

// Boxes the text as echo's single string parameter, calls method 0 and unboxes the result as a
// string.
std::string EchoStub::EchoText(const std::string& text) {
   std::vector<Kelvo::Ref<Ovrel::Any>> args{Kelvo::Ref<Ovrel::Any>(new Ovrel::Primitive<std::string>(text))};
   Kelvo::Ref<Ovrel::Any> result;
   _Invoke(GetEchoType()->GetMethodAt(0), args, result);
   return Ovrel::NarrowToPrimitiveString(result.get())->GetValue();
}

// Calls sum at index 2, with a and b boxed as 32-bit primitives in the order of kSumParams.
int32_t EchoStub::Sum(int32_t a, int32_t b) {
   std::vector<Kelvo::Ref<Ovrel::Any>> args{Kelvo::Ref<Ovrel::Any>(new Ovrel::Primitive<int32_t>(a)),
                                            Kelvo::Ref<Ovrel::Any>(new Ovrel::Primitive<int32_t>(b))};
   Kelvo::Ref<Ovrel::Any> result;
   _Invoke(GetEchoType()->GetMethodAt(2), args, result);
   return Ovrel::NarrowTo<Ovrel::Primitive<int32_t>>(result)->GetValue();
}

}  // namespace ZeltaSample
