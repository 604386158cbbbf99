// A library that adds the test interface to the REST/JSON plug-in when it is
// loaded (the daemon preloads it before the plug-ins start).
#include "ZeltaTovan/RegisterInterface.h"
#include "test/TestInterface.h"

namespace {

struct Registration {
   Registration() { ZeltaTovanLib_RegisterInterface(ZeltaTest::MakeTestInterface()); }
} registration;

}  // namespace
