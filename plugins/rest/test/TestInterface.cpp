/*
 * Builds the "com.zelta.test" API interface that the REST tests call, made of seven methods that
 * each answer through the result callback they are given. Streaming methods create a Streamer,
 * which hands out one result per call and passes a continuation for the receiver to ask for the
 * next. A shared StreamStats records deliveries and stops so that tests can see how far a stream
 * ran. Every method declares opaque input and output and the failure error.
 */
#include "test/TestInterface.h"

#include <stdexcept>

#include "Tovan/Core/MethodResult.h"

namespace ZeltaTest {

using namespace Tovan;
using Data::DataDefinition;
using Data::DataType;
using Data::DataValue;

namespace {

// Returns def when the input is null, lacks the field, or holds it as a non-integer, so callers
// need no checks of their own.
int64_t IntField(const DataValue::Ptr& input, const char* name, int64_t def) {
   auto v = input ? input->GetField(name) : nullptr;
   return v && v->kind() == Data::ValueKind::Integer ? v->intValue() : def;
}

// The error carries the message id "com.zelta.test.failed" with "failed: " plus the text, and the
// text again as a message argument.
std::shared_ptr<const Data::ErrorValue> Failure(const std::string& what) {
   return Data::ErrorValue::Create("com.zelta.test.failure", {BaseMessage("com.zelta.test.failed", "failed: " + what, {what})});
}

// Delivers results one by one, each after the receiver asks for it.
struct Streamer : std::enable_shared_from_this<Streamer> {
   int64_t count = 0;
   // Index of the result sent as an error; -1 matches no index, so plain streams never fail.
   int64_t failAt = -1;
   int64_t next = 0;
   std::shared_ptr<Core::AsyncActivation> activation;
   std::shared_ptr<StreamStats> stats;

   // Each call sends result `next` and counts it. For count 3, results 0 and 1 come with a
   // continuation and result 2 comes without one. With a count of 0 or less, exactly one result
   // goes out, with no continuation.
   void Deliver(Core::AsyncApiResultCb& cb) {
      int64_t i = next++;
      stats->delivered++;
      std::shared_ptr<const Core::MethodResult> result =
         i == failAt ? Core::MethodResult::FromError(Failure("item " + std::to_string(i)))
                     : Core::MethodResult::FromOutput(DataValue::MakeStructure("", {{"index", DataValue::MakeInteger(i)}}));
      if (next >= count) {
         cb(result, activation, nullptr);
         return;
      }
      auto self = shared_from_this();
      // The continuation holds `self`, which keeps the Streamer alive between requests once the
      // method body has returned.
      cb(result, activation, [self](std::shared_ptr<Core::AsyncApiResultCb> more) {
         // An empty callback means the receiver wants no more. onStop runs before `stopped` is
         // raised, so a test that sees the count change also sees what onStop did.
         if (!more) {
            if (self->stats->onStop) self->stats->onStop();
            self->stats->stopped++;
            return;
         }
         self->Deliver(*more);
      });
   }
};

// Input and output are opaque, so any JSON value reaches the body unchecked.
std::shared_ptr<const Provider::AsyncApiMethod> Method(const char* name, Provider::MethodBody body) {
   return std::make_shared<const Provider::SimpleApiMethod>(
      name, DataDefinition::Primitive(DataType::OPAQUE), DataDefinition::Primitive(DataType::OPAQUE),
      std::vector<Data::DefinitionPtr>{DataDefinition::Error("com.zelta.test.failure", {})}, std::move(body));
}

}  // namespace

// The stream methods capture `stats`, so a test that keeps the same pointer can read the delivery
// and stop counts.
std::shared_ptr<const Provider::AsyncApiInterface> MakeTestInterface(std::shared_ptr<StreamStats> stats) {
   using Act = std::shared_ptr<Core::AsyncActivation>;
   std::vector<std::shared_ptr<const Provider::AsyncApiMethod>> methods{
      Method("echo", [](const DataValue::Ptr& in, const Act& a, Core::AsyncApiResultCb cb) {
         cb(Core::MethodResult::FromOutput(in), a, nullptr);
      }),
      Method("big", [](const DataValue::Ptr& in, const Act& a, Core::AsyncApiResultCb cb) {
         // A missing or non-integer size gives an empty string.
         cb(Core::MethodResult::FromOutput(DataValue::MakeString(std::string(IntField(in, "size", 0), 'x'))), a, nullptr);
      }),
      Method("stream", [stats](const DataValue::Ptr& in, const Act& a, Core::AsyncApiResultCb cb) {
         auto s = std::make_shared<Streamer>();
         s->count = IntField(in, "count", 1);
         s->activation = a;
         s->stats = stats;
         s->Deliver(cb);
      }),
      Method("stream_error", [stats](const DataValue::Ptr& in, const Act& a, Core::AsyncApiResultCb cb) {
         auto s = std::make_shared<Streamer>();
         s->count = IntField(in, "count", 1);
         // With no fail_at, -1 is kept and this behaves like "stream".
         s->failAt = IntField(in, "fail_at", -1);
         s->activation = a;
         s->stats = stats;
         s->Deliver(cb);
      }),
      Method("fail", [](const DataValue::Ptr&, const Act& a, Core::AsyncApiResultCb cb) {
         cb(Core::MethodResult::FromError(Failure("on purpose")), a, nullptr);
      }),
      Method("flagged", [](const DataValue::Ptr&, const Act& a, Core::AsyncApiResultCb cb) {
         // Neither an output nor an error value, only the error flag set to true.
         cb(std::make_shared<Core::MethodResult>(nullptr, nullptr, true), a, nullptr);
      }),
      Method("throws", [](const DataValue::Ptr&, const Act&, Core::AsyncApiResultCb) {
         // Throws instead of calling cb. The wire tests expect the server to answer this with
         // internal_server_error.
         throw std::runtime_error("thrown on purpose");
      }),
   };
   return std::make_shared<const Provider::SimpleApiInterface>(kTestInterface, std::move(methods));
}

}  // namespace ZeltaTest
