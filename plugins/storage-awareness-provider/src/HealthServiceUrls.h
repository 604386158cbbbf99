// The URLs the provider announces: documents of the storage-cluster health
// service on the loopback host (plain HTTP, port 1080).
#pragma once

namespace ZeltaJolmer {

constexpr const char* kHealthServiceBaseUrl = "http://localhost:1080/zeltaHealth/zeltajolmer";
// The provider's version document (its storage-monitoring registration).
constexpr const char* kProviderVersionUrl = "http://localhost:1080/zeltaHealth/zeltajolmer/version.xml";
// A message catalog: %1 the locale, %2 the file name.
constexpr const char* kCatalogUrlFormat = "http://localhost:1080/zeltaHealth/zeltajolmer/catalogs/%1/%2";

}  // namespace ZeltaJolmer
