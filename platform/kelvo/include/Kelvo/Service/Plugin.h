// The framework's plug-in interface.
//
// The application creates one plug-in for each child section of "plugins"
// whose "enabled" value is true (the default). The child section's name is
// the plug-in name N; its entry function is "<N>PluginEntry", looked up in the
// library named by the child's "library" value, or in the program itself
// when there is none.
#pragma once

#include <cstdint>
#include <string>

#include "Kelvo/Object.h"

namespace Kelvo {
namespace Service {

class Plugin : public virtual Object {
public:
   virtual std::string GetName() const = 0;
   virtual uint32_t GetMajorVersion() const = 0;
   virtual uint32_t GetMinorVersion() const = 0;
   virtual void Init() = 0;
   virtual void Start() = 0;
   // Time-out in microseconds; false when the plug-in did not stop cleanly.
   virtual bool Stop(int64_t timeoutUs) = 0;
};

// Entry: the first two arguments are unused; the entry hands one counted
// reference to the new plug-in through the third.
using PluginEntryFn = void (*)(void*, void*, Ref<Plugin>& out);

}  // namespace Service
}  // namespace Kelvo
