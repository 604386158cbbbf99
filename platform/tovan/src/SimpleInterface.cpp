/*
 * Builds API interfaces from plain callables. SimpleApiMethod keeps an id, input and output
 * definitions, its error definitions and a body, and Invoke hands the call straight to that body.
 * SimpleApiInterface indexes its methods by identifier. FindMethod resolves a method id to a
 * method, or reports an unknown-operation message.
 */
#include "Tovan/Provider/ApiInterface.h"

namespace Tovan {
namespace Provider {

SimpleApiMethod::SimpleApiMethod(std::string id, Data::DefinitionPtr input, Data::DefinitionPtr output,
                                 std::vector<Data::DefinitionPtr> errors, MethodBody body)
   : _id(std::move(id)), _input(std::move(input)), _output(std::move(output)), _errors(std::move(errors)),
     _body(std::move(body)) {}

void SimpleApiMethod::Invoke(const Data::DataValue::Ptr& input,
                             const std::shared_ptr<Core::AsyncActivation>& activation,
                             Core::AsyncApiResultCb cb) const {
   // The body receives the callback and answers through it, possibly later; Invoke itself returns
   // nothing.
   _body(input, activation, std::move(cb));
}

SimpleApiInterface::SimpleApiInterface(std::string id, std::vector<std::shared_ptr<const AsyncApiMethod>> methods)
   : _id(std::make_shared<const Core::InterfaceIdentifier>(std::move(id))) {
   for (auto& m : methods) _methods.emplace(m->identifier(), std::move(m));
}

bool SimpleApiInterface::FindMethod(const std::string& methodId, std::shared_ptr<const AsyncApiMethod>& out,
                                    std::vector<BaseMessage>& messages) const {
   auto it = _methods.find(methodId);
   if (it == _methods.end()) {
      // For interface "a.b" and method "x", the message reads "Unknown operation a.b.x" with
      // "a.b.x" as its argument; out is left untouched.
      std::string arg = _id->name() + "." + methodId;
      messages.emplace_back("tovan.provider.operation.unknown", "Unknown operation " + arg,
                            std::vector<std::string>{arg});
      return false;
   }
   out = it->second;
   return true;
}

}  // namespace Provider
}  // namespace Tovan
