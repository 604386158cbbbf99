// API metadata: process-wide containers, file loaders, and the interfaces
// that serve what was loaded.
//
// File formats (UTF-8 JSON, values as in Json/JsonApi.h):
//   CLI metadata:
//     {"commands": [{"path": "<dotted path>", "name": "<command>",
//                    "operation": "<interface id>/<operation id>",   optional
//                    "description": "<text>"}, ...]}                 optional
//   Model (metamodel) metadata:
//     {"interfaces": [{"id": "<interface id>",
//                      "operations": [{"id": "<operation id>",
//                                      "input": <any>, "output": <any>,
//                                      "errors": [<any>, ...]}, ...]}, ...]}
//   The members named above are required where not marked optional and
//   must have the types shown; other members are kept as they are.
//
// Each container keeps one document per key (a later load of a key replaces
// it). When a container holds at least one document it is served by one
// interface:
//   "com.halvex.tovan.metadata.cli" / "com.halvex.tovan.metadata.metamodel"
//     list()          -> list of the keys, ascending
//     get({"key": k}) -> the document loaded for k; an unknown key gives
//                        "com.halvex.tovan.std.errors.not_found"
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Tovan/Data/DataValue.h"
#include "Tovan/Data/ErrorValue.h"
#include "Tovan/Provider/ApiInterface.h"

namespace Tovan {
namespace Provider {
namespace Metadata {

class DocumentContainer {
public:
   void Put(const std::string& key, Data::DataValue::Ptr doc);
   Data::DataValue::Ptr Get(const std::string& key) const;
   std::vector<std::string> Keys() const;
   void Clear();

private:
   mutable std::mutex _mutex;
   std::map<std::string, Data::DataValue::Ptr> _docs;
};

namespace Cli {
class MetadataContainer : public DocumentContainer {
public:
   static MetadataContainer& GetInstance();
};
}  // namespace Cli

namespace Metamodel {
class MetadataContainer : public DocumentContainer {
public:
   static MetadataContainer& GetInstance();
};
}  // namespace Metamodel

struct ProviderHelper {
   // None on success; otherwise an error value
   // "com.halvex.tovan.std.errors.invalid_argument" with the message
   // "tovan.metadata.load.failed" naming the file and the cause.
   static std::shared_ptr<const Data::ErrorValue> LoadCliMetadataFile(const std::string& key, const std::string& path,
                                                                      Cli::MetadataContainer& container);
   static std::shared_ptr<const Data::ErrorValue> LoadMetamodelMetadataFile(const std::string& key,
                                                                            const std::string& path,
                                                                            Metamodel::MetadataContainer& container);
   static InterfaceList CliInterfaces(Cli::MetadataContainer& container);
   static InterfaceList MetamodelInterfaces(Metamodel::MetadataContainer& container);
};

}  // namespace Metadata
}  // namespace Provider
}  // namespace Tovan
