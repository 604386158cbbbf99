#include "PyCppOvrel/Module.h"

#include <atomic>

namespace PyCppOvrel {

namespace {
std::atomic<bool> gSystemFactory{false};
std::atomic<bool> gEnlistCallbacks{false};
std::atomic<bool> gLockTracking{false};

PyModuleDef gModule = {
   PyModuleDef_HEAD_INIT, "PyCppOvrel", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};
}  // namespace

void InitSystemFactory() { gSystemFactory = true; }
bool IsSystemFactoryInitialized() { return gSystemFactory; }

void PyCppThread::InitThreadEnlistCallbacks() { gEnlistCallbacks = true; }
bool PyCppThread::AreThreadEnlistCallbacksInitialized() { return gEnlistCallbacks; }

void LockTracker::Init() { gLockTracking = true; }
bool LockTracker::IsEnabled() { return gLockTracking; }

}  // namespace PyCppOvrel

extern "C" PyObject* PyCppOvrelModule_Init() { return PyModule_Create(&PyCppOvrel::gModule); }
