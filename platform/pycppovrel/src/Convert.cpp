/*
 * Converts values between the Python interpreter and the runtime's value model in both directions.
 * Toward Python, FromAny tests a value against each primitive, enum, array, managed reference and
 * data object shape in turn. It builds str, int, bool, list or instances of the binding's Python
 * classes, with data objects going through PropertiesOf and FromData. From Python, Convert follows
 * a declared type and array flag, while Untyped infers a runtime value from the Python type alone;
 * both lead to BuildData and SetProperty when a data object is filled. Failures throw C++
 * exceptions, which PyObject_FromOvrelAny turns into a Python TypeError.
 */
#include "PyCppOvrel/Convert.h"

#include <climits>
#include <cstdio>

#include "Gil.h"
#include "Kelvo/Exception.h"
#include "Kelvo/System/Time.h"
#include "Ovrel/Array.h"
#include "Ovrel/ArrayElementRules.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/DynamicData.h"
#include "Ovrel/MethodFault.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Primitive.h"
#include "Ovrel/Soap/Text.h"
#include "Ovrel/Type.h"
#include "PythonClasses.h"

using Kelvo::Ref;
using Ovrel::Any;
using Ovrel::PropertyTypeInfo;

namespace PyCppOvrel {

namespace {

using Kelvo::System::DateTime;

// Every array, and every any, data, fault and managed value, is handled as a runtime object
// through FromAny or Convert. The other kinds are read or written as raw scalars according to
// their kind.
bool IsReference(uint32_t kind, uint32_t flags) {
   if (flags & Ovrel::kPropArray) return true;
   switch (kind) {
      case Ovrel::kKindAny: case Ovrel::kKindData: case Ovrel::kKindFault: case Ovrel::kKindManaged: return true;
      default: return false;
   }
}

[[noreturn]] void Refuse(const std::string& what) { throw Kelvo::InvalidArgumentException(what); }

// Looks up the registered enumeration for a type identity; an unregistered one is refused, naming
// the identity when it has a name.
Ovrel::EnumType* EnumOf(const Ovrel::OstraTypeInfo* identity) {
   auto* e = dynamic_cast<Ovrel::EnumType*>(Ovrel::TypeMap::Get().GetByIdentity(identity));
   if (!e) Refuse(std::string("Enumeration type is not registered: ") + (identity->name ? identity->name : "?"));
   return e;
}

// ---------------- runtime -> Python ----------------

PyObject* Text(const std::string& s) { return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())); }

// Date-times reach Python as UTC text, the same form AsDateTime parses back.
PyObject* DateTimeText(const DateTime& d) { return PyUnicode_FromString(d.ToUtcString().c_str()); }

PyObject* FromAny(Any* value);

// Reads a scalar property at its raw address, so the C++ type read must match the kind. For
// example, a bool is read as int8_t (as SetProperty writes it), and an enum is read as its int32_t
// value and shown by its tag.
PyObject* FromScalar(const PropertyTypeInfo& p, void* address) {
   switch (p.type->kind) {
      case Ovrel::kKindString: case Ovrel::kKindTypeName: case Ovrel::kKindMethodName:
         return Text(*static_cast<std::string*>(address));
      case Ovrel::kKindInt: return PyLong_FromLong(*static_cast<int32_t*>(address));
      case Ovrel::kKindLong: return PyLong_FromLongLong(*static_cast<int64_t*>(address));
      case Ovrel::kKindBool: return PyBool_FromLong(*static_cast<int8_t*>(address) != 0);
      case Ovrel::kKindEnum: return Text(EnumOf(p.type)->GetTag(*static_cast<int32_t*>(address)));
      case Ovrel::kKindDateTime: return DateTimeText(*static_cast<DateTime*>(address));
      default: Refuse(std::string("Unsupported property kind of ") + p.name);
   }
}

// Set properties of a data object as a new dict.
PyObject* PropertiesOf(Ovrel::DynamicData* data, Ovrel::DataObjectType* type) {
   PyRef props(PyDict_New());
   if (!props) return nullptr;
   // Walks every level of the type's lineage, so inherited properties are included. A level
   // without an address accessor adds nothing, and a property whose address is null is left out of
   // the dict.
   for (const Ovrel::DataObjectType* level : type->GetLineage()) {
      const Ovrel::DataTypeInfo* info = level->GetInfo();
      if (!info->getPropertyAddress) continue;
      for (int i = 0; i < level->GetOwnPropertyCount(); ++i) {
         const PropertyTypeInfo& p = level->GetOwnProperty(i);
         void* address = info->getPropertyAddress(data, i);
         if (!address) continue;
         PyRef item(IsReference(p.type->kind, p.flags) ? FromAny(static_cast<Any*>(address)) : FromScalar(p, address));
         // A failed conversion or insert drops the partly built dict through PyRef and returns
         // null.
         if (!item || PyDict_SetItemString(props.get(), p.name, item.get()) < 0) return nullptr;
      }
   }
   return props.release();
}

PyObject* FromData(Ovrel::DynamicData* data, const PythonClasses& classes) {
   Ovrel::DataObjectType* type = data->_GetDataType();
   if (!type) Refuse("Data object type is not registered");
   PyRef props(PropertiesOf(data, type));
   if (!props) return nullptr;
   PyRef typeName(Text(type->GetName()));
   // A fault's msg becomes the second positional argument of the fault class instead of a keyword,
   // and a missing msg is passed as an empty string: fault(typeName, "", **others).
   if (dynamic_cast<Ovrel::MethodFault*>(data)) {
      PyObject* msg = PyDict_GetItemString(props.get(), "msg");  // borrowed
      // The borrowed msg is taken as a new reference before it is deleted from the dict, so it
      // stays alive.
      PyRef msgRef(msg ? Py_NewRef(msg) : PyUnicode_FromString(""));
      if (msg) PyDict_DelItemString(props.get(), "msg");
      PyRef args(PyTuple_Pack(2, typeName.get(), msgRef.get()));
      return args ? PyObject_Call(classes.fault, args.get(), props.get()) : nullptr;
   }
   // Other data objects are built as dataObject(typeName, **properties).
   PyRef args(PyTuple_Pack(1, typeName.get()));
   return args ? PyObject_Call(classes.dataObject, args.get(), props.get()) : nullptr;
}

// Builds a new Python object for a runtime value, and a null value becomes None. Primitive boxes
// are tested first, with bool mapped to a Python bool rather than an int.
PyObject* FromAny(Any* value) {
   if (!value) Py_RETURN_NONE;
   if (auto* s = dynamic_cast<Ovrel::Primitive<std::string>*>(value)) return Text(s->GetValue());
   if (auto* b = dynamic_cast<Ovrel::Primitive<bool>*>(value)) return PyBool_FromLong(b->GetValue());
   if (auto* i = dynamic_cast<Ovrel::Primitive<int32_t>*>(value)) return PyLong_FromLong(i->GetValue());
   if (auto* l = dynamic_cast<Ovrel::Primitive<int64_t>*>(value)) return PyLong_FromLongLong(l->GetValue());
   if (auto* d = dynamic_cast<Ovrel::Primitive<DateTime>*>(value)) return DateTimeText(d->GetValue());
   Ovrel::Type* type = value->_GetType();
   // An enum box reaches Python as its tag text, not its integer.
   if (auto* e = dynamic_cast<Ovrel::EnumType*>(type)) return Text(e->GetTag(e->GetFuncs().toInt(value)));
   if (auto* sa = dynamic_cast<Ovrel::Array<std::string>*>(value)) {
      PyRef list(PyList_New(static_cast<Py_ssize_t>(sa->GetValues().size())));
      if (!list) return nullptr;
      for (size_t k = 0; k < sa->GetValues().size(); ++k) {
         PyObject* item = Text(sa->GetValues()[k]);
         if (!item) return nullptr;
         PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), item);
      }
      return list.release();
   }
   // An int array whose array type has an enum item type is an enum array, so its items become
   // tags; otherwise they become ints.
   if (auto* ia = dynamic_cast<Ovrel::Array<int>*>(value)) {
      auto* arrayType = dynamic_cast<Ovrel::ArrayType*>(type);
      auto* enumType = arrayType ? dynamic_cast<Ovrel::EnumType*>(arrayType->GetItemType()) : nullptr;
      PyRef list(PyList_New(static_cast<Py_ssize_t>(ia->GetValues().size())));
      if (!list) return nullptr;
      for (size_t k = 0; k < ia->GetValues().size(); ++k) {
         int32_t v = ia->GetValues()[k];
         PyObject* item = enumType ? Text(enumType->GetTag(v)) : PyLong_FromLong(v);
         if (!item) return nullptr;
         PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), item);
      }
      return list.release();
   }
   // Managed references and data objects need the binding's Python classes; without them, null is
   // returned.
   const PythonClasses* classes = GetPythonClasses();
   if (!classes) return nullptr;
   if (auto* m = dynamic_cast<Ovrel::MoRef*>(value)) {
      return PyObject_CallFunction(classes->moRef, "sss", m->GetTypeName().c_str(), m->GetId().c_str(),
                                   m->GetServerGuid().c_str());
   }
   // Data arrays are converted item by item through FromAny, so nested arrays follow the same
   // rules and null items become None.
   if (auto* da = dynamic_cast<Ovrel::DataArrayBase*>(value)) {
      PyRef list(PyList_New(static_cast<Py_ssize_t>(da->GetCollectionLength())));
      if (!list) return nullptr;
      for (size_t k = 0; k < da->GetCollectionLength(); ++k) {
         PyObject* item = FromAny(da->GetAt(k));
         if (!item) return nullptr;
         PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), item);
      }
      return list.release();
   }
   if (auto* data = dynamic_cast<Ovrel::DynamicData*>(value)) return FromData(data, *classes);
   Refuse("Cannot convert " + Ovrel::DemangledName(typeid(*value)) + " to Python");
}

// ---------------- Python -> runtime ----------------

int64_t AsInt64(PyObject* o, const char* what) {
   // bool is an int subclass in Python, so True is refused here rather than read as 1.
   if (!PyLong_Check(o) || PyBool_Check(o)) throw Kelvo::TypeMismatchException(std::string(what) + ": expected an int");
   int overflow = 0;
   long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
   // Overflow is reported through the flag without a Python error, so 2**63 sets overflow and is
   // refused. A -1 result with an error set covers other failures; the error is cleared before the
   // C++ exception replaces it.
   if (overflow || (v == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      Refuse(std::string(what) + ": int out of range");
   }
   return v;
}

int32_t AsInt32(PyObject* o, const char* what) {
   int64_t v = AsInt64(o, what);
   // For example, 3000000000 passes AsInt64 but is above INT32_MAX, so it is refused.
   if (v < INT32_MIN || v > INT32_MAX) Refuse(std::string(what) + ": int out of range");
   return static_cast<int32_t>(v);
}

std::string AsString(PyObject* o, const char* what) {
   if (!PyUnicode_Check(o)) throw Kelvo::TypeMismatchException(std::string(what) + ": expected a str");
   Py_ssize_t size = 0;
   // Text that cannot be encoded as UTF-8, such as a lone surrogate, yields null. The Python error
   // is then cleared and replaced by the C++ exception.
   const char* utf8 = PyUnicode_AsUTF8AndSize(o, &size);
   if (!utf8) {
      PyErr_Clear();
      Refuse(std::string(what) + ": text cannot be encoded");
   }
   return std::string(utf8, static_cast<size_t>(size));
}

bool AsBool(PyObject* o, const char* what) {
   if (!PyBool_Check(o)) throw Kelvo::TypeMismatchException(std::string(what) + ": expected a bool");
   return o == Py_True;
}

// A date and time as Python sees one: its text "YYYY-MM-DDTHH:MM:SS[.f]Z"
// (or with a zone offset), as the binding hands date-times to Python.
DateTime AsDateTime(PyObject* o, const char* what) {
   DateTime v{};
   if (!PyUnicode_Check(o) || !Ovrel::Soap::ParseDateTime(AsString(o, what), v))
      throw Kelvo::TypeMismatchException(std::string(what) + ": expected a date and time text");
   return v;
}

int32_t AsEnumValue(PyObject* o, Ovrel::EnumType* e, const char* what) {
   // Text is looked up as a tag by the enum. An int must lie in 0..count-1, so with three values
   // both 3 and -1 are refused.
   if (PyUnicode_Check(o)) return e->GetValue(AsString(o, what));
   int32_t v = AsInt32(o, what);
   if (v < 0 || v >= e->GetValueCount()) Refuse(std::string(what) + ": not a value of " + e->GetName());
   return v;
}

bool IsInstance(PyObject* o, PyObject* cls) {
   // A failing isinstance check counts as not an instance, and its error is cleared.
   int r = PyObject_IsInstance(o, cls);
   if (r < 0) PyErr_Clear();
   return r > 0;
}

// Returns a new reference; a missing attribute is refused, naming the attribute.
PyObject* GetAttr(PyObject* o, const char* name) {
   PyObject* v = PyObject_GetAttrString(o, name);
   if (!v) {
      PyErr_Clear();
      Refuse(std::string("Missing attribute ") + name);
   }
   return v;
}

Ref<Any> Untyped(PyObject* o);
Ref<Any> Convert(PyObject* o, const Ovrel::OstraTypeInfo* type, uint32_t flags, const char* what);

// Sets the own property at index on the given level. A level without a setter is refused even for
// None, while None on a settable level leaves the property unset.
void SetProperty(Any* object, const Ovrel::DataObjectType* level, int index, PyObject* value) {
   const PropertyTypeInfo& p = level->GetOwnProperty(index);
   const Ovrel::DataTypeInfo* info = level->GetInfo();
   if (!info->setProperty) Refuse(std::string("Property cannot be set: ") + p.name);
   if (value == Py_None) return;
   // Reference kinds are converted to a Ref<Any> and passed by address. Each scalar kind below
   // passes the address of a local of the matching C++ type.
   if (IsReference(p.type->kind, p.flags)) {
      Ref<Any> v = Convert(value, p.type, p.flags, p.name);
      info->setProperty(object, index, &v);
      return;
   }
   switch (p.type->kind) {
      case Ovrel::kKindString: case Ovrel::kKindTypeName: case Ovrel::kKindMethodName: {
         std::string v = AsString(value, p.name);
         info->setProperty(object, index, &v);
         return;
      }
      case Ovrel::kKindInt: {
         int32_t v = AsInt32(value, p.name);
         info->setProperty(object, index, &v);
         return;
      }
      case Ovrel::kKindEnum: {
         int32_t v = AsEnumValue(value, EnumOf(p.type), p.name);
         info->setProperty(object, index, &v);
         return;
      }
      case Ovrel::kKindLong: {
         int64_t v = AsInt64(value, p.name);
         info->setProperty(object, index, &v);
         return;
      }
      // A bool is stored as int8_t, matching what FromScalar reads.
      case Ovrel::kKindBool: {
         int8_t v = AsBool(value, p.name) ? 1 : 0;
         info->setProperty(object, index, &v);
         return;
      }
      case Ovrel::kKindDateTime: {
         DateTime v = AsDateTime(value, p.name);
         info->setProperty(object, index, &v);
         return;
      }
      default: Refuse(std::string("Unsupported property kind of ") + p.name);
   }
}

// Creates a data object of a registered type by name and fills it. msg is applied only when the
// instance is a MethodFault. Each dict key must name a property of the type, which FindProperty
// resolves to its owning level and index.
Ref<Any> BuildData(const std::string& typeName, PyObject* props, PyObject* msg) {
   auto* type = dynamic_cast<Ovrel::DataObjectType*>(Ovrel::TypeMap::Get().GetTypeNoLock(typeName));
   if (!type) Refuse("Unknown data object type: " + typeName);
   Ref<Any> object(type->CreateInstance());
   if (!object) Refuse("Cannot create data object of type " + typeName);
   if (msg) {
      if (auto* fault = dynamic_cast<Ovrel::MethodFault*>(object.get())) fault->msg = AsString(msg, "msg");
   }
   if (props) {
      PyObject* key;
      PyObject* value;
      Py_ssize_t pos = 0;
      // Properties are set in dict order; the first unknown name or failed conversion throws and
      // discards the object.
      while (PyDict_Next(props, &pos, &key, &value)) {
         std::string name = AsString(key, "property name");
         const Ovrel::DataObjectType* level = nullptr;
         int index = -1;
         if (!type->FindProperty(name, &level, &index)) Refuse("Unknown property " + name + " of " + typeName);
         SetProperty(object.get(), level, index, value);
      }
   }
   return object;
}

Ref<Any> FromDataObject(PyObject* o, const PythonClasses& classes) {
   // A fault carries faultType, msg and props attributes. If props is not a dict it is ignored, so
   // only msg is set.
   if (IsInstance(o, classes.fault)) {
      PyRef type(GetAttr(o, "faultType"));
      PyRef msg(GetAttr(o, "msg"));
      PyRef props(GetAttr(o, "props"));
      return BuildData(AsString(type.get(), "faultType"), PyDict_Check(props.get()) ? props.get() : nullptr,
                       msg.get());
   }
   // Other data objects expose their type name and property dict through methods; a failed call or
   // a non-dict result is refused as malformed.
   PyRef type(PyObject_CallMethod(o, "_GetTypeName", nullptr));
   PyRef props(PyObject_CallMethod(o, "_GetProperties", nullptr));
   if (!type || !props || !PyDict_Check(props.get())) {
      PyErr_Clear();
      Refuse("Malformed DataObject");
   }
   return BuildData(AsString(type.get(), "type name"), props.get(), nullptr);
}

Ref<Any> FromMoRef(PyObject* o) {
   PyRef type(GetAttr(o, "type"));
   PyRef id(GetAttr(o, "id"));
   PyRef guid(GetAttr(o, "serverGuid"));
   // A serverGuid of None becomes an empty string.
   return Ref<Any>(new Ovrel::MoRef(AsString(type.get(), "type"), AsString(id.get(), "id"),
                                    guid.get() == Py_None ? std::string() : AsString(guid.get(), "serverGuid")));
}

// Items of a list or tuple as a new fast sequence.
PyRef Items(PyObject* o, const char* what) {
   // Only lists and tuples are accepted, so a str or dict is refused instead of being iterated.
   if (!PyList_Check(o) && !PyTuple_Check(o))
      throw Kelvo::TypeMismatchException(std::string(what) + ": expected a list");
   return PyRef(PySequence_Fast(o, what));
}

// Infers a runtime value from the Python type alone, testing bool before int because bool is an
// int subclass.
Ref<Any> Untyped(PyObject* o) {
   if (o == Py_None) return nullptr;
   if (PyBool_Check(o)) return Ref<Any>(Ovrel::Primitive<bool>::Get(o == Py_True));
   if (PyLong_Check(o)) {
      int64_t v = AsInt64(o, "value");
      // Ints that fit in 32 bits become int32 boxes and larger ones become int64 boxes: 5 gives
      // Primitive<int32_t>, and 2**31 gives Primitive<int64_t>.
      if (v >= INT32_MIN && v <= INT32_MAX) return Ref<Any>(new Ovrel::Primitive<int32_t>(static_cast<int32_t>(v)));
      return Ref<Any>(new Ovrel::Primitive<int64_t>(v));
   }
   if (PyUnicode_Check(o)) return Ref<Any>(new Ovrel::Primitive<std::string>(AsString(o, "value")));
   if (PyList_Check(o) || PyTuple_Check(o)) {
      PyRef items = Items(o, "value");
      Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
      PyObject** v = PySequence_Fast_ITEMS(items.get());
      // A list is typed by its items. All str, or empty, gives a string array; all int (excluding
      // bool) gives an int array. Anything else gives a data array of items converted one by one,
      // so [1, "a"] holds an int32 box and a string box. An all-int list holding a value beyond 32
      // bits is refused by AsInt32 rather than widened.
      bool allText = n > 0, allInt = n > 0;
      for (Py_ssize_t k = 0; k < n; ++k) {
         allText = allText && PyUnicode_Check(v[k]);
         allInt = allInt && PyLong_Check(v[k]) && !PyBool_Check(v[k]);
      }
      if (allText || n == 0) {
         Ref<Ovrel::Array<std::string>> out(new Ovrel::Array<std::string>());
         for (Py_ssize_t k = 0; k < n; ++k) out->Append(AsString(v[k], "item"));
         return out;
      }
      if (allInt) {
         Ref<Ovrel::Array<int>> out(new Ovrel::Array<int>());
         for (Py_ssize_t k = 0; k < n; ++k) out->Append(AsInt32(v[k], "item"));
         return out;
      }
      Ref<Ovrel::DataArray<Any>> out(new Ovrel::DataArray<Any>());
      for (Py_ssize_t k = 0; k < n; ++k) out->AppendAny(Untyped(v[k]).get());
      return out;
   }
   const PythonClasses* classes = GetPythonClasses();
   // Here the Python classes are required, so their absence becomes a C++ error rather than a null
   // return.
   if (!classes) {
      PyErr_Clear();
      Refuse("PyCppOvrel classes are not available");
   }
   if (IsInstance(o, classes->moRef)) return FromMoRef(o);
   if (IsInstance(o, classes->dataObject) || IsInstance(o, classes->fault)) return FromDataObject(o, *classes);
   throw Kelvo::TypeMismatchException("Cannot convert Python " + std::string(Py_TYPE(o)->tp_name) +
                                      " to a runtime value");
}

// An element of a typed data array: None is refused as the SOAP reader
// refuses a nil element.
Ref<Any> TypedElement(PyObject* o, const Ovrel::OstraTypeInfo* item, const char* what) {
   if (o == Py_None) Ovrel::RefuseNullArrayElement(what);
   return Convert(o, item, 0, what);
}

// The C++ array class depends on the item kind. String and int arrays are built directly, enum and
// data arrays through the registered type's own factory, managed items as MoRef data arrays, and
// any items untyped.
Ref<Any> ConvertArray(PyObject* o, const Ovrel::OstraTypeInfo* item, const char* what) {
   PyRef items = Items(o, what);
   Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
   PyObject** v = PySequence_Fast_ITEMS(items.get());
   switch (item->kind) {
      case Ovrel::kKindString: case Ovrel::kKindTypeName: case Ovrel::kKindMethodName: {
         Ref<Ovrel::Array<std::string>> out(new Ovrel::Array<std::string>());
         for (Py_ssize_t k = 0; k < n; ++k) out->Append(AsString(v[k], what));
         return out;
      }
      case Ovrel::kKindInt: {
         Ref<Ovrel::Array<int>> out(new Ovrel::Array<int>());
         for (Py_ssize_t k = 0; k < n; ++k) out->Append(AsInt32(v[k], what));
         return out;
      }
      case Ovrel::kKindEnum: {
         Ovrel::EnumType* e = EnumOf(item);
         Ref<Any> array(e->GetFuncs().createArray());
         // The enum's array factory must produce an int array, which is then filled with validated
         // enum values.
         auto* ints = dynamic_cast<Ovrel::Array<int>*>(array.get());
         if (!ints) Refuse(std::string(what) + ": enumeration array cannot be built");
         for (Py_ssize_t k = 0; k < n; ++k) ints->Append(AsEnumValue(v[k], e, what));
         return array;
      }
      case Ovrel::kKindData: case Ovrel::kKindFault: {
         auto* type = dynamic_cast<Ovrel::DataObjectType*>(Ovrel::TypeMap::Get().GetByIdentity(item));
         if (!type) Refuse(std::string(what) + ": item type is not registered");
         Ref<Any> array(type->CreateArray());
         auto* data = dynamic_cast<Ovrel::DataArrayBase*>(array.get());
         if (!data) Refuse(std::string(what) + ": array cannot be built");
         // Each element goes through TypedElement, so None is refused and each item is checked
         // against the declared item type.
         for (Py_ssize_t k = 0; k < n; ++k) data->AppendAny(TypedElement(v[k], item, what).get());
         return array;
      }
      case Ovrel::kKindManaged: {
         Ref<Ovrel::DataArray<Ovrel::MoRef>> out(new Ovrel::DataArray<Ovrel::MoRef>());
         // Items are converted as managed values, so each must be a MoRef, of the item type
         // wherever both types are registered.
         for (Py_ssize_t k = 0; k < n; ++k) out->AppendAny(TypedElement(v[k], item, what).get());
         return out;
      }
      case Ovrel::kKindAny: {
         Ref<Ovrel::DataArray<Any>> out(new Ovrel::DataArray<Any>());
         for (Py_ssize_t k = 0; k < n; ++k) out->AppendAny(Untyped(v[k]).get());
         return out;
      }
      default: Refuse(std::string(what) + ": arrays of this kind are not supported");
   }
}

Ref<Any> Convert(PyObject* o, const Ovrel::OstraTypeInfo* type, uint32_t flags, const char* what) {
   // None yields null for any declared type; with no declared type, the value is inferred by
   // Untyped.
   if (o == Py_None || !type) return o == Py_None ? nullptr : Untyped(o);
   if (flags & Ovrel::kPropArray) return ConvertArray(o, type, what);
   switch (type->kind) {
      case Ovrel::kKindString: case Ovrel::kKindTypeName: case Ovrel::kKindMethodName:
         return Ref<Any>(new Ovrel::Primitive<std::string>(AsString(o, what)));
      case Ovrel::kKindInt: return Ref<Any>(new Ovrel::Primitive<int32_t>(AsInt32(o, what)));
      case Ovrel::kKindLong: return Ref<Any>(new Ovrel::Primitive<int64_t>(AsInt64(o, what)));
      case Ovrel::kKindBool: return Ref<Any>(Ovrel::Primitive<bool>::Get(AsBool(o, what)));
      case Ovrel::kKindDateTime: return Ref<Any>(new Ovrel::Primitive<DateTime>(AsDateTime(o, what)));
      case Ovrel::kKindEnum: {
         Ovrel::EnumType* e = EnumOf(type);
         return Ref<Any>(e->GetFuncs().box(AsEnumValue(o, e, what)));
      }
      case Ovrel::kKindAny: return Untyped(o);
      case Ovrel::kKindManaged: {
         Ref<Any> value = Untyped(o);
         auto* ref = dynamic_cast<Ovrel::MoRef*>(value.get());
         if (!ref) throw Kelvo::TypeMismatchException(std::string(what) + ": expected a MoRef");
         Ovrel::Type* expected = Ovrel::TypeMap::Get().GetByIdentity(type);
         Ovrel::Type* actual = ref->GetMoType();
         // The managed type is checked only when both the declared type and the reference's type
         // are registered; otherwise any MoRef is accepted.
         if (expected && actual && !actual->IsA(expected)) {
            throw Kelvo::TypeMismatchException(std::string(what) + ": expected " + expected->GetName() + ", found " +
                                               actual->GetName());
         }
         return value;
      }
      case Ovrel::kKindData: case Ovrel::kKindFault: {
         Ref<Any> value = Untyped(o);
         Ovrel::Type* expected = Ovrel::TypeMap::Get().GetByIdentity(type);
         Ovrel::Type* actual = dynamic_cast<Ovrel::DynamicData*>(value.get()) ? value->_GetType() : nullptr;
         // Unlike managed references, a data value needs both types resolved, and it must be of
         // the declared type or a subtype; otherwise it is refused, naming what was found.
         if (!expected || !actual || !actual->IsA(expected)) {
            throw Kelvo::TypeMismatchException(std::string(what) + ": expected " + (type->name ? type->name : "?") +
                                               ", found " + (actual ? actual->GetName() : Py_TYPE(o)->tp_name));
         }
         return value;
      }
      default: Refuse(std::string(what) + ": values of this kind are not supported");
   }
}

}  // namespace

// Takes the interpreter lock for the conversion. Error text uses the declared property name, or
// "value" when there is none.
Ref<Any> AsOvrelTyped(PyObject* object, const PropertyTypeInfo& declared) {
   GilLock gil;
   return Convert(object, declared.type, declared.flags, declared.name ? declared.name : "value");
}

}  // namespace PyCppOvrel

// C++ exceptions do not cross into Python. They become a TypeError, unless a Python error is
// already set, in which case that error is kept.
PyObject* PyObject_FromOvrelAny(Ovrel::Any* value) {
   try {
      return PyCppOvrel::FromAny(value);
   } catch (std::exception& e) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, e.what());
      return nullptr;
   } catch (...) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "conversion failed");
      return nullptr;
   }
}

PyObject* PyObject_FromOvrelPrimitive(Ovrel::Any* value) { return PyObject_FromOvrelAny(value); }

// Takes the interpreter lock and converts without a declared type; exceptions reach the caller.
Ref<Any> PyObject_AsOvrelAny(PyObject* object) {
   PyCppOvrel::GilLock gil;
   return PyCppOvrel::Untyped(object);
}
