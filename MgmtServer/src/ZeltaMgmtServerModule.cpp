// The built-in module "_ZeltaMgmtServer".
#include "ZeltaMgmtServerModule.h"

namespace {

PyMethodDef gMethods[] = {
   {nullptr, nullptr, 0, nullptr},
};

PyModuleDef gModule = {
   PyModuleDef_HEAD_INIT,
   "_ZeltaMgmtServer",
   nullptr,  // no documentation text
   -1,       // no per-module state
   gMethods,
   nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__ZeltaMgmtServer() { return PyModule_Create2(&gModule, 1013); }
