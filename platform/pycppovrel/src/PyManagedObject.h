// A runtime managed object implemented by a Python object.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <mutex>
#include <string>

#include "Ovrel/ManagedInvoke.h"
#include "Ovrel/ManagedObject.h"
#include "Ovrel/MoRef.h"

namespace PyCppOvrel {

class PyManagedObject : public Ovrel::ManagedObjectImpl, public Ovrel::DynamicInvocation {
public:
   // Takes a reference on object (lock held).
   PyManagedObject(PyObject* object, std::string typeName, const std::string& id);

   Ovrel::Type* _GetType() const override;
   Ovrel::MoRef* _GetRef() override;
   void _InvokeDynamic(Ovrel::ManagedMethod* method, std::vector<Kelvo::Ref<Ovrel::Any>>& args,
                       Kelvo::Ref<Ovrel::Any>& result) override;

   PyObject* GetPyObject() const { return _object; }
   const std::string& GetTypeName() const { return _typeName; }

protected:
   ~PyManagedObject() override;

private:
   // The native object registered to answer method on this object's id.
   Kelvo::Ref<Ovrel::ManagedObject> FindNativeOverride(Ovrel::ManagedMethod* method) const;

   PyObject* _object;
   std::string _typeName;
   mutable std::atomic<Ovrel::Type*> _type{nullptr};
   Kelvo::Ref<Ovrel::MoRef> _ref;
};

}  // namespace PyCppOvrel
