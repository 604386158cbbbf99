// The adapter server's response wrapper, one per running call: passes the
// answer through the response filters, hands it to the transport's own
// response, writes the request log lines, counts active calls and keeps the
// call's tracing span. It answers at most once.
//
// A runner that opens an AnswerLast around a call has the call's first
// responder keep its answer until AnswerLast::Send: the caller is woken only
// once the runner has let go of the call and it no longer counts as active.
#pragma once

#include <atomic>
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

   // One per runner thread and call; not nested.
   class AnswerLast {
   public:
      AnswerLast();
      // Sends what is still kept; a failure to send is logged.
      ~AnswerLast();
      AnswerLast(const AnswerLast&) = delete;
      AnswerLast& operator=(const AnswerLast&) = delete;

      // Sends the kept answer, if any; answers given later go out at once.
      void Send();
      // Makes responder the one whose answer the thread's open AnswerLast keeps,
      // unless it has one already or none is open.
      static void Adopt(ActivationResponder* responder);

   private:
      friend class ActivationResponder;
      Kelvo::Ref<ActivationResponder> _responder;
   };

protected:
   ~ActivationResponder() override;

private:
   // The inner response on the first call, null on later ones; while
   // answers are kept, the first one is kept with it and null is returned.
   Kelvo::Ref<Ovrel::ActivationResponse> TakeInner(Ovrel::Any* answer, bool isFault);
   void DeliverResult(Kelvo::Ref<Ovrel::ActivationResponse> inner, Ovrel::Any* result);
   void DeliverFault(Kelvo::Ref<Ovrel::ActivationResponse> inner, Ovrel::Any* fault);
   void SendKept();
   // Decrements the active count, once.
   void LeaveActive();
   void Restore(Kelvo::Ref<Ovrel::ActivationResponse> inner);
   // Leaves the active count and ends the span.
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
   std::atomic<bool> _counted{true};
   // Set while an AnswerLast holds this responder's answer.
   bool _keeping = false;
   Kelvo::Ref<Ovrel::ActivationResponse> _keptInner;
   Kelvo::Ref<Ovrel::Any> _keptAnswer;
   bool _keptIsFault = false;
   Tracen::SpanHandle _span;
   int64_t _start;
};

}  // namespace ZeltaOvrel
