/*
 * Gives one process-wide factory whose methods forward to the free Create functions of the same
 * names.
 */
#include "Kelvo/System/SystemFactory.h"

namespace Kelvo {
namespace System {

namespace {

class SystemFactoryImpl : public SystemFactory {
public:
   Ref<Mutex> CreateMutex() override { return System::CreateMutex(); }
   Ref<RWLock> CreateRWLock(int32_t flags) override { return System::CreateRWLock(flags); }
   Ref<Condition> CreateCondition() override { return System::CreateCondition(); }
   Ref<File> CreateFile(const std::string& path) override { return System::CreateFile(path); }
};

}  // namespace

SystemFactory& GetSystemFactory() {
   // Allocated once and never deleted, so the factory stays usable during static destruction.
   static SystemFactoryImpl* factory = new SystemFactoryImpl();
   return *factory;
}

}  // namespace System
}  // namespace Kelvo
