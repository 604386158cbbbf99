/*
 * Tests Tracen against the opentracing mock tracer. A fixture installs the mock as the process
 * tracer for levels up to 2 and removes it on destruction, so tests that run without it see
 * tracing off. The tests check level filtering, a round trip of context through inject and
 * extract, tags and an error log on a child span, the thread's current span, and that a span is
 * recorded only when its handle is released.
 */
#include <gtest/gtest.h>
#include <opentracing/ext/tags.h>
#include <opentracing/mocktracer/in_memory_recorder.h>
#include <opentracing/mocktracer/tracer.h>

#include "Tracen/Tracen.h"

using namespace opentracing::mocktracer;

namespace {

// The recorder pointer stays valid because the tracer owns the recorder through its options.
struct MockTracing {
   InMemoryRecorder* recorder;
   std::shared_ptr<opentracing::Tracer> tracer;
   MockTracing() {
      MockTracerOptions options;
      auto rec = std::make_unique<InMemoryRecorder>();
      recorder = rec.get();
      options.recorder = std::move(rec);
      tracer = std::make_shared<MockTracer>(std::move(options));
      // Level 2 is the highest level Get will serve; the third test checks level 3 gets none.
      Tracen::Tracer::Install(tracer, 2);
   }
   // Removing the tracer resets the global state so later tests start with none installed.
   ~MockTracing() { Tracen::Tracer::Install(nullptr, 0); }
};

// Normalizes a tag's value to text, since a tag can hold a std::string, a C string or a
// string_view depending on what was set.
std::string Text(const opentracing::Value& v) {
   if (v.is<std::string>()) return v.get<std::string>();
   if (v.is<const char*>()) return v.get<const char*>();
   if (v.is<opentracing::string_view>()) return std::string(v.get<opentracing::string_view>());
   return "<not text>";
}

}  // namespace

TEST(Tracen, NoTracerMeansNoSpan) {
   // Passes only if no other test left a tracer installed.
   EXPECT_EQ(Tracen::Tracer::Get(2), nullptr);
   EXPECT_EQ(Tracen::StartSpanEx(nullptr, "op"), nullptr);
}

TEST(Tracen, TracerServesLevelsUpToItsOwn) {
   MockTracing mock;
   EXPECT_EQ(Tracen::Tracer::Get(1), mock.tracer);
   EXPECT_EQ(Tracen::Tracer::Get(2), mock.tracer);
   EXPECT_EQ(Tracen::Tracer::Get(3), nullptr);
}

TEST(Tracen, SpanTagsAndEndsWhenReleased) {
   MockTracing mock;
   Tracen::SpanHandle parent = Tracen::StartSpanEx(mock.tracer, "client");
   // Injects the parent's context and extracts it again to stand for a caller's context received
   // from a peer.
   Kelvo::SpanContext carrier = Tracen::InjectContext(*mock.tracer, *parent);
   ASSERT_FALSE(carrier.IsEmpty());
   auto callerContext = Tracen::ExtractContext(*mock.tracer, carrier);
   ASSERT_NE(callerContext, nullptr);
   {
      Tracen::SpanHandle span =
         Tracen::StartSpanEx(mock.tracer, "vim.Folder.Create", {opentracing::ChildOf(callerContext.get())});
      ASSERT_NE(span, nullptr);
      *span << Tracen::Span::Entity{"group-d1"} << Tracen::Span::Session{"52a8"}
            << std::make_pair(std::string(opentracing::ext::span_kind),
                              opentracing::Value(opentracing::ext::span_kind_rpc_server))
            << Tracen::Span::Error("Ovrel::Fault::SystemError", "boom");
      Tracen::SpanOnStack onStack(span.get());
      EXPECT_EQ(Tracen::SpanOnStack::Current(), span.get());
      // Nothing is recorded yet because the span handle is still alive.
      EXPECT_EQ(mock.recorder->size(), 0u);
   }
   // Leaving the scope destroys onStack first, restoring the null current span, and then releases
   // the last handle, which finishes the span.
   EXPECT_EQ(Tracen::SpanOnStack::Current(), nullptr);
   ASSERT_EQ(mock.recorder->size(), 1u);
   SpanData data = mock.recorder->top();
   EXPECT_EQ(data.operation_name, "vim.Folder.Create");
   ASSERT_EQ(data.references.size(), 1u);
   EXPECT_EQ(data.references[0].reference_type, opentracing::SpanReferenceType::ChildOfRef);
   EXPECT_EQ(Text(data.tags.at("entity")), "group-d1");
   EXPECT_EQ(Text(data.tags.at("session")), "52a8");
   EXPECT_EQ(Text(data.tags.at("span.kind")), "server");
   EXPECT_EQ(data.tags.at("error"), opentracing::Value(true));
   ASSERT_EQ(data.logs.size(), 1u);
   // An empty carrier gives none without reaching the tracer.
   EXPECT_EQ(Tracen::ExtractContext(*mock.tracer, Kelvo::SpanContext{}), nullptr);
}
