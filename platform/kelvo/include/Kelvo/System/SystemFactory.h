// The system factory: the framework's locks, condition variables and file
// objects, created through one process-wide object (GetSystemFactory). Each
// operation is the free function of the same name (Lock.h, Condition.h,
// File.h).
#pragma once

#include <cstdint>
#include <string>

#include "Kelvo/Object.h"
#include "Kelvo/System/Condition.h"
#include "Kelvo/System/File.h"
#include "Kelvo/System/Lock.h"

namespace Kelvo {
namespace System {

class SystemFactory {
public:
   virtual ~SystemFactory() = default;
   virtual Ref<Mutex> CreateMutex() = 0;
   // flags as CreateRWLock's (Lock.h).
   virtual Ref<RWLock> CreateRWLock(int32_t flags) = 0;
   virtual Ref<Condition> CreateCondition() = 0;
   virtual Ref<File> CreateFile(const std::string& path) = 0;
};

// The process-wide factory; never destroyed.
SystemFactory& GetSystemFactory();

}  // namespace System
}  // namespace Kelvo
