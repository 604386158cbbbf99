// Ovrel::Reflect::DynamicTypeManager, the managed type a program implements
// to offer types defined at run time, and its descriptions (generated from
// schema/reflect.schema; the generator names the header's folder after the
// C++ namespace).
//
// Design names: "ostra.reflect.DynamicTypeManager" and
// "ostra.reflect.DynamicTypeManager.<Description>"; the query's wire name is
// "QueryTypeInfo". Type names inside a description are design names; a
// trailing "[]" makes an array; the basic types are "string", "int", "long",
// "boolean", "dateTime", "any", "typeName" and "methodName".
#pragma once

#include "Ovrel/Reflect/Types.h"
