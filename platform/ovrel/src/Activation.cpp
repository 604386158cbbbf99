/*
 * Holds the state of one managed-method call (session, target reference, method, arguments,
 * request context, response, version) and tracks which activation is current on each thread. An
 * activation is built either with its call already known or with a decoder; Decode runs the
 * decoder once and passes it the activation, so the decoder can fill the call through SetCall.
 * ActivationOnStack makes an activation current for a scope and puts back the earlier one when
 * destroyed. Free helpers format method names and move a span context into and out of a request
 * context as a flat string array.
 */
#include "Ovrel/Activation.h"

#include "Ovrel/Array.h"

namespace Ovrel {

namespace {
// Thread-local, so scopes opened on one thread never change what another thread sees as current.
thread_local Activation* tCurrent = nullptr;
// A request context stores the span context under this key as an array of alternating keys and
// values.
const char kSpanContextKey[] = "spanContext";
const std::string kNoSession;
}  // namespace

Activation::Activation(Session* session, MoRef* moRef, ManagedMethod* method, std::vector<Kelvo::Ref<Any>> args,
                       RequestContext* requestContext, ActivationResponse* response, Version* version)
   : _session(session),
     _moRef(moRef),
     _method(method),
     _args(std::move(args)),
     _requestContext(requestContext),
     _version(version),
     _binding(Kelvo::System::GetCurrentBinding()) {
   _response.Store(response);
}

// Deferred form: method and version stay null until Decode lets the decoder set the call.
Activation::Activation(Session* session, ActivationDecoder* decoder, ActivationResponse* response)
   : _session(session),
     _decoder(decoder),
     _method(nullptr),
     _version(nullptr),
     _binding(Kelvo::System::GetCurrentBinding()) {
   _response.Store(response);
}

bool Activation::Decode() {
   if (!_decoder) return true;
   // Moving the decoder out empties _decoder, so a second Decode returns true without decoding
   // again, and the local keeps the decoder alive during the call.
   Kelvo::Ref<ActivationDecoder> decoder = std::move(_decoder);
   return decoder->Decode(*this);
}

void Activation::SetCall(Kelvo::Ref<MoRef> moRef, ManagedMethod* method, std::vector<Kelvo::Ref<Any>> args,
                         Kelvo::Ref<RequestContext> requestContext, Version* version) {
   _moRef = std::move(moRef);
   _method = method;
   _args = std::move(args);
   _requestContext = std::move(requestContext);
   _version = version;
}

// Without a session this returns a static empty string, so the returned reference stays valid
// after the call.
const std::string& Activation::GetSessionId() const { return _session ? _session->GetId() : kNoSession; }

Activation* GetCurrentActivation() { return tCurrent; }

// A null previous means the value to restore is whatever was current on this thread at
// construction.
ActivationOnStack::ActivationOnStack(Activation* activation, Activation* previous)
   : _restore(previous ? previous : tCurrent) {
   tCurrent = activation;
}

// Restoring a saved value means these objects must be destroyed in reverse order of creation for
// the current activation to stay right.
ActivationOnStack::~ActivationOnStack() { tCurrent = _restore; }

std::string GetMethodName(const ManagedMethod* method) { return method ? method->GetName() : std::string(); }

std::string GetMethodFullName(const ManagedMethod* method) {
   if (!method) return std::string();
   ManagedObjectType* owner = method->GetOwner();
   // Example: owner "Folder" and method "Create" give "Folder.Create"; with no owner the result is
   // just "Create".
   return owner ? owner->GetName() + "." + method->GetName() : method->GetName();
}

Kelvo::SpanContext GetSpanContext(const RequestContext* context) {
   Kelvo::SpanContext out;
   if (!context) return out;
   Kelvo::Ref<Any> value = context->Get(kSpanContextKey);
   // A missing value, or one that is not an Array<std::string>, yields an empty span context.
   auto* fields = dynamic_cast<Array<std::string>*>(value.get());
   if (!fields) return out;
   const auto& v = fields->GetValues();
   // Reads pairs; with an odd count the last unpaired key is dropped, and a repeated key keeps its
   // later value, e.g. ["a","1","a","2","b"] gives {a: 2}.
   for (size_t i = 0; i + 1 < v.size(); i += 2) out.fields[v[i]] = v[i + 1];
   return out;
}

void SetSpanContext(RequestContext& context, const Kelvo::SpanContext& spanContext) {
   // Each field becomes two elements, key then value, which is the layout GetSpanContext reads
   // back.
   Kelvo::Ref<Array<std::string>> fields(new Array<std::string>());
   for (const auto& [key, value] : spanContext.fields) {
      fields->Append(key);
      fields->Append(value);
   }
   context.Set(kSpanContextKey, fields.get());
}

}  // namespace Ovrel
