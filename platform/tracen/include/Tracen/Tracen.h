// Tracing spans over opentracing-cpp.
//
// The process has at most one tracer, installed with Tracer::Install and a
// severity level; Tracer::Get(level) gives it for levels up to that one and
// none otherwise (tracing off is a valid state). A span ends when its last
// handle is released.
#pragma once

#include <opentracing/tracer.h>

#include <memory>
#include <string>
#include <utility>

#include "Kelvo/SpanContext.h"

namespace Tracen {

class Tracer {
public:
   static std::shared_ptr<opentracing::Tracer> Get(int severityLevel);
   // Installs tracer for severity levels 1..maxLevel; nullptr removes it.
   static void Install(std::shared_ptr<opentracing::Tracer> tracer, int maxLevel);
};

class Span {
public:
   struct Entity { std::string id; };
   struct Session { std::string id; };
   struct Error {
      Error(std::string type, std::string message) : type(std::move(type)), message(std::move(message)) {}
      std::string type;
      std::string message;
   };

   explicit Span(std::unique_ptr<opentracing::Span> span) : _span(std::move(span)) {}
   ~Span() { if (_span) _span->Finish(); }
   Span(const Span&) = delete;
   Span& operator=(const Span&) = delete;

   Span& operator<<(const Entity& e);
   Span& operator<<(const Session& s);
   Span& operator<<(const Error& e);
   Span& operator<<(const std::pair<std::string, opentracing::Value>& tag);

   opentracing::Span& Get() { return *_span; }
   const opentracing::SpanContext& Context() const { return _span->context(); }

private:
   std::unique_ptr<opentracing::Span> _span;
};

using SpanHandle = std::shared_ptr<Span>;

// Starts a span; none when tracer is none.
SpanHandle StartSpanEx(const std::shared_ptr<opentracing::Tracer>& tracer, const std::string& operationName,
                       std::initializer_list<opentracing::option_wrapper<opentracing::StartSpanOption>> options = {});

// The caller's context, as the tracer reads it from its text map; none when
// the map is empty or the tracer finds no context in it.
std::unique_ptr<opentracing::SpanContext> ExtractContext(const opentracing::Tracer& tracer,
                                                         const Kelvo::SpanContext& carrier);
// The text map that carries span's context to a peer.
Kelvo::SpanContext InjectContext(const opentracing::Tracer& tracer, const Span& span);

// Makes a span the thread's current span for a scope.
class SpanOnStack {
public:
   explicit SpanOnStack(Span* span);
   ~SpanOnStack();
   SpanOnStack(const SpanOnStack&) = delete;
   SpanOnStack& operator=(const SpanOnStack&) = delete;

   static Span* Current();

private:
   Span* _previous;
};

}  // namespace Tracen
