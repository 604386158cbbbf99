/*
 * Translates errors between the Python interpreter and Ovrel method faults, in both directions.
 * PyCppOvrel_SetFault converts a MethodFault into a Python exception object, attaches the
 * symbolized C++ backtrace and raises it. The SetFaultFrom helpers feed it from C++ exceptions.
 * PyCppOvrel_GetFault does the reverse: it consumes the pending Python error and returns a
 * MethodFault, converting a binding fault back when it can and otherwise wrapping the error text.
 * FormatPendingError only reads the pending error and leaves it in place.
 */
#include "PyCppOvrel/Fault.h"


#include "Gil.h"
#include "Ovrel/Faults.h"
#include "Ovrel/Type.h"
#include "PyCppOvrel/Convert.h"
#include "PythonClasses.h"

using Kelvo::Ref;

namespace PyCppOvrel {

namespace {

// Wraps the reason in a SystemError and hands it out as its MethodFault base; used for errors that
// did not come from a binding fault.
Ref<Ovrel::MethodFault> SystemError(const std::string& reason) {
   Ref<Ovrel::Fault::SystemError> fault(new Ovrel::Fault::SystemError(reason));
   return Ref<Ovrel::MethodFault>(fault.get());
}

// Falls back to "Exception" when the fetched type is null or not a type object, so the text prefix
// is never empty.
std::string ClassName(PyObject* type) {
   if (!type || !PyType_Check(type)) return "Exception";
   return reinterpret_cast<PyTypeObject*>(type)->tp_name;
}

}  // namespace

// Returns "" when nothing is pending; otherwise text such as "ValueError: bad id", plus the
// formatted traceback when asked for and available.
std::string FormatPendingError(bool withTraceback) {
   if (!PyErr_Occurred()) return std::string();
   PyObject *type, *value, *traceback;
   PyErr_Fetch(&type, &value, &traceback);
   // Normalizing turns the value into an instance of the type, so PyText prints the exception
   // itself rather than its raw arguments.
   PyErr_NormalizeException(&type, &value, &traceback);
   std::string text = ClassName(type) + ": " + PyText(value);
   if (withTraceback && traceback) {
      PyRef module(PyImport_ImportModule("traceback"));
      PyRef lines(module ? PyObject_CallMethod(module.get(), "format_tb", "O", traceback) : nullptr);
      if (lines) {
         PyRef joined(PyUnicode_Join(PyRef(PyUnicode_FromString("")).get(), lines.get()));
         text += "\n" + PyText(joined.get());
      }
      // Drops any error raised by importing or calling traceback, so only the original error is
      // put back below.
      PyErr_Clear();
   }
   // Restore takes over the three references from Fetch, which is why none are released here and
   // the caller still sees the error pending.
   PyErr_Restore(type, value, traceback);
   return text;
}

void SetFaultFromMethodFault(const Ovrel::MethodFault::Exception& e) {
   PyCppOvrel_SetFault(e.GetFault(), e.GetBacktrace());
}

void SetFaultFromException(const Kelvo::Exception& e) { SetFaultFromException(e, e.GetBacktrace()); }

void SetFaultFromException(const std::exception& e, const Kelvo::Backtrace& backtrace) {
   Ref<Ovrel::RuntimeFault> fault(new Ovrel::RuntimeFault());
   fault->msg = e.what();  // the message alone: callers read no C++ class names
   PyCppOvrel_SetFault(fault.get(), backtrace);
}

}  // namespace PyCppOvrel

using namespace PyCppOvrel;

// Raises the converted fault using the converted object's own type, with a "backtrace" attribute
// that lists one string per frame; invalid UTF-8 bytes are replaced rather than failing.
void PyCppOvrel_SetFault(Ovrel::MethodFault* fault, const Kelvo::Backtrace& backtrace) {
   PyRef exception(PyObject_FromOvrelAny(fault));
   if (!exception) return;  // conversion error stays pending
   PyRef frames(PyList_New(0));
   if (frames) {
      for (const std::string& line : Kelvo::SymbolizeBacktrace(backtrace)) {
         PyRef text(PyUnicode_DecodeUTF8(line.data(), static_cast<Py_ssize_t>(line.size()), "replace"));
         if (text) PyList_Append(frames.get(), text.get());
      }
      PyObject_SetAttrString(exception.get(), "backtrace", frames.get());
   }
   PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.get())), exception.get());
}

// Takes the pending error out of the interpreter; with none pending it returns a SystemError "no
// Python error".
Ref<Ovrel::MethodFault> PyCppOvrel_GetFault() {
   if (!PyErr_Occurred()) return SystemError("no Python error");
   PyObject *type, *value, *traceback;
   PyErr_Fetch(&type, &value, &traceback);
   PyErr_NormalizeException(&type, &value, &traceback);
   // The PyRefs own the fetched references, so they are dropped on every return path.
   PyRef typeRef(type), valueRef(value), tracebackRef(traceback);
   const PythonClasses* classes = GetPythonClasses();
   if (!classes) PyErr_Clear();
   if (classes && value && PyObject_IsInstance(value, classes->fault) > 0) {
      PyRef faultType(PyObject_GetAttrString(value, "faultType"));
      PyRef msg(PyObject_GetAttrString(value, "msg"));
      // Clears errors from the two attribute lookups so that they do not disturb the conversion
      // that follows.
      PyErr_Clear();
      try {
         Ref<Ovrel::Any> converted = PyObject_AsOvrelAny(value);
         if (auto* fault = dynamic_cast<Ovrel::MethodFault*>(converted.get())) return Ref<Ovrel::MethodFault>(fault);
      } catch (std::exception&) {
         PyErr_Clear();
      }
      // Reached when conversion threw or did not yield a MethodFault: the fault text becomes
      // "faultType: msg".
      Ref<Ovrel::RuntimeFault> runtime(new Ovrel::RuntimeFault());
      runtime->msg = PyText(faultType.get()) + ": " + PyText(msg.get());
      return Ref<Ovrel::MethodFault>(runtime.get());
   }
   // Any other exception becomes a SystemError "TypeName: message", with no error left pending.
   PyErr_Clear();
   return SystemError(ClassName(type) + ": " + PyText(value));
}
