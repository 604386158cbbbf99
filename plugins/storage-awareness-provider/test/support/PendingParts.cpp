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
#include "ZeltaDatastores.h"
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

std::string ContainerIdFromDatastoreUrl(const std::string&, bool& ok) {
   ok = false;
   return std::string();
}

std::vector<DatastoreRow> QueryZeltaDatastoreRows(const std::vector<std::string>&, const std::vector<std::string>&) {
   return {};
}

}  // namespace ZeltaJolmer
