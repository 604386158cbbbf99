// The primitive kinds of the wire: names after "xsd:" and the runtime's own
// types.
#include "Kelvo/System/Time.h"
#include "Ovrel/Soap/Serialization.h"

namespace Ovrel {
namespace Soap {

namespace {

// The table has one entry per kind from 0 through kMethodName, and GetPrimitiveWireName indexes it
// with no range check.
constexpr size_t kPrimitiveKinds = static_cast<size_t>(PrimitiveKind::kMethodName) + 1;

// The last three kinds, kMethodName among them, are all written as string.
const std::string kWireNames[kPrimitiveKinds] = {
   "boolean", "byte", "short", "int", "long", "float", "double", "string", "dateTime", "anyURI", "base64Binary",
   "string", "string", "string",
};

}  // namespace

const std::string& GetPrimitiveWireName(PrimitiveKind kind) { return kWireNames[static_cast<size_t>(kind)]; }

// Seven kinds map to a runtime type, and every other kind returns null. Type names and method
// names are registered types found by the identity of their type info.
Type* GetPrimitiveType(PrimitiveKind kind) {
   switch (kind) {
      case PrimitiveKind::kBool: return GetNoType<bool>();
      case PrimitiveKind::kInt: return GetNoType<int32_t>();
      case PrimitiveKind::kLong: return GetNoType<int64_t>();
      case PrimitiveKind::kString: return GetNoType<std::string>();
      case PrimitiveKind::kDateTime: return GetNoType<Kelvo::System::DateTime>();
      case PrimitiveKind::kTypeName: return TypeMap::Get().GetByIdentity(&gTypeNameTypeInfo);
      case PrimitiveKind::kMethodName: return TypeMap::Get().GetByIdentity(&gMethodNameTypeInfo);
      default: return nullptr;
   }
}

}  // namespace Soap
}  // namespace Ovrel
