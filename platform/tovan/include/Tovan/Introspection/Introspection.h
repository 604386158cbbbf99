// Introspection services over an interface registry.
//
//   "com.halvex.tovan.std.introspection.provider"
//     get()  -> {"id": <provider text>, "checksum": <registry checksum>}
//   "com.halvex.tovan.std.introspection.service"
//     list() -> list of interface ids, ascending
//     get({"id": s}) -> {"operations": [operation ids, ascending]}
//   "com.halvex.tovan.std.introspection.operation"
//     list({"service_id": s}) -> list of operation ids of s
//     get({"service_id": s, "operation_id": o})
//            -> {"input": <definition>, "output": <definition>,
//                "errors": [<definition>, ...]}
//   A definition is described as {"type": "<type name>"} plus, by kind,
//   "name", "element", "fields" ({"<field>": <definition>}) and "flag".
//   An unknown service or operation gives
//   "com.halvex.tovan.std.errors.not_found"; once the registry is gone every
//   call gives "com.halvex.tovan.std.errors.internal_server_error".
#pragma once

#include <memory>
#include <string>

#include "Tovan/Provider/ApiInterface.h"

namespace Tovan {
namespace Provider {
namespace Introspection {

using RegistryRef = std::weak_ptr<const AsyncApiInterfaceContainer>;

namespace Impl {
namespace ProviderSvc {
class AsyncServiceImpl {
public:
   AsyncServiceImpl(std::string providerId, RegistryRef registry)
      : providerId(std::move(providerId)), registry(std::move(registry)) {}
   std::string providerId;
   RegistryRef registry;
};
}  // namespace ProviderSvc
namespace ServiceSvc {
class AsyncServiceImpl {
public:
   explicit AsyncServiceImpl(RegistryRef registry) : registry(std::move(registry)) {}
   RegistryRef registry;
};
}  // namespace ServiceSvc
namespace OperationSvc {
class AsyncServiceImpl {
public:
   explicit AsyncServiceImpl(RegistryRef registry) : registry(std::move(registry)) {}
   RegistryRef registry;
};
}  // namespace OperationSvc
}  // namespace Impl

namespace Bindings {
namespace ProviderSvc {
struct AsyncServiceBinder {
   static InterfacePtr BindImplementation(std::shared_ptr<Impl::ProviderSvc::AsyncServiceImpl> impl);
};
}  // namespace ProviderSvc
namespace ServiceSvc {
struct AsyncServiceBinder {
   static InterfacePtr BindImplementation(std::shared_ptr<Impl::ServiceSvc::AsyncServiceImpl> impl);
};
}  // namespace ServiceSvc
namespace OperationSvc {
struct AsyncServiceBinder {
   static InterfacePtr BindImplementation(std::shared_ptr<Impl::OperationSvc::AsyncServiceImpl> impl);
};
}  // namespace OperationSvc
}  // namespace Bindings

// Description of a definition, as the operation service gives it.
Data::DataValue::Ptr DescribeDefinition(const Data::DefinitionPtr& def);

}  // namespace Introspection
}  // namespace Provider
}  // namespace Tovan
