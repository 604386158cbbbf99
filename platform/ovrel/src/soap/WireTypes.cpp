// Wire names to runtime types, with a namespace preference.
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "Ovrel/Soap/EnvelopeReader.h"
#include "Ovrel/Soap/Serialization.h"

namespace Ovrel {
namespace Soap {

namespace {

// byWire maps a WSDL name to every type that carries it. typeCount is the number of types at the
// last rebuild and is used to spot newly registered types.
struct WireIndex {
   std::shared_mutex mutex;
   size_t typeCount = 0;
   std::unordered_map<std::string, std::vector<Type*>> byWire;
};

WireIndex& Index() {
   // Never deleted, so it stays usable during static destruction.
   static WireIndex* index = new WireIndex();
   return *index;
}

void Rebuild(WireIndex& index) {
   std::vector<Type*> all = TypeMap::Get().GetAllTypes();
   std::unique_lock<std::shared_mutex> g(index.mutex);
   // The type list is fetched before locking; only a change in the number of types triggers a
   // rebuild.
   if (all.size() == index.typeCount) return;
   index.byWire.clear();
   for (Type* t : all) index.byWire[t->GetWsdlName()].push_back(t);
   index.typeCount = all.size();
}

Type* Lookup(const std::string& ns, std::string_view wire) {
   WireIndex& index = Index();
   // At most two passes: a miss rebuilds the index once, then the lookup is retried.
   for (int attempt = 0; attempt < 2; ++attempt) {
      {
         std::shared_lock<std::shared_mutex> g(index.mutex);
         auto it = index.byWire.find(std::string(wire));
         if (it != index.byWire.end()) {
            // Prefers the type whose version's namespace equals ns; otherwise it returns the first
            // type with that name.
            for (Type* t : it->second)
               if (GetVersionNamespace(t->GetVersionName().c_str()) == ns) return t;
            return it->second.front();
         }
      }
      if (attempt == 0) Rebuild(index);
   }
   return nullptr;
}

}  // namespace

Type* FindWireType(const std::string& ns, std::string_view wireName) {
   if (wireName == "ManagedObjectReference") return GetNoType<MoRef>();
   if (Type* t = Lookup(ns, wireName)) return t;
   constexpr std::string_view kArrayOf = "ArrayOf";
   // ArrayOfX resolves to the array type of X. If X is not found, it is retried with a lower-case
   // first letter, so ArrayOfString can reach a type named string.
   if (wireName.size() > kArrayOf.size() && wireName.substr(0, kArrayOf.size()) == kArrayOf) {
      std::string item(wireName.substr(kArrayOf.size()));
      Type* t = FindWireType(ns, item);
      if (!t) {
         item[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(item[0])));
         t = FindWireType(ns, item);
      }
      return t ? t->GetArrayType() : nullptr;
   }
   return nullptr;
}

}  // namespace Soap
}  // namespace Ovrel
