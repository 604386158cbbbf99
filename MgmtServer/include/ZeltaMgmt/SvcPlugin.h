// Base of every service plug-in: name, version, logger and the three log
// lines; a plug-in overrides the hooks _Init, _Start and _Stop.
#pragma once

#include <cstdint>
#include <string>

#include "Kelvo/Object.h"
#include "Kelvo/Service/Logger.h"
#include "Kelvo/Service/Plugin.h"

namespace ZeltaMgmt {

class SvcPlugin : public Kelvo::Service::Plugin, public Kelvo::ObjectImpl {
public:
   std::string GetName() const override { return _name; }
   uint32_t GetMajorVersion() const override { return _major; }
   uint32_t GetMinorVersion() const override { return _minor; }
   uint32_t GetPatchVersion() const { return _patch; }
   void Init() override;
   void Start() override;
   bool Stop(int64_t timeoutUs) override;

   const Kelvo::Ref<Kelvo::Service::Logger>& GetLogger() const { return _logger; }

protected:
   // version: "major.minor.patch"; numbers that do not parse stay 0.
   SvcPlugin(const char* name, const char* version);
   ~SvcPlugin() override = default;

   virtual void _Init() {}
   virtual void _Start() {}
   virtual bool _Stop(int64_t /*timeoutUs*/) { return true; }

   const char* _name;
   Kelvo::Ref<Kelvo::Service::Logger> _logger;
   uint32_t _major = 0;
   uint32_t _minor = 0;
   uint32_t _patch = 0;
};

// Builds a plug-in of type T and hands one reference to the framework.
template <class T>
void CreatePlugin(Kelvo::Ref<Kelvo::Service::Plugin>& out) {
   Kelvo::Ref<Kelvo::Service::Plugin> plugin(new T());
   out = plugin;
}

}  // namespace ZeltaMgmt

// Defines the exported entry "<Name>PluginEntry" that creates a T.
#define ZELTA_PLUGIN_ENTRY(Name, T)                                                   \
   extern "C" __attribute__((visibility("default"))) void Name##PluginEntry(          \
      void*, void*, Kelvo::Ref<Kelvo::Service::Plugin>& out) {                        \
      ::ZeltaMgmt::CreatePlugin<T>(out);                                              \
   }
