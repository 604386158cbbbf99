// Conversions between Python objects and runtime values.
//
// Runtime to Python: none -> None; string -> str; int and long -> int;
// boolean -> bool; enum -> its tag (str); dateTime -> ISO-8601 text;
// string, int and enum arrays -> list; data-object arrays -> list;
// MoRef -> PyCppOvrel.MoRef; data objects -> PyCppOvrel.DataObject (type
// name and set properties); faults -> PyCppOvrel.Fault.
//
// Python to runtime without a declared type: None -> none; bool -> boolean;
// int -> int when it fits 32 bits, else long; str -> string; a list of only
// str -> string array, of only int -> int array, else an any array;
// PyCppOvrel.MoRef, .DataObject and .Fault -> their runtime values. With a
// declared type (a parameter, result or property record) the value must
// fit it: an int outside a 32-bit int's range, an unknown enum tag or a
// data object of an unrelated type is refused.
//
// Refusals throw Kelvo::InvalidArgumentException or
// Kelvo::TypeMismatchException naming the problem. The FromOvrel functions
// need the interpreter lock and return a new reference, or null with a
// Python error set; the AsOvrel functions take the lock themselves.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "Kelvo/Object.h"
#include "Ovrel/Any.h"
#include "Ovrel/Descriptors.h"

namespace PyCppOvrel {

Kelvo::Ref<Ovrel::Any> AsOvrelTyped(PyObject* object, const Ovrel::PropertyTypeInfo& declared);

}  // namespace PyCppOvrel

PyObject* PyObject_FromOvrelAny(Ovrel::Any* value);
PyObject* PyObject_FromOvrelPrimitive(Ovrel::Any* value);
Kelvo::Ref<Ovrel::Any> PyObject_AsOvrelAny(PyObject* object);
