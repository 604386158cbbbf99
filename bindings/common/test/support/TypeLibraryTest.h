// Fixtures shared by the tests of the generated type libraries (namespace
// TypeLibraryTest): stubs over a recording adapter, round trips through the
// in-process adapter, enumeration and fault tables, data-object properties and
// declaration tables.
#pragma once

#include "TypeLibraryTest/DataObjects.h"
#include "TypeLibraryTest/Declarations.h"
#include "TypeLibraryTest/EnumsAndFaults.h"
#include "TypeLibraryTest/Stubs.h"
