// The process-wide adapter server: every managed-object call a transport
// receives goes through it. Validators may refuse a call (answering it
// themselves); response filters see every answer, result or fault, and may
// replace it.
#pragma once

#include <vector>

#include "Kelvo/Object.h"
#include "Ovrel/Activation.h"
#include "Ovrel/ManagedObject.h"

namespace Ovrel {

class ActivationValidator : public virtual Kelvo::Object {
public:
   // False refuses the call; the validator has then answered it.
   virtual bool Validate(Activation* activation) = 0;
};

class ActivationResponseFilter : public virtual Kelvo::Object {
public:
   // May put another value into replacement; leaving it keeps value.
   virtual void Filter(Activation* activation, Any* value, Kelvo::Ref<Any>& replacement) = 0;
   void Filter(Activation* activation, Kelvo::Ref<Any>& replacement) {
      Kelvo::Ref<Any> current = replacement;
      Filter(activation, current.get(), replacement);
   }
};

class AdapterServer : public virtual Kelvo::Object {
public:
   // Synchronous entry.
   virtual void Invoke(Activation* activation) = 0;
   // Queued entry used for every call; a fault thrown here answers the caller.
   virtual void Invoke_Task(Activation* activation) = 0;
   virtual bool Validate(Activation* activation) = 0;
   virtual void FilterResponse(Activation* activation, Any* value, Kelvo::Ref<Any>& replacement) = 0;
   virtual void AddValidator(ActivationValidator* validator) = 0;
   virtual void AddResponseFilter(ActivationResponseFilter* filter) = 0;
   // The object registered under the reference's id, checked against its
   // type and for being a property provider (a PropertyProviderMixin).
   virtual void LookupObject(MoRef* ref, Kelvo::Ref<ManagedObject>& propertyProvider) = 0;
   virtual void RegisterObject(ManagedObject* object) = 0;
   virtual void UnregisterObject(ManagedObject* object) = 0;
};

// An adapter server that also admits calls still to be decoded
// (Activation::Decode): it bounds and orders them as Invoke_Task does, and
// the worker that runs one decodes it first. One it refuses is decoded on the
// refusing thread, so that the refusal names the call (and a request that
// cannot be decoded is answered as such).
class DecodingAdapterServer : public virtual Kelvo::Object {
public:
   virtual void InvokeEncoded_Task(Activation* activation) = 0;
};

// Installed once, before plug-ins initialise.
void SetAdapterServer(AdapterServer* server);
Kelvo::Ref<AdapterServer> GetAdapterServer();

}  // namespace Ovrel
