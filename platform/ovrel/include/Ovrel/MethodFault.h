// Ovrel::MethodFault, the root of faults, and Ovrel::RuntimeFault. Each fault
// class X has a nested X::Exception deriving from its base's exception; an
// exception holds one counted reference to its fault and never copies it.
// Throw() throws the exception of the fault's most-derived class.
#pragma once

#include "Kelvo/Exception.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/DynamicData.h"

namespace Ovrel {

class LocalizableMessage;

class MethodFault : public DynamicData {
public:
   class Exception : public Kelvo::Exception {
   public:
      // Message "Fault cause: <design name of the fault's type>\n".
      explicit Exception(MethodFault* fault);
      Exception(const Exception& other);
      ~Exception() override;
      MethodFault* GetFault() const { return _fault.get(); }
      Exception* Clone() const override { return new Exception(*this); }
      [[noreturn]] void Throw() const override { throw Exception(*this); }

   private:
      Kelvo::Ref<MethodFault> _fault;
   };

   MethodFault();
   MethodFault(const MethodFault& other);
   ~MethodFault() override;

   std::string msg;
   Kelvo::Ref<MethodFault> faultCause;
   Kelvo::Ref<DataArray<LocalizableMessage>> faultMessage;

   DataArray<LocalizableMessage>* GetFaultMessage();

   Type* _GetType() const override;
   DataObjectType* _GetDataType() const override;
   Any* _Clone() const override;
   bool _IsEqual(const Any* other, bool partialMatch) const override;
   [[noreturn]] virtual void ThrowInternal() const;
   // Throws the exception of the most-derived class.
   [[noreturn]] void Throw() const;
   // A new exception carrying this fault; the caller owns it.
   virtual Exception* CreateException() const;
};

class RuntimeFault : public MethodFault {
public:
   class Exception : public MethodFault::Exception {
   public:
      explicit Exception(RuntimeFault* fault) : MethodFault::Exception(fault) {}
      Exception* Clone() const override { return new Exception(*this); }
      [[noreturn]] void Throw() const override { throw Exception(*this); }
   };

   RuntimeFault() = default;
   RuntimeFault(const RuntimeFault& other) = default;

   Type* _GetType() const override;
   DataObjectType* _GetDataType() const override;
   Any* _Clone() const override { return new RuntimeFault(*this); }
   [[noreturn]] void ThrowInternal() const override;
   MethodFault::Exception* CreateException() const override;
};

}  // namespace Ovrel
