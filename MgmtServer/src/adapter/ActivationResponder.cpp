/*
 * Wraps the transport's response for one running call. The constructor starts a tracing span as a
 * child of the request's span context, raises the shared active-call counter and logs the start.
 * SendResult and SendFault each pass the value through the adapter server's response filters, then
 * take the inner response under the mutex; only the first taker answers, and later sends return
 * silently. Finish is reached from every answer path and from the destructor but acts only once:
 * it drops the inner response and the span and lowers the counter. If sending a result raises an
 * API fault, the inner response is restored so the fault can be sent instead.
 */
#include "ActivationResponder.h"

#include <opentracing/ext/tags.h>

#include <atomic>

#include "Kelvo/System/Time.h"
#include "Ovrel/AdapterServer.h"
#include "Ovrel/MethodFault.h"
#include "Ovrel/SkipUnsetFormatter.h"

using Kelvo::Ref;
using Kelvo::Service::kLogError;
using Kelvo::Service::kLogInfo;
using Kelvo::Service::Log;

namespace ZeltaOvrel {

namespace {
// Count of responders built and not yet finished, shared by all calls and read by GetActiveCount.
std::atomic<uint32_t> gActive{0};

std::string TypeNameOf(const std::type_info& type) {
   std::string name = Ovrel::DemangledName(type);
   // One leading '*' is removed from the demangled name, so span error tags carry the plain type
   // name.
   if (!name.empty() && name[0] == '*') name.erase(0, 1);
   return name;
}
}  // namespace

Kelvo::Service::Logger* AdapterServerLogger() {
   // Created on first use and kept for the process lifetime, so every caller gets the same logger.
   static Ref<Kelvo::Service::Logger> logger = Kelvo::Service::StaticLogger("AdapterServer");
   return logger.get();
}

uint32_t ActivationResponder::GetActiveCount() { return gActive.load(); }

ActivationResponder::ActivationResponder(Ovrel::Activation* activation)
   : _activation(activation), _inner(activation->GetResponse()) {
   const std::string& moId = activation->GetMoRef() ? activation->GetMoRef()->GetId() : std::string();
   // Tracing is optional: when Tracer::Get returns nothing, _span stays empty and every later span
   // tag is skipped.
   if (auto tracer = Tracen::Tracer::Get(2)) {
      auto parent = Tracen::ExtractContext(*tracer, Ovrel::GetSpanContext(activation->GetRequestContext()));
      _span = Tracen::StartSpanEx(tracer, Ovrel::GetMethodFullName(activation->GetMethod()),
                                  {opentracing::ChildOf(parent.get())});
      if (_span) {
         *_span << Tracen::Span::Entity{moId} << Tracen::Span::Session{activation->GetSessionId()}
                << std::make_pair(std::string(opentracing::ext::span_kind),
                                  opentracing::Value(opentracing::ext::span_kind_rpc_server));
      }
   }
   // Counted before the log line, so the first call logs "active 1"; Finish undoes this exactly
   // once.
   uint32_t active = ++gActive;
   if (AdapterServerLogger()->IsEnabled(kLogInfo))
      Log(AdapterServerLogger(), kLogInfo, "Invoking '%1' on '%2' session '%3' active %4",
       Ovrel::GetMethodName(activation->GetMethod()), moId, activation->GetSessionId(), active);
   _start = Kelvo::System::GetMonotonicTime();
}

ActivationResponder::~ActivationResponder() {
   // A responder dropped unanswered still leaves the active count.
   Finish();
}

Ref<Ovrel::ActivationResponse> ActivationResponder::TakeInner() {
   std::lock_guard<std::mutex> g(_mutex);
   // Moving out leaves _inner null, so when two sends race only the first gets a response to
   // answer with.
   return std::move(_inner);
}

void ActivationResponder::Restore(Ref<Ovrel::ActivationResponse> inner) {
   std::lock_guard<std::mutex> g(_mutex);
   _inner = std::move(inner);
}

void ActivationResponder::Finish() {
   Tracen::SpanHandle span;
   {
      std::lock_guard<std::mutex> g(_mutex);
      // Finish can be reached twice, by an answer and then by the destructor; the flag turns the
      // second call into a no-op, so the counter drops once per responder.
      if (_finished) return;
      _finished = true;
      _inner = nullptr;
      // The span is moved into a local so that it is released only after the mutex is unlocked.
      span = std::move(_span);
   }
   --gActive;
}

void ActivationResponder::TagError(const std::string& type, const std::string& text) {
   if (_span) *_span << Tracen::Span::Error(type, text);
}

// Monotonic time is divided by 1000 with truncation, e.g. a difference of 2500 gives 2 ms.
int64_t ActivationResponder::ElapsedMs() const { return (Kelvo::System::GetMonotonicTime() - _start) / 1000; }

Ref<Ovrel::Any> ActivationResponder::Filtered(Ovrel::Any* value) {
   Ref<Ovrel::Any> replacement;
   // Without an adapter server the value passes through unchanged.
   if (Ref<Ovrel::AdapterServer> server = Ovrel::GetAdapterServer())
      server->FilterResponse(_activation.get(), value, replacement);
   else
      replacement = value;
   return replacement;
}

void ActivationResponder::LogFinished(const char* outcome) const {
   if (!AdapterServerLogger()->IsEnabled(kLogInfo)) return;
   Log(AdapterServerLogger(), kLogInfo, "Finished '%1' on '%2' (%3 ms): %4",
       Ovrel::GetMethodName(_activation->GetMethod()),
       _activation->GetMoRef() ? _activation->GetMoRef()->GetId() : std::string(), ElapsedMs(), outcome);
}

void ActivationResponder::SendResult(Ovrel::Any* result) {
   // Filters run before the inner response is taken, so they also run for a send that turns out to
   // be late.
   Ref<Ovrel::Any> replacement = Filtered(result);

   Ref<Ovrel::ActivationResponse> inner = TakeInner();
   if (!inner) return;
   try {
      inner->SendResult(replacement.get());
      LogFinished("done");
   } catch (Ovrel::MethodFault::Exception& e) {
      Ref<Ovrel::MethodFault> fault(e.GetFault());
      Restore(std::move(inner));
      SendFault(fault.get());
      return;
   } catch (Kelvo::Exception& e) {
      TagError(TypeNameOf(typeid(e)), e.what());
      Log(AdapterServerLogger(), kLogError, "Failed to send response to the client: %1", e);
   } catch (...) {
      // The call is finished before rethrowing, so an unknown exception never leaves the active
      // count raised.
      Finish();
      throw;
   }
   Finish();
}

void ActivationResponder::SendFault(Ovrel::MethodFault* fault) {
   Ref<Ovrel::Any> replacement = Filtered(fault);

   Ref<Ovrel::ActivationResponse> inner = TakeInner();
   if (!inner) return;
   // Logged before sending, so the finish line appears even when sending then fails.
   LogFinished("error");
   try {
      // A filter may replace the fault with a value that is not a fault; that case is raised as a
      // type mismatch instead of being sent.
      auto* sent = dynamic_cast<Ovrel::MethodFault*>(replacement.get());
      if (!sent) {
         Ovrel::ThrowMismatch(typeid(Ovrel::MethodFault), replacement.get());
      }
      inner->SendFault(sent);
      // The span check avoids formatting the fault when there is no span to tag.
      if (_span) TagError(TypeNameOf(typeid(*sent)), Ovrel::SkipUnsetFormatter::Format(sent));
   } catch (Kelvo::Exception& e) {
      TagError(TypeNameOf(typeid(e)), e.what());
      Log(AdapterServerLogger(), kLogError, "Failed to send response to the client: %1", e);
   } catch (...) {
      Finish();
      throw;
   }
   Finish();
}

}  // namespace ZeltaOvrel
