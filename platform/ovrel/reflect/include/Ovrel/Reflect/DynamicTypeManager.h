// Ovrel::Reflect::DynamicTypeManager, the managed type a program implements
// to offer types defined at run time, and its descriptions (generated from
// schema/reflect.schema). Type names in a description are design names; a
// trailing "[]" makes an array; the basic types are "string", "int", "long",
// "boolean", "dateTime", "any", "typeName" and "methodName".
#pragma once

#include "Ovrel::Reflect/Types.h"
