/*
 * Holds the dynamic types of one or more descriptions under one mutex. CreateDynamicTypes builds
 * the set from a first description; Add registers the types of each further description and
 * records them in order; End withdraws them all from the type map once. After End, Add throws
 * while GetTypeNames still lists the types.
 */
#include "Ovrel/DynamicTypes.h"

#include <mutex>

#include "DynamicTypeBuilder.h"
#include "Kelvo/Exception.h"
#include "Ovrel/Type.h"

namespace Ovrel {

namespace {

class DynamicTypesImpl : public DynamicTypes {
public:
   explicit DynamicTypesImpl(Kelvo::Service::Logger* logger) : _logger(logger) {}

   void Add(Description* description) override {
      std::lock_guard<std::mutex> g(_mutex);
      if (_ended) throw Kelvo::InvalidStateException("Dynamic types have ended");
      for (Type* type : BuildDynamicTypes(description)) {
         _types.push_back(type);
         Kelvo::Service::Log(_logger, Kelvo::Service::kLogVerbose, "Added dynamic type %1", type->GetName());
      }
   }

   void End() override {
      std::lock_guard<std::mutex> g(_mutex);
      if (_ended) return;
      _ended = true;
      // Withdraws in the reverse of registration order and leaves _types as it is.
      for (auto it = _types.rbegin(); it != _types.rend(); ++it) TypeMap::Get().Remove(*it);
      Kelvo::Service::Log(_logger, Kelvo::Service::kLogVerbose, "Withdrew %1 dynamic types",
                          static_cast<int64_t>(_types.size()));
   }

   std::vector<std::string> GetTypeNames() const override {
      std::lock_guard<std::mutex> g(_mutex);
      std::vector<std::string> names;
      for (Type* type : _types) names.push_back(type->GetName());
      return names;
   }

private:
   Kelvo::Ref<Kelvo::Service::Logger> _logger;
   mutable std::mutex _mutex;
   bool _ended = false;
   std::vector<Type*> _types;  // never deleted: values of them may outlive the set
};

}  // namespace

void CreateDynamicTypes(Kelvo::Service::Logger* logger, DynamicTypes::Description* description,
                        Kelvo::Ref<DynamicTypes>& out) {
   Kelvo::Ref<DynamicTypes> types(new DynamicTypesImpl(logger));
   types->Add(description);
   // out is assigned only after Add returned, so a refused description leaves it untouched.
   out = types;
}

}  // namespace Ovrel
