/*
 * Loads JSON metadata files from disk and checks their shape as either CLI or metamodel documents.
 * It stores each document under a key in a mutex-guarded container and exposes a container as an
 * interface with "list" and "get" methods. Load reads the file, parses it, requires an object
 * root, runs the given validator and only then stores the document, so a failed load leaves the
 * container as it was. The served methods read the container at call time, so documents put in
 * later are visible to "list" and "get".
 */
#include "Tovan/Metadata/Metadata.h"

#include <fstream>
#include <sstream>

#include "Tovan/Core/MethodResult.h"
#include "Tovan/Json/JsonApi.h"

namespace Tovan {
namespace Provider {
namespace Metadata {

namespace {

using Data::DataValue;
using Data::ValueKind;

// Null counts as a mismatch, so callers can test a possibly missing value in one step.
bool IsKind(const DataValue::Ptr& v, ValueKind k) { return v && v->kind() == k; }

// Checks that obj[name] exists (unless optional) with kind k.
bool Check(const DataValue& obj, const char* name, ValueKind k, bool optional, std::string& why,
           const std::string& where) {
   // A missing optional field passes, but a present field of the wrong kind fails even when it is
   // optional; why then reads, for example, "commands[2]: missing \"path\"".
   auto v = obj.GetField(name);
   if (!v) {
      if (optional) return true;
      why = where + ": missing \"" + name + "\"";
      return false;
   }
   if (v->kind() != k) {
      why = where + ": \"" + name + "\" has the wrong type";
      return false;
   }
   return true;
}

// Stops at the first failing item and leaves its reason in why; an empty list passes. Each item's
// location is where plus its index, such as "commands[0]", and a non-object item fails before the
// check runs.
bool CheckEach(const DataValue& list, const std::string& where, std::string& why,
               const std::function<bool(const DataValue&, const std::string&)>& check) {
   for (size_t i = 0; i < list.items().size(); ++i) {
      const auto& item = list.items()[i];
      std::string at = where + "[" + std::to_string(i) + "]";
      if (!IsKind(item, ValueKind::Structure)) {
         why = at + ": not an object";
         return false;
      }
      if (!check(*item, at)) return false;
   }
   return true;
}

// Requires a "commands" list whose items are objects with string "path" and "name"; "operation"
// and "description" may be absent but must be strings when present. Other fields are not checked.
bool ValidateCli(const DataValue& doc, std::string& why) {
   if (!Check(doc, "commands", ValueKind::List, false, why, "document")) return false;
   return CheckEach(*doc.GetField("commands"), "commands", why, [&](const DataValue& c, const std::string& at) {
      return Check(c, "path", ValueKind::String, false, why, at) && Check(c, "name", ValueKind::String, false, why, at) &&
             Check(c, "operation", ValueKind::String, true, why, at) &&
             Check(c, "description", ValueKind::String, true, why, at);
   });
}

bool ValidateMetamodel(const DataValue& doc, std::string& why) {
   if (!Check(doc, "interfaces", ValueKind::List, false, why, "document")) return false;
   // Interfaces need a string "id" and an "operations" list; locations nest, so a bad operation is
   // reported as, for example, "interfaces[1].operations[3]".
   return CheckEach(*doc.GetField("interfaces"), "interfaces", why, [&](const DataValue& i, const std::string& at) {
      if (!Check(i, "id", ValueKind::String, false, why, at) ||
          !Check(i, "operations", ValueKind::List, false, why, at))
         return false;
      return CheckEach(*i.GetField("operations"), at + ".operations", why,
                       [&](const DataValue& o, const std::string& oat) {
                          // "errors" is optional on an operation; its items are not inspected.
                          return Check(o, "id", ValueKind::String, false, why, oat) &&
                                 Check(o, "errors", ValueKind::List, true, why, oat);
                       });
   });
}

// The same "path: cause" text goes into the default message and is also the message's only
// argument, under the invalid-argument error.
std::shared_ptr<const Data::ErrorValue> LoadError(const std::string& path, const std::string& cause) {
   std::string arg = path + ": " + cause;
   return Data::ErrorValue::Create(Data::StdErrors::kInvalidArgument,
                                   {BaseMessage("tovan.metadata.load.failed", "Cannot load metadata: " + arg, {arg})});
}

// Returns null on success. A key that is already present is replaced by the new document.
std::shared_ptr<const Data::ErrorValue> Load(const std::string& key, const std::string& path,
                                             DocumentContainer& container,
                                             bool (*validate)(const DataValue&, std::string&)) {
   std::ifstream in(path, std::ios::binary);
   if (!in) return LoadError(path, "cannot open the file");
   std::ostringstream text;
   text << in.rdbuf();
   // A bad stream after copying means the read itself failed, as opposed to the file being
   // unopenable.
   if (in.bad()) return LoadError(path, "cannot read the file");
   std::string why;
   auto doc = Protocol::Json::ParseValue(text.str(), why);
   if (!doc) return LoadError(path, why);
   // The validators read fields with GetField, so the root must be a structure before they run.
   if (doc->kind() != ValueKind::Structure) return LoadError(path, "the document is not an object");
   if (!validate(*doc, why)) return LoadError(path, why);
   container.Put(key, std::move(doc));
   return nullptr;
}

// With no keys at this moment no interface is offered at all; once created, the methods list and
// fetch whatever the container holds when called.
InterfaceList ServeContainer(const std::string& id, DocumentContainer& container) {
   if (container.Keys().empty()) return {};
   using Data::DataDefinition;
   using Data::DataType;
   // The methods keep only this raw pointer, so the container must outlive the returned interface.
   // The GetInstance singletons are function-local statics.
   DocumentContainer* c = &container;
   auto list = std::make_shared<const SimpleApiMethod>(
      "list", DataDefinition::Primitive(DataType::VOID),
      DataDefinition::List(DataDefinition::Primitive(DataType::STRING)), std::vector<Data::DefinitionPtr>{},
      [c](const DataValue::Ptr&, const std::shared_ptr<Core::AsyncActivation>&, Core::AsyncApiResultCb cb) {
         std::vector<DataValue::Ptr> keys;
         for (auto& k : c->Keys()) keys.push_back(DataValue::MakeString(k));
         cb(Core::MethodResult::FromOutput(DataValue::MakeList(std::move(keys))), nullptr, nullptr);
      });
   auto notFound = DataDefinition::Error(Data::StdErrors::kNotFound, {});
   auto get = std::make_shared<const SimpleApiMethod>(
      "get", DataDefinition::Structure(id + ".get_input", {{"key", DataDefinition::Primitive(DataType::STRING)}}),
      DataDefinition::Primitive(DataType::OPAQUE), std::vector<Data::DefinitionPtr>{notFound},
      [c](const DataValue::Ptr& input, const std::shared_ptr<Core::AsyncActivation>&, Core::AsyncApiResultCb cb) {
         // A missing input or a non-string "key" yields no document and falls through to
         // not-found.
         auto key = input ? input->GetField("key") : nullptr;
         auto doc = key && key->kind() == ValueKind::String ? c->Get(key->text()) : nullptr;
         if (doc) {
            cb(Core::MethodResult::FromOutput(doc), nullptr, nullptr);
            return;
         }
         // The argument is the requested key, for example "Not found: x", or the literal "key"
         // when no string key was given.
         std::string arg = key && key->kind() == ValueKind::String ? key->text() : "key";
         cb(Core::MethodResult::FromError(Data::ErrorValue::Create(
               Data::StdErrors::kNotFound,
               {BaseMessage("tovan.introspection.not.found", "Not found: " + arg, {arg})})),
            nullptr, nullptr);
      });
   return {std::make_shared<const SimpleApiInterface>(id, std::vector<std::shared_ptr<const AsyncApiMethod>>{list, get})};
}

}  // namespace

// Overwrites any document already stored under key.
void DocumentContainer::Put(const std::string& key, Data::DataValue::Ptr doc) {
   std::lock_guard<std::mutex> lock(_mutex);
   _docs[key] = std::move(doc);
}

// Returns null for an unknown key; the returned pointer stays usable after a later Put or Clear
// replaces the entry.
Data::DataValue::Ptr DocumentContainer::Get(const std::string& key) const {
   std::lock_guard<std::mutex> lock(_mutex);
   auto it = _docs.find(key);
   return it == _docs.end() ? nullptr : it->second;
}

// Returns a copy taken under the lock, so callers may iterate it while other threads change the
// container.
std::vector<std::string> DocumentContainer::Keys() const {
   std::lock_guard<std::mutex> lock(_mutex);
   std::vector<std::string> keys;
   for (const auto& d : _docs) keys.push_back(d.first);
   return keys;
}

void DocumentContainer::Clear() {
   std::lock_guard<std::mutex> lock(_mutex);
   _docs.clear();
}

// The function-local static is created once, on first call, with thread-safe initialisation.
Cli::MetadataContainer& Cli::MetadataContainer::GetInstance() {
   static MetadataContainer instance;
   return instance;
}

Metamodel::MetadataContainer& Metamodel::MetadataContainer::GetInstance() {
   static MetadataContainer instance;
   return instance;
}

// Pairs the shared loader with the CLI shape check.
std::shared_ptr<const Data::ErrorValue> ProviderHelper::LoadCliMetadataFile(const std::string& key,
                                                                             const std::string& path,
                                                                             Cli::MetadataContainer& container) {
   return Load(key, path, container, ValidateCli);
}

// Pairs the shared loader with the metamodel shape check.
std::shared_ptr<const Data::ErrorValue> ProviderHelper::LoadMetamodelMetadataFile(
   const std::string& key, const std::string& path, Metamodel::MetadataContainer& container) {
   return Load(key, path, container, ValidateMetamodel);
}

// Each container kind is served under its own fixed interface id.
InterfaceList ProviderHelper::CliInterfaces(Cli::MetadataContainer& container) {
   return ServeContainer("com.halvex.tovan.metadata.cli", container);
}

InterfaceList ProviderHelper::MetamodelInterfaces(Metamodel::MetadataContainer& container) {
   return ServeContainer("com.halvex.tovan.metadata.metamodel", container);
}

}  // namespace Metadata
}  // namespace Provider
}  // namespace Tovan
