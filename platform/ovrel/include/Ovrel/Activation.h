// One managed-object call as a transport hands it to the adapter server:
// session, managed-object reference, method, arguments, request context and
// the response that answers it, with two flags the runtime sets (already
// answered, no localisation).
//
// Method names: GetMethodName gives the method's design name ("ping"),
// GetMethodFullName its managed type's design name, "." and the design name
// ("zelta.sample.Echo.ping").
//
// The caller's tracing context travels in the request context under the key
// "spanContext" as an Array<std::string> of alternating field names and
// values.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "Kelvo/Http/Binding.h"
#include "Kelvo/Object.h"
#include "Kelvo/SpanContext.h"
#include "Ovrel/Any.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Stub.h"
#include "Ovrel/Type.h"
#include "Ovrel/VersionMap.h"

namespace Ovrel {

class MethodFault;

// The caller's session as the transport knows it.
class Session : public virtual Kelvo::Object {
public:
   virtual const std::string& GetId() const = 0;
};

class SessionImpl : public Session, public Kelvo::ObjectImpl {
public:
   explicit SessionImpl(std::string id) : _id(std::move(id)) {}
   const std::string& GetId() const override { return _id; }

private:
   std::string _id;
};

// Answers one call. A fault is sent as the fault object itself.
class ActivationResponse : public virtual Kelvo::Object {
public:
   virtual void SendResult(Any* result) = 0;
   virtual void SendFault(MethodFault* fault) = 0;
};

class Activation;

// Fills in a call that arrived still encoded, on the thread that runs it.
class ActivationDecoder : public virtual Kelvo::Object {
public:
   // Sets the activation's call (Activation::SetCall) and returns true; or
   // answers the caller itself and returns false. Lets no exception out.
   virtual bool Decode(Activation& activation) = 0;
};

class Activation : public Kelvo::ObjectImpl {
public:
   Activation(Session* session, MoRef* moRef, ManagedMethod* method, std::vector<Kelvo::Ref<Any>> args,
              RequestContext* requestContext, ActivationResponse* response, Version* version = nullptr);
   // A call still to be decoded: its object, method, arguments, request
   // context and version are empty until Decode.
   Activation(Session* session, ActivationDecoder* decoder, ActivationResponse* response);

   // Runs the decoder once, if there is one: true when the call is there to
   // run, false when it could not be decoded (its caller has been answered).
   bool Decode();
   void SetCall(Kelvo::Ref<MoRef> moRef, ManagedMethod* method, std::vector<Kelvo::Ref<Any>> args,
                Kelvo::Ref<RequestContext> requestContext, Version* version);

   Session* GetSession() const { return _session.get(); }
   // "" when the call carries no session.
   const std::string& GetSessionId() const;
   MoRef* GetMoRef() const { return _moRef.get(); }
   ManagedMethod* GetMethod() const { return _method; }
   std::vector<Kelvo::Ref<Any>>& GetArguments() { return _args; }
   RequestContext* GetRequestContext() const { return _requestContext.get(); }
   Version* GetVersion() const { return _version; }
   // The connection the call came on: the thread's current binding when the
   // activation was made (null outside a request).
   Kelvo::System::ConnectionBinding* GetBinding() const { return _binding.get(); }

   Kelvo::Ref<ActivationResponse> GetResponse() const { return _response.Load(); }
   void SetResponse(Kelvo::Ref<ActivationResponse> response) { _response.Store(std::move(response)); }

   // Set when the method answered through the response itself.
   bool IsAnswered() const { return _answered.load(std::memory_order_acquire); }
   void SetAnswered() { _answered.store(true, std::memory_order_release); }
   bool IsNoLocalization() const { return _noLocalization.load(std::memory_order_acquire); }
   void SetNoLocalization(bool value) { _noLocalization.store(value, std::memory_order_release); }

private:
   Kelvo::Ref<Session> _session;
   Kelvo::Ref<ActivationDecoder> _decoder;
   Kelvo::Ref<MoRef> _moRef;
   ManagedMethod* _method;
   std::vector<Kelvo::Ref<Any>> _args;
   Kelvo::Ref<RequestContext> _requestContext;
   Kelvo::AtomicRef<ActivationResponse> _response;
   Version* _version;
   Kelvo::Ref<Kelvo::System::ConnectionBinding> _binding;
   std::atomic<bool> _answered{false};
   std::atomic<bool> _noLocalization{false};
};

// The call running on this thread, or null.
Activation* GetCurrentActivation();

// Makes an activation the thread's current one for a scope; the one that
// was current before comes back when the scope ends.
class ActivationOnStack {
public:
   ActivationOnStack(Activation* activation, Activation* previous);
   ~ActivationOnStack();
   ActivationOnStack(const ActivationOnStack&) = delete;
   ActivationOnStack& operator=(const ActivationOnStack&) = delete;

private:
   Activation* _restore;
};

std::string GetMethodName(const ManagedMethod* method);
std::string GetMethodFullName(const ManagedMethod* method);

// The tracing context in a request context (format above); empty when none.
Kelvo::SpanContext GetSpanContext(const RequestContext* context);
void SetSpanContext(RequestContext& context, const Kelvo::SpanContext& spanContext);

}  // namespace Ovrel
