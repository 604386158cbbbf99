/*
 * Defines the module's Python classes by running embedded Python source in the module's dict, and
 * keeps new references to four of them in a global. GetPythonClasses imports the module when the
 * classes are not yet defined. PyText turns any Python object into UTF-8 text.
 */
#include "PythonClasses.h"

#include "Gil.h"

namespace PyCppOvrel {

namespace {

// These references are held for the life of the process; gDefined is set only after all four
// fields are filled.
PythonClasses gClasses;
bool gDefined = false;

// ManagedObject.__init__ calls _Hold, which this source does not define, so that name must be in
// the module dict when an instance is made. MoRef compares serverGuid but leaves it out of its
// repr.
const char kSource[] = R"PY(
class MoRef:
    """Reference to a managed object: managed type name, id, server id."""
    __slots__ = ("type", "id", "serverGuid")

    def __init__(self, type, id, serverGuid=""):
        self.type = type
        self.id = id
        self.serverGuid = serverGuid

    def __eq__(self, other):
        return (isinstance(other, MoRef) and self.type == other.type and self.id == other.id
                and self.serverGuid == other.serverGuid)

    def __hash__(self):
        return hash((self.type, self.id, self.serverGuid))

    def __repr__(self):
        return "MoRef(%r, %r)" % (self.type, self.id)


class DataObject:
    """A data object of a registered type; its properties are attributes."""

    def __init__(self, _typeName, **props):
        self.__dict__["_typeName"] = _typeName
        self.__dict__.update(props)

    def _GetTypeName(self):
        return self._typeName

    def _GetProperties(self):
        return {k: v for k, v in self.__dict__.items() if k != "_typeName"}

    def __eq__(self, other):
        return isinstance(other, DataObject) and self.__dict__ == other.__dict__

    def __repr__(self):
        return "DataObject(%r, %r)" % (self._typeName, self._GetProperties())


class Fault(Exception):
    """A fault of a registered fault type, raised and caught in Python."""

    def __init__(self, faultType="ostra.RuntimeFault", msg="", **props):
        Exception.__init__(self, faultType, msg)
        self.faultType = faultType
        self.msg = msg
        self.props = props
        self.backtrace = []

    def __str__(self):
        return "%s: %s" % (self.faultType, self.msg) if self.msg else self.faultType

    def __eq__(self, other):
        return (isinstance(other, Fault) and self.faultType == other.faultType and self.msg == other.msg
                and self.props == other.props)

    __hash__ = Exception.__hash__


class ManagedObject:
    """Base of Python-implemented managed objects. The binding holds every
    instance; the managed type's methods are found by their wire name
    ("Echo") or their design name ("echo")."""

    def __init__(self, moType, moId):
        self._moType = moType
        self._moId = moId
        _Hold(self)

    def _GetMoRef(self):
        return MoRef(self._moType, self._moId)
)PY";

// PyDict_GetItemString gives a borrowed reference and sets no error on a miss; this turns it into
// a new reference or null.
PyObject* Get(PyObject* dict, const char* name) {
   PyObject* o = PyDict_GetItemString(dict, name);  // borrowed
   Py_XINCREF(o);
   return o;
}

}  // namespace

bool DefinePythonClasses(PyObject* module) {
   PyObject* dict = PyModule_GetDict(module);  // borrowed
   // __builtins__ is set so the source can use isinstance, Exception, hash and the other builtins
   // when run in this dict.
   if (PyDict_SetItemString(dict, "__builtins__", PyEval_GetBuiltins()) < 0) return false;
   // Py_file_input runs the source as a sequence of module-level statements.
   PyRef done(PyRun_String(kSource, Py_file_input, dict, dict));
   if (!done) return false;
   gClasses.moRef = Get(dict, "MoRef");
   gClasses.dataObject = Get(dict, "DataObject");
   gClasses.fault = Get(dict, "Fault");
   gClasses.managedObject = Get(dict, "ManagedObject");
   gDefined = true;
   return true;
}

const PythonClasses* GetPythonClasses() {
   // Needs the GIL. An import that succeeds but leaves gDefined false is reported as an
   // ImportError.
   if (!gDefined) {
      PyRef module(PyImport_ImportModule("PyCppOvrel"));
      if (!module) return nullptr;
      if (!gDefined) {
         PyErr_SetString(PyExc_ImportError, "PyCppOvrel classes are not defined");
         return nullptr;
      }
   }
   return &gClasses;
}

// Runs str() and encodes the result as UTF-8. Any failure yields "" with the Python error cleared.
// The size is used so that embedded NUL characters survive.
std::string PyText(PyObject* object) {
   if (!object) return std::string();
   PyRef text(PyObject_Str(object));
   if (!text) {
      PyErr_Clear();
      return std::string();
   }
   Py_ssize_t size = 0;
   const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
   if (!utf8) {
      PyErr_Clear();
      return std::string();
   }
   return std::string(utf8, static_cast<size_t>(size));
}

}  // namespace PyCppOvrel
