/*
 * A process-wide registry that maps ids to PyManagedObject wrappers of Python objects, and
 * registers each wrapper on the stub adapter under its id. A separate table maps an id and member
 * name to a native override object, which PyManagedObject consults on every invocation. _mutex
 * guards the objects, while a shared mutex guards the overrides so concurrent lookups share the
 * lock.
 */
#include "PyCppOvrel/PyMoManager.h"

#include "Gil.h"
#include "Kelvo/Exception.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Type.h"
#include "PyManagedObject.h"

using Kelvo::Ref;

namespace PyCppOvrel {

namespace {

// Reads a str attribute into out. A missing attribute, a non-str value or a failed UTF-8 encoding
// returns false, with the Python error cleared.
bool ReadText(PyObject* object, const char* name, std::string& out) {
   PyRef value(PyObject_GetAttrString(object, name));
   if (!value || !PyUnicode_Check(value.get())) {
      PyErr_Clear();
      return false;
   }
   const char* utf8 = PyUnicode_AsUTF8(value.get());
   if (!utf8) {
      PyErr_Clear();
      return false;
   }
   out = utf8;
   return true;
}

}  // namespace

// Allocated once and never deleted, so the manager outlives static destruction order.
PyMoManager* PyMoManager::Instance() {
   static auto* manager = new PyMoManager();
   return manager;
}

// Must be called with _mutex held. The same id with the same Python object returns the existing
// wrapper; the same id with another object throws AlreadyExists. A new id gets a wrapper that is
// stored and registered on the adapter.
Ref<PyManagedObject> PyMoManager::HoldLocked(PyObject* object, const std::string& type, const std::string& id) {
   auto it = _objects.find(id);
   if (it != _objects.end()) {
      if (it->second->GetPyObject() != object)
         throw Kelvo::AlreadyExistsException("Another managed object holds the id " + id);
      return it->second;
   }
   Ref<PyManagedObject> held(new PyManagedObject(object, type, id));
   _objects.emplace(id, held);
   _stubAdapter->Register(id, held.get());
   return held;
}

Ref<Ovrel::ManagedObject> PyMoManager::CreateManagedObject(PyObject* object) {
   GilLock gil;
   std::string type, id;
   // The object must carry str attributes _moType and _moId, as the ManagedObject class in the
   // module sets them.
   if (!object || !ReadText(object, "_moType", type) || !ReadText(object, "_moId", id))
      throw Kelvo::InvalidArgumentException("Not a PyCppOvrel.ManagedObject");
   // The type must already be registered as a managed object type.
   if (!dynamic_cast<Ovrel::ManagedObjectType*>(Ovrel::TypeMap::Get().GetTypeNoLock(type)))
      throw Kelvo::InvalidArgumentException("Unknown managed object type: " + type);
   std::lock_guard<std::mutex> g(_mutex);
   return Ref<Ovrel::ManagedObject>(HoldLocked(object, type, id).get());
}

// Python-facing: instead of throwing, failures set TypeError or ValueError and return false.
bool PyMoManager::Hold(PyObject* object) {
   std::string type, id;
   if (!ReadText(object, "_moType", type) || !ReadText(object, "_moId", id)) {
      PyErr_SetString(PyExc_TypeError, "managed object type and id must be str");
      return false;
   }
   try {
      std::lock_guard<std::mutex> g(_mutex);
      HoldLocked(object, type, id);
      return true;
   } catch (std::exception& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
      return false;
   }
}

// gone is declared before the lock guard, so the last wrapper reference, whose destructor takes
// the GIL, is dropped after _mutex is released.
bool PyMoManager::Release(const std::string& id) {
   Ref<PyManagedObject> gone;
   std::lock_guard<std::mutex> g(_mutex);
   auto it = _objects.find(id);
   if (it == _objects.end()) return false;
   gone = it->second;
   _objects.erase(it);
   _stubAdapter->Unregister(id);
   return true;
}

void PyMoManager::RegisterOverride(Ovrel::ManagedObject* object, const char* member) {
   if (!object || !member || !*member)
      throw Kelvo::InvalidArgumentException("An override needs an object and a member");
   Ovrel::MoRef* ref = object->_GetRef();
   if (!ref) throw Kelvo::InvalidArgumentException("An override needs an object with an id");
   Ref<Ovrel::ManagedObject> replaced(object);
   std::lock_guard<std::shared_mutex> g(_overridesMutex);
   // The id's member map is created when absent. The swap moves any earlier override into
   // replaced, which is released after the lock guard goes.
   std::swap(_overrides[ref->GetId()][member], replaced);  // the one replaced goes after the lock
}

Ref<Ovrel::ManagedObject> PyMoManager::FindOverride(const std::string& id, const std::string& member) {
   std::shared_lock<std::shared_mutex> g(_overridesMutex);
   auto object = _overrides.find(id);
   if (object == _overrides.end()) return nullptr;
   auto it = object->second.find(member);
   return it == object->second.end() ? nullptr : it->second;
}

// Returns a new reference, or None when no object holds the id.
PyObject* PyMoManager::GetMObjectById(const std::string& id) {
   std::lock_guard<std::mutex> g(_mutex);
   auto it = _objects.find(id);
   if (it == _objects.end()) Py_RETURN_NONE;
   return Py_NewRef(it->second->GetPyObject());
}

// Returns a new list, or null with a Python error set when building it fails.
PyObject* PyMoManager::GetObjects() {
   std::lock_guard<std::mutex> g(_mutex);
   PyObject* list = PyList_New(0);
   if (!list) return nullptr;
   for (const auto& [id, object] : _objects) {
      if (PyList_Append(list, object->GetPyObject()) < 0) {
         Py_DECREF(list);
         return nullptr;
      }
   }
   return list;
}

// Appends to out without clearing it.
void PyMoManager::GetObjects(std::vector<Ref<Ovrel::ManagedObject>>& out) {
   std::lock_guard<std::mutex> g(_mutex);
   for (const auto& [id, object] : _objects) out.emplace_back(object.get());
}

}  // namespace PyCppOvrel
