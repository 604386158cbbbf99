// The binding's registry of Python-implemented managed objects. Every
// instance of PyCppOvrel.ManagedObject is held here under its id from its
// construction on; each is wrapped as a runtime managed object whose calls
// enter the Python method of the same wire name (or design name) with the
// interpreter lock taken by the binding. A native object of the same
// managed type may answer single members of the Python object with its id
// (RegisterOverride); those calls run natively, without the lock.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "Ovrel/InProcessStubAdapter.h"
#include "Ovrel/ManagedObject.h"

namespace PyCppOvrel {

class PyManagedObject;

class PyMoManager {
public:
   static PyMoManager* Instance();

   // The runtime object for a Python managed object, held from now on.
   // Throws Kelvo::InvalidArgumentException for an object that is not a
   // PyCppOvrel.ManagedObject or names no registered managed type, and
   // Kelvo::AlreadyExistsException when another object holds its id.
   Kelvo::Ref<Ovrel::ManagedObject> CreateManagedObject(PyObject* object);

   // Need the interpreter lock; new references.
   PyObject* GetMObjectById(const std::string& id);  // None when unknown
   PyObject* GetObjects();                           // list, in id order
   void GetObjects(std::vector<Kelvo::Ref<Ovrel::ManagedObject>>& out);

   // Called by PyCppOvrel.ManagedObject.__init__ (lock held); false with a
   // Python error set when another object holds the id.
   bool Hold(PyObject* object);
   // Drops the object held under id; false when none is.
   bool Release(const std::string& id);

   // Makes object answer member (a method's wire or design name, or a
   // property's name) of the Python managed object with object's id, whether
   // that object exists yet or not. Registering a member again replaces the
   // earlier object.
   void RegisterOverride(Ovrel::ManagedObject* object, const char* member);
   // The native object answering member of the object id, or none.
   Kelvo::Ref<Ovrel::ManagedObject> FindOverride(const std::string& id, const std::string& member);

   // The in-process stub adapter that reaches every held object by its id
   // (others may register further objects on it).
   Ovrel::InProcessStubAdapter* GetStub() { return _stubAdapter.get(); }

private:
   Kelvo::Ref<PyManagedObject> HoldLocked(PyObject* object, const std::string& type, const std::string& id);

   std::mutex _mutex;
   std::map<std::string, Kelvo::Ref<PyManagedObject>> _objects;
   // Read on every call into Python and written seldom: look-ups share the
   // lock and copy no key.
   using MemberOverrides = std::map<std::string, Kelvo::Ref<Ovrel::ManagedObject>, std::less<>>;
   std::shared_mutex _overridesMutex;
   std::map<std::string, MemberOverrides, std::less<>> _overrides;  // by object id
   Kelvo::Ref<Ovrel::InProcessStubAdapter> _stubAdapter{new Ovrel::InProcessStubAdapter()};
};

}  // namespace PyCppOvrel
