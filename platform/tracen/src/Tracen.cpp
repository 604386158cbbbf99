/*
 * Holds one process-wide tracer with a maximum severity level, builds spans from it, and moves
 * span contexts to and from a Kelvo::SpanContext field map. The map is moved through opentracing
 * text-map readers and writers. Install and Get share gTracer and gMaxLevel; Get checks the level
 * first without the lock and again under it. SpanOnStack keeps a per-thread current-span pointer
 * that nested scopes save and restore in reverse order.
 */
#include "Tracen/Tracen.h"

#include <atomic>
#include <mutex>

namespace Tracen {

namespace {

// Guards gTracer; every read and write of it takes this lock.
std::mutex gMutex;
std::shared_ptr<opentracing::Tracer> gTracer;
// Written under gMutex; read without it too, so a level above it (every
// level while no tracer is installed) costs no lock.
std::atomic<int> gMaxLevel{0};
// Per thread, so spans made current on one thread are not seen on another.
thread_local Span* tCurrent = nullptr;

class MapReader : public opentracing::TextMapReader {
public:
   explicit MapReader(const Kelvo::SpanContext& c) : _c(c) {}
   // Hands each field to f in the map's order and stops at the first error f returns, passing that
   // error back.
   opentracing::expected<void> ForeachKey(
      std::function<opentracing::expected<void>(opentracing::string_view, opentracing::string_view)> f)
      const override {
      for (const auto& kv : _c.fields) {
         auto r = f(kv.first, kv.second);
         if (!r) return r;
      }
      return {};
   }

private:
   const Kelvo::SpanContext& _c;
};

class MapWriter : public opentracing::TextMapWriter {
public:
   explicit MapWriter(Kelvo::SpanContext& c) : _c(c) {}
   opentracing::expected<void> Set(opentracing::string_view key, opentracing::string_view value) const override {
      // A key set twice keeps the last value.
      _c.fields[std::string(key)] = std::string(value);
      return {};
   }

private:
   Kelvo::SpanContext& _c;
};

}  // namespace

std::shared_ptr<opentracing::Tracer> Tracer::Get(int severityLevel) {
   // The lock-free fast path. With no tracer installed gMaxLevel is 0, so every level of 1 or more
   // returns here.
   if (severityLevel > gMaxLevel.load(std::memory_order_relaxed)) return nullptr;
   std::lock_guard<std::mutex> g(gMutex);
   // Rechecked under the lock because Install may have changed the level between the first load
   // and the lock.
   return severityLevel <= gMaxLevel.load(std::memory_order_relaxed) ? gTracer : nullptr;
}

void Tracer::Install(std::shared_ptr<opentracing::Tracer> tracer, int maxLevel) {
   std::lock_guard<std::mutex> g(gMutex);
   gTracer = std::move(tracer);
   // Storing 0 with no tracer makes Get refuse every positive level without locking.
   gMaxLevel.store(gTracer ? maxLevel : 0, std::memory_order_relaxed);
}

Span& Span::operator<<(const Entity& e) {
   _span->SetTag("entity", e.id);
   return *this;
}

Span& Span::operator<<(const Session& s) {
   _span->SetTag("session", s.id);
   return *this;
}

Span& Span::operator<<(const Error& e) {
   _span->SetTag("error", true);
   // Besides the tag, one log record carries the error's type and message.
   _span->Log({{"event", "error"}, {"error.kind", e.type}, {"message", e.message}});
   return *this;
}

Span& Span::operator<<(const std::pair<std::string, opentracing::Value>& tag) {
   _span->SetTag(tag.first, tag.second);
   return *this;
}

SpanHandle StartSpanEx(const std::shared_ptr<opentracing::Tracer>& tracer, const std::string& operationName,
                       std::initializer_list<opentracing::option_wrapper<opentracing::StartSpanOption>> options) {
   if (!tracer) return nullptr;
   std::unique_ptr<opentracing::Span> span = tracer->StartSpan(operationName, options);
   // A tracer that yields no span is treated as tracing off.
   if (!span) return nullptr;
   return std::make_shared<Span>(std::move(span));
}

std::unique_ptr<opentracing::SpanContext> ExtractContext(const opentracing::Tracer& tracer,
                                                         const Kelvo::SpanContext& carrier) {
   // An empty map returns none without asking the tracer.
   if (carrier.IsEmpty()) return nullptr;
   auto extracted = tracer.Extract(MapReader(carrier));
   if (!extracted) return nullptr;
   // A successful Extract can still hold no context; that passes through as none.
   return std::move(*extracted);
}

Kelvo::SpanContext InjectContext(const opentracing::Tracer& tracer, const Span& span) {
   Kelvo::SpanContext carrier;
   // The carrier is returned as Inject filled it; it is empty if nothing was written.
   tracer.Inject(span.Context(), MapWriter(carrier));
   return carrier;
}

// The current span is saved here and put back by the destructor. Scopes therefore have to end in
// the reverse order of their start.
SpanOnStack::SpanOnStack(Span* span) : _previous(tCurrent) { tCurrent = span; }
SpanOnStack::~SpanOnStack() { tCurrent = _previous; }
Span* SpanOnStack::Current() { return tCurrent; }

}  // namespace Tracen
