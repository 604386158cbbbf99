// A plug-in for tests. Its section "plugins/ZeltaTestSvc" steers it:
// "failIn" names a hook ("init", "start", "stop") that throws, and
// "stopResult" is what _Stop answers (default true).
#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "ZeltaMgmt/SvcPlugin.h"

namespace {

class ZeltaTestSvc : public ZeltaMgmt::SvcPlugin {
public:
   ZeltaTestSvc() : SvcPlugin("ZeltaTestSvc", "4.5.6") {}

protected:
   void _Init() override {
      Kelvo::Ref<Kelvo::Service::ConfigSection> section;
      if (!Kelvo::Service::GetApp()->GetConfigSection("plugins/ZeltaTestSvc", section)) {
         Kelvo::Service::Log(_logger, 3, "Failed to get config view!");
         throw Kelvo::InternalErrorException("Failed to get config");
      }
      _failIn = section->GetString("failIn", "");
      _stopResult = section->GetBool("stopResult", true);
      FailIf("init");
   }
   void _Start() override { FailIf("start"); }
   bool _Stop(int64_t) override {
      FailIf("stop");
      return _stopResult;
   }

private:
   void FailIf(const char* hook) {
      if (_failIn == hook) throw Kelvo::InvalidStateException(std::string("ZeltaTestSvc fails in ") + hook);
   }
   std::string _failIn;
   bool _stopResult = true;
};

}  // namespace

ZELTA_PLUGIN_ENTRY(ZeltaTestSvc, ZeltaTestSvc)
