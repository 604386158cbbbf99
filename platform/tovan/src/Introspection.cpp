/*
 * Builds three introspection interfaces over a registry of interfaces: one reports the provider's
 * id and the registry checksum, one lists interface ids and one interface's operations, and one
 * lists an interface's operations or describes one operation's input, output and error
 * definitions. Every method body goes through WithRegistry, which locks the registry reference on
 * each call, so the bodies keep no registry of their own. Results and not-found errors reach the
 * caller through the callback, via Answer and Fail. DescribeDefinition and the Describer visitor
 * turn type definitions into plain structure values, recursing through nested definitions.
 */
#include "Tovan/Introspection/Introspection.h"

#include "Tovan/Core/MethodResult.h"

namespace Tovan {
namespace Provider {
namespace Introspection {

namespace {

using Data::DataDefinition;
using Data::DataType;
using Data::DataValue;
using Data::ErrorValue;
using MethodPtr = std::shared_ptr<const AsyncApiMethod>;

const char kProviderSvc[] = "com.halvex.tovan.std.introspection.provider";
const char kServiceSvc[] = "com.halvex.tovan.std.introspection.service";
const char kOperationSvc[] = "com.halvex.tovan.std.introspection.operation";

Data::DefinitionPtr Str() { return DataDefinition::Primitive(DataType::STRING); }
Data::DefinitionPtr Void() { return DataDefinition::Primitive(DataType::VOID); }
Data::DefinitionPtr StrList() { return DataDefinition::List(Str()); }
Data::DefinitionPtr NotFoundDef() { return DataDefinition::Error(Data::StdErrors::kNotFound, {}); }

// Reports a successful output; the two further callback arguments are passed as null.
void Answer(Core::AsyncApiResultCb& cb, DataValue::Ptr v) {
   cb(Core::MethodResult::FromOutput(std::move(v)), nullptr, nullptr);
}

// Reports an error named name; a non-empty arg adds one not-found message carrying arg as its only
// argument, while an empty arg gives an error with no messages, as for a lost registry.
void Fail(Core::AsyncApiResultCb& cb, const char* name, const std::string& arg) {
   std::vector<BaseMessage> messages;
   if (!arg.empty()) messages.emplace_back("tovan.introspection.not.found", "Not found: " + arg, std::vector<std::string>{arg});
   cb(Core::MethodResult::FromError(ErrorValue::Create(name, std::move(messages))), nullptr, nullptr);
}

// Gives the empty string when there is no input, no such field, or a field that is not a string,
// so a missing id looks up the empty id.
std::string Text(const DataValue::Ptr& input, const char* field) {
   auto v = input ? input->GetField(field) : nullptr;
   return v && v->kind() == Data::ValueKind::String ? v->text() : std::string();
}

// Calls fn with the registry, or answers internal_server_error once it is gone.
template <class Fn>
MethodBody WithRegistry(RegistryRef registry, Fn fn) {
   // The registry is locked on every call rather than once at binding, so it is held only while
   // one call runs.
   return [registry, fn](const DataValue::Ptr& input, const std::shared_ptr<Core::AsyncActivation>&,
                         Core::AsyncApiResultCb cb) {
      auto reg = registry.lock();
      if (!reg) return Fail(cb, Data::StdErrors::kInternalServerError, std::string());
      fn(*reg, input, cb);
   };
}

// Find's messages are dropped; callers treat a null result as not found.
InterfacePtr FindInterface(const AsyncApiInterfaceContainer& reg, const std::string& id) {
   InterfacePtr iface;
   std::vector<BaseMessage> ignored;
   reg.Find(Core::InterfaceIdentifier(id), iface, ignored);
   return iface;
}

// Lists the keys of the interface's method table, in that table's order.
DataValue::Ptr MethodNames(const AsyncApiInterface& iface) {
   std::vector<DataValue::Ptr> names;
   for (const auto& m : iface.methods()) names.push_back(DataValue::MakeString(m.first));
   return DataValue::MakeList(std::move(names));
}

// Visits one definition and leaves its description in result; every description is an unnamed
// structure whose first field, type, names the definition kind, followed by the fields for that
// kind.
class Describer : public Data::DefinitionVisitor {
public:
   DataValue::Ptr result;
   void Visit(const Data::PrimitiveDefinition& d) override { result = Make(d, {}); }
   void Visit(const Data::NamedFieldsDefinition& d) override {
      result = Make(d, {{"name", DataValue::MakeString(d.name())}, {"fields", Fields(d.fields())}});
   }
   // Nested definitions go back through DescribeDefinition, so a null element becomes a void value
   // rather than failing.
   void Visit(const Data::WrappingDefinition& d) override { result = Make(d, {{"element", DescribeDefinition(d.element())}}); }
   void Visit(const Data::ReferenceDefinition& d) override { result = Make(d, {{"name", DataValue::MakeString(d.name())}}); }
   void Visit(const Data::FlaggedFieldsDefinition& d) override {
      result = Make(d, {{"fields", Fields(d.fields())}, {"flag", DataValue::MakeBoolean(d.flag())}});
   }

private:
   static DataValue::Ptr Make(const DataDefinition& d, std::vector<DataValue::Field> rest) {
      std::vector<DataValue::Field> fields{{"type", DataValue::MakeString(DataType::Name(d.kind()))}};
      for (auto& f : rest) fields.push_back(std::move(f));
      return DataValue::MakeStructure(std::string(), std::move(fields));
   }
   // Each table entry becomes a field of the same name holding the description of that entry's
   // definition.
   static DataValue::Ptr Fields(const Data::FieldTable& table) {
      std::vector<DataValue::Field> fields;
      for (const auto& f : table) fields.emplace_back(f.first, DescribeDefinition(f.second));
      return DataValue::MakeStructure(std::string(), std::move(fields));
   }
};

}  // namespace

// A null definition is described as void, not as an empty structure.
DataValue::Ptr DescribeDefinition(const Data::DefinitionPtr& def) {
   if (!def) return DataValue::MakeVoid();
   Describer d;
   def->Accept(d);
   return d.result;
}

namespace Bindings {

InterfacePtr ProviderSvc::AsyncServiceBinder::BindImplementation(
   std::shared_ptr<Impl::ProviderSvc::AsyncServiceImpl> impl) {
   // Input is void; output is a structure named after the service plus .info, with id and checksum
   // strings.
   auto out = DataDefinition::Structure(std::string(kProviderSvc) + ".info", {{"checksum", Str()}, {"id", Str()}});
   auto get = std::make_shared<const SimpleApiMethod>(
      "get", Void(), out, std::vector<Data::DefinitionPtr>{},
      WithRegistry(impl->registry, [impl](const AsyncApiInterfaceContainer& reg, const DataValue::Ptr&,
                                          Core::AsyncApiResultCb& cb) {
         // The id comes from the implementation and the checksum from the registry at the time of
         // the call.
         Answer(cb, DataValue::MakeStructure(std::string(kProviderSvc) + ".info",
                                             {{"id", DataValue::MakeString(impl->providerId)},
                                              {"checksum", DataValue::MakeString(reg.checksum())}}));
      }));
   return std::make_shared<const SimpleApiInterface>(kProviderSvc, std::vector<MethodPtr>{get});
}

InterfacePtr ServiceSvc::AsyncServiceBinder::BindImplementation(
   std::shared_ptr<Impl::ServiceSvc::AsyncServiceImpl> impl) {
   auto list = std::make_shared<const SimpleApiMethod>(
      "list", Void(), StrList(), std::vector<Data::DefinitionPtr>{},
      WithRegistry(impl->registry, [](const AsyncApiInterfaceContainer& reg, const DataValue::Ptr&,
                                      Core::AsyncApiResultCb& cb) {
         std::vector<DataValue::Ptr> ids;
         // Collects the identifier name of every registered interface, in the order ForEach visits
         // them.
         reg.ForEach([&](const InterfacePtr& i) { ids.push_back(DataValue::MakeString(i->GetIdentifier()->name())); });
         Answer(cb, DataValue::MakeList(std::move(ids)));
      }));
   auto get = std::make_shared<const SimpleApiMethod>(
      "get", DataDefinition::Structure(std::string(kServiceSvc) + ".get_input", {{"id", Str()}}),
      DataDefinition::Structure(std::string(kServiceSvc) + ".info", {{"operations", StrList()}}),
      std::vector<Data::DefinitionPtr>{NotFoundDef()},
      WithRegistry(impl->registry, [](const AsyncApiInterfaceContainer& reg, const DataValue::Ptr& input,
                                      Core::AsyncApiResultCb& cb) {
         // An absent id is looked up as the empty string; if that fails, Fail gets an empty
         // argument and the error carries no message.
         std::string id = Text(input, "id");
         auto iface = FindInterface(reg, id);
         if (!iface) return Fail(cb, Data::StdErrors::kNotFound, id);
         // Only the operation names are returned, not their definitions.
         Answer(cb, DataValue::MakeStructure(std::string(kServiceSvc) + ".info", {{"operations", MethodNames(*iface)}}));
      }));
   return std::make_shared<const SimpleApiInterface>(kServiceSvc, std::vector<MethodPtr>{list, get});
}

InterfacePtr OperationSvc::AsyncServiceBinder::BindImplementation(
   std::shared_ptr<Impl::OperationSvc::AsyncServiceImpl> impl) {
   auto list = std::make_shared<const SimpleApiMethod>(
      "list", DataDefinition::Structure(std::string(kOperationSvc) + ".list_input", {{"service_id", Str()}}),
      StrList(), std::vector<Data::DefinitionPtr>{NotFoundDef()},
      WithRegistry(impl->registry, [](const AsyncApiInterfaceContainer& reg, const DataValue::Ptr& input,
                                      Core::AsyncApiResultCb& cb) {
         std::string id = Text(input, "service_id");
         auto iface = FindInterface(reg, id);
         if (!iface) return Fail(cb, Data::StdErrors::kNotFound, id);
         // Returns the bare list of names, unlike the service get, which wraps the list in a
         // structure.
         Answer(cb, MethodNames(*iface));
      }));
   // The declared output is opaque because the description's shape depends on the operation.
   auto get = std::make_shared<const SimpleApiMethod>(
      "get",
      DataDefinition::Structure(std::string(kOperationSvc) + ".get_input",
                                {{"operation_id", Str()}, {"service_id", Str()}}),
      DataDefinition::Primitive(DataType::OPAQUE), std::vector<Data::DefinitionPtr>{NotFoundDef()},
      WithRegistry(impl->registry, [](const AsyncApiInterfaceContainer& reg, const DataValue::Ptr& input,
                                      Core::AsyncApiResultCb& cb) {
         std::string sid = Text(input, "service_id"), oid = Text(input, "operation_id");
         auto iface = FindInterface(reg, sid);
         if (!iface) return Fail(cb, Data::StdErrors::kNotFound, sid);
         auto it = iface->methods().find(oid);
         // An unknown operation is reported as service.operation, e.g. service a and operation b
         // give the not-found argument a.b.
         if (it == iface->methods().end()) return Fail(cb, Data::StdErrors::kNotFound, sid + "." + oid);
         std::vector<DataValue::Ptr> errors;
         // Error definitions are described in the order the method lists them.
         for (const auto& e : it->second->errors()) errors.push_back(DescribeDefinition(e));
         Answer(cb, DataValue::MakeStructure(std::string(), {{"input", DescribeDefinition(it->second->input())},
                                                             {"output", DescribeDefinition(it->second->output())},
                                                             {"errors", DataValue::MakeList(std::move(errors))}}));
      }));
   return std::make_shared<const SimpleApiInterface>(kOperationSvc, std::vector<MethodPtr>{list, get});
}

}  // namespace Bindings
}  // namespace Introspection
}  // namespace Provider
}  // namespace Tovan
