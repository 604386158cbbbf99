// Stand-ins for parts of the provider that are built elsewhere and not yet
// in this branch (the registration helper, the datastore listener and the
// datastore URL parser), so that the test program links. They are weak
// definitions: the real ones replace them as each part arrives, and then
// this file goes.
#include "DatastoreUrl.h"
#include "RegisterHelper.h"
#include "ZeltaJolmerDsListener.h"

#define JOLMER_STAND_IN __attribute__((weak))

namespace ZeltaJolmer {
namespace {

bool gInProgress = false;
Kelvo::Ref<ZeltaJolmerDsListener> gListener;

}  // namespace

JOLMER_STAND_IN Kelvo::Ref<RegisterHelper> RegisterHelper::GetInstance() {
   static Kelvo::Ref<RegisterHelper> helper(new RegisterHelper());
   return helper;
}
JOLMER_STAND_IN RegisterHelper::RegisterHelper() : _state(nullptr) {}
JOLMER_STAND_IN RegisterHelper::~RegisterHelper() {}
JOLMER_STAND_IN void RegisterHelper::RegisterProvider() { gInProgress = true; }
JOLMER_STAND_IN bool RegisterHelper::IsInProgress() const { return gInProgress; }

JOLMER_STAND_IN ZeltaJolmerDsListener::ZeltaJolmerDsListener() : ObjectUpdateListener(kName) {}
JOLMER_STAND_IN void ZeltaJolmerDsListener::Init(Kelvo::Service::Logger*) { gListener = new ZeltaJolmerDsListener(); }
JOLMER_STAND_IN Kelvo::Ref<ZeltaJolmerDsListener> ZeltaJolmerDsListener::Get() { return gListener; }
JOLMER_STAND_IN void ZeltaJolmerDsListener::GetFilterSpec(Kelvo::Ref<PyCppOvrel::PropertyCollectorService::FilterSpec>&,
                                                          bool&) {}
JOLMER_STAND_IN void ZeltaJolmerDsListener::OnObjectUpdate(const PyCppOvrel::PropertyCollectorService::ObjectUpdate&) {}

// The datastore URL rule, written out here until the parser arrives.
JOLMER_STAND_IN std::string ContainerIdFromDatastoreUrl(const std::string& url, bool& ok) {
   ok = false;
   if (url.empty()) return std::string();
   const std::string prefix = "zelta:";
   const size_t at = url.find(prefix);
   if (at != std::string::npos) {
      const size_t start = at + prefix.size();
      const size_t slash = url.find('/', start);
      const std::string id = url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      if (id.size() != 33 || id.find('-') != 16) return std::string();
      ok = true;
      return id;
   }
   const size_t last = url.rfind('/');
   if (last == std::string::npos) return std::string();
   const std::string rest = url.substr(0, last);
   const size_t before = rest.rfind('/');
   if (before == std::string::npos) return std::string();
   return rest.substr(before + 1);
}

}  // namespace ZeltaJolmer
