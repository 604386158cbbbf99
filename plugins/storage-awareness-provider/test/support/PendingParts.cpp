// Stand-ins for parts of the provider that are built elsewhere and not yet
// in this branch (the registration helper, the datastore listener, the
// datastore URL parser and the datastore query), so that the test program
// links. Removed as each part arrives.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>

#include "DatastoreUrl.h"
#include "PendingParts.h"
#include "RegisterHelper.h"
#include "ZeltaJolmerDsListener.h"

namespace JolmerTest {

std::atomic<int> gRegisterProviderCalls{0};
std::atomic<int> gListenerInits{0};

}  // namespace JolmerTest

namespace ZeltaJolmer {

struct RegisterHelper::State {};

Kelvo::Ref<RegisterHelper> RegisterHelper::GetInstance() {
   static Kelvo::Ref<RegisterHelper> helper(new RegisterHelper());
   return helper;
}
RegisterHelper::RegisterHelper() : _state(new State()) {}
RegisterHelper::~RegisterHelper() { delete _state; }
void RegisterHelper::RegisterProvider() { ++JolmerTest::gRegisterProviderCalls; }

void ZeltaJolmerDsListener::Init(Kelvo::Service::Logger*) { ++JolmerTest::gListenerInits; }

// The datastore URL rule, written out here until the parser arrives.
std::string ContainerIdFromDatastoreUrl(const std::string& url, bool& ok) {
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
