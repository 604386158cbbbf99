/*
 * Runs one property read the way the caller's own call would run. An activation in the reader's
 * session, binding and version goes through the adapter server's Validate, then the getter is
 * invoked. The answer or fault goes through FilterResponse. ReadForFilter sorts the outcome into a
 * value, a hidden object, a property left out, or a failure with text for the log.
 */
#include "CheckedRead.h"

#include "Kelvo/Exception.h"
#include "Ovrel/Faults.h"
#include "Ovrel/ManagedInvoke.h"
#include "Zun/Types.h"

using Kelvo::Ref;

namespace Ovrel {
namespace PropcollDetail {

namespace {

// Keeps what a validator answers when it refuses the read.
class CapturedAnswer : public ActivationResponse, public Kelvo::ObjectImpl {
public:
   // ReadChecked looks at what is captured here only when Validate refuses the activation.
   void SendResult(Any* result) override { value = result; }
   void SendFault(MethodFault* sent) override { fault = sent; }
   Ref<Any> value;
   Ref<MethodFault> fault;
};

Ref<MethodFault> SystemErrorOf(const std::string& reason) {
   Ref<Fault::SystemError> fault(new Fault::SystemError(reason));
   return fault;
}

// Faults that mean the caller may not see the object at all.
bool HidesObject(MethodFault* fault) {
   return dynamic_cast<Fault::ManagedObjectNotFound*>(fault) || dynamic_cast<Zun::Fault::NotAuthenticated*>(fault);
}

// Faults that refuse the caller the property (NoPermission and its kin):
// the only ones that leave a property out. Others pass and are read again.
bool RefusesProperty(MethodFault* fault) { return dynamic_cast<Fault::SecurityError*>(fault) != nullptr; }

std::string FaultText(MethodFault* fault) {
   // A fault without a type is named "fault"; a SystemError with reason "r" and msg "m" gives
   // "<type name> (r): m".
   std::string text = fault->_GetType() ? fault->_GetType()->GetName() : std::string("fault");
   if (auto* system = dynamic_cast<Fault::SystemError*>(fault))
      if (!system->reason.empty()) text += " (" + system->reason + ")";
   if (!fault->msg.empty()) text += ": " + fault->msg;
   return text;
}

}  // namespace

Reader CurrentReader() {
   Reader reader;
   if (Activation* activation = GetCurrentActivation()) {
      reader.session = activation->GetSession();
      reader.binding = activation->GetBinding();
      reader.version = activation->GetVersion();
   }
   return reader;
}

ReadOutcome ReadChecked(AdapterServer& server, const Reader& reader, ManagedObject* object, MoRef* ref,
                        ManagedMethod* property) {
   ReadOutcome outcome;
   Ref<CapturedAnswer> answer(new CapturedAnswer());
   // The binding and activation stay current on this thread for the whole read, so validators and
   // getter see the caller's connection and call; both are undone when the function returns.
   Kelvo::System::BindingOnStack binding(reader.binding.get());
   Ref<RequestContext> context(new RequestContext());
   Ref<Activation> activation(
      new Activation(reader.session.get(), ref, property, {}, context.get(), answer.get(), reader.version));
   ActivationOnStack current(activation.get(), nullptr);
   Ref<Any> value;
   try {
      // A refusal that sent no fault becomes a SystemError "refused", so a false Validate always
      // leaves a fault.
      if (!server.Validate(activation.get())) {
         outcome.fault = answer->fault ? answer->fault : SystemErrorOf("refused");
      } else {
         std::vector<Ref<Any>> args;
         InvokeManagedMethod(object, property, args, value);
      }
   } catch (MethodFault::Exception& e) {
      outcome.fault = e.GetFault();
   } catch (std::exception& e) {
      outcome.fault = SystemErrorOf(e.what());
   }
   // A fault goes through the response filters as the answer too, so they can swap it for another
   // fault.
   Ref<Any> answered = outcome.fault ? Ref<Any>(outcome.fault.get()) : value;
   Ref<Any> filtered = answered;
   server.FilterResponse(activation.get(), answered.get(), filtered);
   if (outcome.fault) {
      // A non-fault replacement of a fault is ignored and the original fault is kept.
      if (auto* replaced = dynamic_cast<MethodFault*>(filtered.get())) outcome.fault = replaced;
   } else {
      outcome.value = filtered;
   }
   return outcome;
}

PropertyRead ReadForFilter(AdapterServer& server, const Reader& reader, ManagedObject* object, MoRef* ref,
                           ManagedMethod* property) {
   PropertyRead read;
   ReadOutcome outcome = ReadChecked(server, reader, object, ref, property);
   if (!outcome.fault) {
      read.kind = PropertyRead::Kind::kValue;
      read.value = outcome.value;
   } else if (HidesObject(outcome.fault.get())) {
      read.kind = PropertyRead::Kind::kHidden;
   } else if (!RefusesProperty(outcome.fault.get())) {
      read.kind = PropertyRead::Kind::kFailed;
      // For example, property "name" of ref "vm-1" gives "'name' of 'vm-1' (<fault text>)"; a null
      // ref gives ''.
      read.failure = "'" + property->GetName() + "' of '" + (ref ? ref->GetId() : std::string()) + "' (" +
                     FaultText(outcome.fault.get()) + ")";
   }
   return read;
}

}  // namespace PropcollDetail
}  // namespace Ovrel
