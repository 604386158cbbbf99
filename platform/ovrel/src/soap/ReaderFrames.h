// The envelope parser's stack frames: one an open element, with the value a
// value element builds and where that value goes when the element ends.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DecodeText.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/Primitive.h"

namespace Ovrel {
namespace Soap {
namespace Reading {

// Roles of open elements.
enum class Role { Envelope, Header, Body, Method, Response, Fault, FaultText, Detail, Value, Skip };
// Where a value frame's value goes.
enum class Slot { Header, This, Param, ParamItem, Result, Detail, WrapperFault, Property, PropertyItem, ArrayItem };

// An array being filled, with its class resolved once.
struct ArraySink {
   Array<int>* ints = nullptr;
   Array<int64_t>* longs = nullptr;
   Array<std::string>* strings = nullptr;
   DataArrayBase* objects = nullptr;

   static ArraySink Of(Any* array) {
      ArraySink s;
      if ((s.strings = dynamic_cast<Array<std::string>*>(array))) return s;
      if ((s.longs = dynamic_cast<Array<int64_t>*>(array))) return s;
      if ((s.ints = dynamic_cast<Array<int>*>(array))) return s;
      s.objects = dynamic_cast<DataArrayBase*>(array);
      return s;
   }
};

struct PendingArray {
   const DataTypeInfo* info;
   int index;
   Kelvo::Ref<Any> array;
   ArraySink sink;
};

struct Frame {
   void Reset(Role r, std::string_view n) {
      role = r;
      slot = Slot::Result;
      slotIndex = -1;
      name.assign(n);
      type = nullptr;
      kind = 0;
      nil = wrapper = hasChild = false;
      value = nullptr;
      sink = ArraySink();
      arrays.clear();
      propInfo = nullptr;
      propIndex = -1;
      propScalar = false;
      moType.clear();
      serverGuid.clear();
      lastChild.clear();
      lastLevel = nullptr;
      lastIndex = -1;
      lastDeclared = nullptr;
      received.clear();
   }

   Role role;
   Slot slot = Slot::Result;
   int slotIndex = -1;
   std::string name;
   Type* type = nullptr;  // effective type of a value
   uint32_t kind = 0;
   bool nil = false;
   bool wrapper = false;
   bool hasChild = false;
   Kelvo::Ref<Any> value;  // object, array or wrapped fault
   ArraySink sink;         // value, when it is an array
   std::vector<PendingArray> arrays;
   // the last child property looked up
   std::string lastChild;
   const DataObjectType* lastLevel = nullptr;
   int lastIndex = -1;
   Type* lastDeclared = nullptr;
   // properties of this object already read (to tell a base property from a
   // derived one of the same name)
   std::vector<std::pair<const DataTypeInfo*, int>> received;
   // a property slot
   const DataTypeInfo* propInfo = nullptr;
   int propIndex = -1;
   bool propScalar = false;  // the property stores the value itself, not a reference
   // a reference
   std::string moType, serverGuid;
};

// A value whose content is elements only: an object, an array, a fault wrapper.
inline bool HoldsElements(const Frame& f) { return f.wrapper || (!f.nil && (IsObjectKind(f.kind) || f.kind == kKindArray)); }

inline std::string HeldType(const Frame& f) {
   return f.wrapper || !f.type ? std::string("LocalizedMethodFault") : f.type->GetName();
}

}  // namespace Reading
}  // namespace Soap
}  // namespace Ovrel
