// API interfaces and methods served by a provider, and the registry interface.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Tovan/BaseMessage.h"
#include "Tovan/Core/ApiProvider.h"
#include "Tovan/Data/DataDefinition.h"

namespace Tovan {
namespace Provider {

class AsyncApiMethod {
public:
   virtual ~AsyncApiMethod() = default;
   // The method's own identifier within its interface.
   virtual const std::string& identifier() const = 0;
   virtual const Data::DefinitionPtr& input() const = 0;
   virtual const Data::DefinitionPtr& output() const = 0;
   // Error definitions in declared order.
   virtual const std::vector<Data::DefinitionPtr>& errors() const = 0;
   // Answers through cb, now or later, once or (streamed) several times.
   virtual void Invoke(const Data::DataValue::Ptr& input, const std::shared_ptr<Core::AsyncActivation>& activation,
                       Core::AsyncApiResultCb cb) const = 0;
};

using MethodTable = std::map<std::string, std::shared_ptr<const AsyncApiMethod>>;

class AsyncApiInterface {
public:
   virtual ~AsyncApiInterface() = default;
   virtual std::shared_ptr<const Core::InterfaceIdentifier> GetIdentifier() const = 0;
   // Methods in ascending order of identifier.
   virtual const MethodTable& methods() const = 0;
   // False, after appending a message, when there is no such method.
   virtual bool FindMethod(const std::string& methodId, std::shared_ptr<const AsyncApiMethod>& out,
                           std::vector<BaseMessage>& messages) const = 0;
};

using InterfacePtr = std::shared_ptr<const AsyncApiInterface>;
using InterfaceList = std::vector<InterfacePtr>;

// A registry of interfaces keyed by identifier.
class AsyncApiInterfaceContainer {
public:
   virtual ~AsyncApiInterfaceContainer() = default;
   virtual bool Add(const InterfacePtr& iface, std::vector<BaseMessage>& messages) = 0;
   virtual bool Find(const Core::InterfaceIdentifier& id, InterfacePtr& out,
                     std::vector<BaseMessage>& messages) const = 0;
   virtual void ForEach(const std::function<void(const InterfacePtr&)>& fn) const = 0;
   virtual std::string checksum() const = 0;
};

struct ProviderHelper {
   static std::pair<std::shared_ptr<const Core::InterfaceIdentifier>, InterfacePtr> MakeInterfacePair(
      const InterfacePtr& iface) {
      return {iface->GetIdentifier(), iface};
   }
};

// Base of the protocol handlers that feed a provider.
class AsyncProtocolHandler {
public:
   virtual ~AsyncProtocolHandler() = default;
};

// ---- a plain implementation, for interfaces written in code ----

using MethodBody = std::function<void(const Data::DataValue::Ptr& input,
                                      const std::shared_ptr<Core::AsyncActivation>& activation,
                                      Core::AsyncApiResultCb cb)>;

class SimpleApiMethod : public AsyncApiMethod {
public:
   SimpleApiMethod(std::string id, Data::DefinitionPtr input, Data::DefinitionPtr output,
                   std::vector<Data::DefinitionPtr> errors, MethodBody body);
   const std::string& identifier() const override { return _id; }
   const Data::DefinitionPtr& input() const override { return _input; }
   const Data::DefinitionPtr& output() const override { return _output; }
   const std::vector<Data::DefinitionPtr>& errors() const override { return _errors; }
   void Invoke(const Data::DataValue::Ptr& input, const std::shared_ptr<Core::AsyncActivation>& activation,
               Core::AsyncApiResultCb cb) const override;

private:
   std::string _id;
   Data::DefinitionPtr _input, _output;
   std::vector<Data::DefinitionPtr> _errors;
   MethodBody _body;
};

// FindMethod reports an unknown method with the message
// "tovan.provider.operation.unknown" ("<interface>.<method>").
class SimpleApiInterface : public AsyncApiInterface {
public:
   SimpleApiInterface(std::string id, std::vector<std::shared_ptr<const AsyncApiMethod>> methods);
   std::shared_ptr<const Core::InterfaceIdentifier> GetIdentifier() const override { return _id; }
   const MethodTable& methods() const override { return _methods; }
   bool FindMethod(const std::string& methodId, std::shared_ptr<const AsyncApiMethod>& out,
                   std::vector<BaseMessage>& messages) const override;

private:
   std::shared_ptr<const Core::InterfaceIdentifier> _id;
   MethodTable _methods;
};

}  // namespace Provider
}  // namespace Tovan
