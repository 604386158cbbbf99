// The adapter server's response wrapper, one per running call: passes the
// answer through the response filters, hands it to the transport's own
// response, writes the request log lines, counts active calls and keeps the
// call's tracing span. It answers at most once.
#pragma once

#include <cstdint>
#include <mutex>

#include "Kelvo/Service/Logger.h"
#include "Ovrel/Activation.h"
#include "Tracen/Tracen.h"

namespace ZeltaOvrel {

Kelvo::Service::Logger* AdapterServerLogger();

class ActivationResponder : public Ovrel::ActivationResponse, public Kelvo::ObjectImpl {
public:
   explicit ActivationResponder(Ovrel::Activation* activation);

   void SendResult(Ovrel::Any* result) override;
   void SendFault(Ovrel::MethodFault* fault) override;

   Tracen::Span* GetSpan() const { return _span.get(); }
   static uint32_t GetActiveCount();

protected:
   ~ActivationResponder() override;

private:
   // The inner response on the first call, null on later ones.
   Kelvo::Ref<Ovrel::ActivationResponse> TakeInner();
   void Restore(Kelvo::Ref<Ovrel::ActivationResponse> inner);
   // Decrements the active count and ends the span.
   void Finish();
   void TagError(const std::string& type, const std::string& text);
   int64_t ElapsedMs() const;
   // The value after the adapter server's response filters.
   Kelvo::Ref<Ovrel::Any> Filtered(Ovrel::Any* value);
   void LogFinished(const char* outcome) const;

   // Counted: an answer given later from another thread may outlive the
   // runner's hold. The runner clears the activation's response when the
   // call returns, which breaks the cycle.
   Kelvo::Ref<Ovrel::Activation> _activation;
   std::mutex _mutex;
   Kelvo::Ref<Ovrel::ActivationResponse> _inner;
   bool _finished = false;
   Tracen::SpanHandle _span;
   int64_t _start;
};

}  // namespace ZeltaOvrel
