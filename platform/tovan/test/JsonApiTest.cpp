/*
 * Tests the JSON codec. It drives the request deserializer with a visitor that records what each
 * decoded call carries, and flattens successes and refusals into comparable strings. It also
 * checks the enveloped and direct response serializers, and checks that parsed values written back
 * out parse to equal values. A refused body always yields an invalid-request error with one
 * message, and that message's single argument holds the reason.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Tovan/Json/JsonApi.h"

namespace {

using namespace Tovan;
using Data::DataValue;

// Records the call a decoded body turns into; answer lets a test make the visitor refuse the call.
struct Recorder : Core::ApiRequestVisitor {
   std::string id, iface, op, input;
   Core::ExecutionContext ctx;
   std::error_code answer;
   std::error_code VisitInvoke(const std::string& requestId, const std::shared_ptr<const Core::MethodIdentifier>& m,
                               const DataValue::Ptr& in, Core::ExecutionContext& c) override {
      id = requestId;
      iface = m->interfaceIdentifier()->name();
      op = m->name();
      // The input is kept as compact JSON text, so cases compare it as a string; an absent input
      // shows up here as null.
      Protocol::Json::WriteValue(*in, input);
      ctx = c;
      return answer;
   }
};

TEST(JsonApiTest, DecodesRequests) {
   Protocol::Json::JsonApiRequestDeserializer d;
   Recorder r;
   std::shared_ptr<const Data::ErrorValue> err;
   // One body exercises every member, including a "$secret" object inside the input that must come
   // back unchanged.
   ASSERT_TRUE(d.Decode(R"({"id":"7","interface":"a.b","operation":"op","input":{"x":[1,2.5,"s",null,true,{"$secret":"pw"}]},
                          "ctx":{"locale":"de_DE","app":{"k":"v"}}})",
                        r, err));
   EXPECT_EQ(r.id, "7");
   EXPECT_EQ(r.iface, "a.b");
   EXPECT_EQ(r.op, "op");
   EXPECT_EQ(r.input, R"({"x":[1,2.5,"s",null,true,{"$secret":"pw"}]})");
   EXPECT_EQ(r.ctx.locale, "de_DE");
   EXPECT_EQ(r.ctx.appCtx.at("k"), "v");
}

TEST(JsonApiTest, RefusesWhatIsNotARequest) {
   // Covers empty and truncated text, non-object roots, wrong-typed or missing members, a
   // non-object ctx, a non-string app value, bad string bytes and escapes, an out-of-range number
   // and a non-string secret.
   const char* bodies[] = {"", "{", "[]", "{\"interface\":1,\"operation\":\"x\"}", "{\"interface\":\"a\"}",
                           "{\"interface\":\"a\",\"operation\":\"b\",\"ctx\":[]}", "{\"interface\":\"a\",\"operation\":\"b\",\"ctx\":{\"app\":{\"k\":1}}}",
                           "\"\xff\"", "{\"interface\":\"a\",\"operation\":\"\\udddd\"}", "{\"interface\":\"a\",\"operation\":\"b\",\"\\ud800x\":1}",
                           "{\"interface\":\"a\",\"operation\":\"b\",\"input\":1e400}", "{\"interface\":\"a\",\"operation\":\"b\",\"input\":{\"$secret\":1}}"};
   Protocol::Json::JsonApiRequestDeserializer d;
   for (const char* body : bodies) {
      Recorder r;
      std::shared_ptr<const Data::ErrorValue> err;
      EXPECT_FALSE(d.Decode(body, r, err)) << body;
      ASSERT_TRUE(err) << body;
      EXPECT_EQ(err->name(), "com.halvex.tovan.std.errors.invalid_request");
      ASSERT_EQ(err->messages().size(), 1u);
      EXPECT_EQ(err->messages()[0].id, "tovan.request.invalid");
   }
}

// What a body decodes to: the call's parts, or the reason it is refused.
struct DecodeCase {
   const char* body;
   const char* outcome;  // "id|interface|operation|input|locale" or "refused: why"
};

// Reduces one decode to a single string: the call's fields joined by "|", or "refused: " plus the
// one reason argument.
std::string DecodeOutcome(const std::string& body) {
   Protocol::Json::JsonApiRequestDeserializer d;
   Recorder r;
   std::shared_ptr<const Data::ErrorValue> err;
   if (!d.Decode(body, r, err)) {
      if (!err || err->messages().size() != 1 || err->messages()[0].args.size() != 1) return "refused without a reason";
      return "refused: " + err->messages()[0].args[0];
   }
   // Missing id and locale come out as empty fields, so a minimal call reads "|a|b|null|".
   return r.id + "|" + r.iface + "|" + r.op + "|" + r.input + "|" + r.ctx.locale;
}

TEST(JsonApiTest, FirstMemberOfANameCountsAndEveryMemberIsChecked) {
   // The first member of each name is the one used, and later duplicates are not type-checked as
   // that member. Every value is still checked as JSON, so an invalid string or a non-string
   // "$secret" in an unused member refuses the body. An object whose only member is a string
   // "$secret" reads as a secret value rather than an object. Parser errors carry the offset of
   // the offending byte; in {"$secret":"x"} x that is 16, where the trailing x starts.
   const DecodeCase cases[] = {
      {R"({"interface":"a","operation":"b"})", "|a|b|null|"},
      {R"({"id":"i","interface":"a","interface":1,"operation":"b","operation":"c"})", "i|a|b|null|"},
      {R"({"interface":1,"interface":"a","operation":"b"})", R"(refused: member "interface" must be a string)"},
      {R"({"id":1,"interface":"a","operation":"b"})", R"(refused: member "id" must be a string)"},
      {R"({"id":{"$secret":"s"},"interface":"a","operation":"b"})", R"(refused: member "id" must be a string)"},
      {R"({"id":null,"operation":"b"})", R"(refused: member "id" must be a string)"},
      {R"({"operation":"b"})", R"(refused: missing member "interface")"},
      {R"({"interface":"a","operation":["b"]})", R"(refused: member "operation" must be a string)"},
      {R"({"interface":"a","operation":"b","input":"text","input":2})", R"(|a|b|"text"|)"},
      {R"({"interface":"a","operation":"b","input":{"$secret":"p","k":1}})", R"(|a|b|{"$secret":"p","k":1}|)"},
      {R"({"interface":"a","operation":"b","input":{"$secret":"p"}})", R"(|a|b|{"$secret":"p"}|)"},
      {R"({"interface":"a","operation":"b","input":[{"a":[1,{"c":"d"}]},[],{}],"z":[1]})",
       R"(|a|b|[{"a":[1,{"c":"d"}]},[],{}]|)"},
      {R"({"interface":"a.rather.long.interface.name","operation":"a rather long operation name",)"
       R"("input":{"a rather long member name":"a rather long string value"}})",
       R"(|a.rather.long.interface.name|a rather long operation name|{"a rather long member name":"a rather long string value"}|)"},
      {R"({"interface":"a","operation":"b","ctx":{"locale":"x"},"ctx":[]})", "|a|b|null|x"},
      {R"({"interface":"a","operation":"b","ctx":{"locale":1}})", R"(refused: member "locale" must be a string)"},
      {R"({"interface":"a","operation":"b","unused":"\udddd"})", "refused: a string is not valid UTF-8"},
      {R"({"interface":"a","operation":"b","unused":{"$secret":2}})", R"(refused: "$secret" must be a string)"},
      {R"({"$secret":"x"})", "refused: the body is not a JSON object"},
      {R"({"$secret":1})", R"(refused: "$secret" must be a string)"},
      {R"({"$secret":{"interface":"a","operation":"b"}})", R"(refused: "$secret" must be a string)"},
      {R"({"$secret":"x","interface":"a","operation":"b"})", "|a|b|null|"},
      {R"({"$secret":"x"} x)", "refused: The document root must not be followed by other values. at offset 16"},
      {R"({"$secret":1} x)", R"(refused: "$secret" must be a string)"},
      {R"(["interface","a"])", "refused: the body is not a JSON object"},
      {R"("text")", "refused: the body is not a JSON object"},
      {R"([1,"\udddd"])", "refused: a string is not valid UTF-8"},
      {R"({"interface":"a","operation":"b"} {)",
       "refused: The document root must not be followed by other values. at offset 34"},
      {R"({"interface":"a","operation":"b","input":1e400})",
       "refused: Number too big to be stored in double. at offset 41"},
      {"", "refused: The document is empty. at offset 0"},
   };
   for (const auto& c : cases) EXPECT_EQ(DecodeOutcome(c.body), c.outcome) << c.body;
}

// Raw text must be strict UTF-8 wherever it stands; a NUL byte ends the
// document as the end of the body does.
TEST(JsonApiTest, RawTextIsStrictUtf8AndANulByteEndsTheBody) {
   using namespace std::string_literals;
   // A NUL after the closing brace ends the document and the junk is ignored. Inside a string it
   // leaves the quote unclosed at offset 15, and before a member name the name is missing at
   // offset 17; both offsets are where the NUL sits.
   const std::pair<std::string, std::string> cases[] = {
      {"{\"interface\":\"a\",\"operation\":\"b\",\"input\":{\"\xc3\xa9\xe2\x82\xac\":\"\xf0\x9d\x84\x9e\"}}",
       "|a|b|{\"\xc3\xa9\xe2\x82\xac\":\"\xf0\x9d\x84\x9e\"}|"},
      {"{\"interface\":\"a\xff\",\"operation\":\"b\"}", "refused: a string is not valid UTF-8"},
      {"{\"interface\":\"a\",\"operation\":\"b\",\"\xc0\x80\":1}", "refused: a string is not valid UTF-8"},
      {"{\"interface\":\"a\",\"operation\":\"b\xe2\x82\"}", "refused: a string is not valid UTF-8"},
      {"{\"interface\":\"a\",\"operation\":\"\xed\xa0\x80\"}", "refused: a string is not valid UTF-8"},
      {"{\"interface\":\"a\",\"operation\":\"\xf4\x90\x80\x80\"}", "refused: a string is not valid UTF-8"},
      {"{\"interface\":\"a\",\"operation\":\"b\"}\0 junk"s, "|a|b|null|"},
      {"{\"interface\":\"a\0b\",\"operation\":\"c\"}"s,
       "refused: Missing a closing quotation mark in string. at offset 15"},
      {"{\"interface\":\"a\",\0\"operation\":\"b\"}"s, "refused: Missing a name for object member. at offset 17"},
   };
   for (const auto& [body, outcome] : cases) EXPECT_EQ(DecodeOutcome(body), outcome) << body;
}

// Strings of every length up to a few blocks of 16, with an escape at every
// place and starting at every offset, read back whole.
TEST(JsonApiTest, StringsReadWholeWhereverTheirEscapesFall) {
   // Runs 16 prefixes times lengths 0 to 40 with the escape at each of length + 1 places, giving
   // 13776 bodies; the newline is written back as the same escape.
   for (size_t prefix = 0; prefix < 16; ++prefix) {
      for (size_t length = 0; length <= 40; ++length) {
         for (size_t at = 0; at <= length; ++at) {
            std::string escaped(length, 'x');
            escaped.insert(at, "\\n");
            std::string body =
               "{" + std::string(prefix, ' ') + R"("interface":"a","operation":"b","input":")" + escaped + "\"}";
            ASSERT_EQ(DecodeOutcome(body), "|a|b|\"" + escaped + "\"|") << body;
         }
      }
   }
}

TEST(JsonApiTest, EachCallNamesItsOwnMethod) {
   // Repeated pairs and pairs that join to the same text, such as "ab" with "c" and "a" with "bc",
   // must each report exactly their own interface and operation.
   const std::pair<const char*, const char*> calls[] = {{"a", "op"},    {"a", "op"}, {"b", "op"}, {"b", "other"},
                                                        {"a", "other"}, {"a", "op"}, {"ab", "c"}, {"a", "bc"}};
   Protocol::Json::JsonApiRequestDeserializer d;
   for (const auto& call : calls) {
      Recorder r;
      std::shared_ptr<const Data::ErrorValue> err;
      std::string body = std::string(R"({"interface":")") + call.first + R"(","operation":")" + call.second + "\"}";
      ASSERT_TRUE(d.Decode(body, r, err)) << body;
      EXPECT_EQ(r.iface, call.first) << body;
      EXPECT_EQ(r.op, call.second) << body;
   }
}

TEST(JsonApiTest, DeepNestingIsRefusedNotRecursedInto) {
   std::string deep(100000, '[');
   Protocol::Json::JsonApiRequestDeserializer d;
   Recorder r;
   std::shared_ptr<const Data::ErrorValue> err;
   // A body of 100000 unclosed brackets must be refused rather than walked.
   EXPECT_FALSE(d.Decode("{\"interface\":\"a\",\"operation\":\"b\",\"input\":" + deep, r, err));
   // Seventy balanced lists under the body are already past the allowed depth.
   std::string nested = "{\"interface\":\"a\",\"operation\":\"b\",\"input\":" + std::string(70, '[') + std::string(70, ']') + "}";
   EXPECT_FALSE(d.Decode(nested, r, err));
}

TEST(JsonApiTest, VisitorRefusalBecomesAnError) {
   Protocol::Json::JsonApiRequestDeserializer d;
   Recorder r;
   // The visitor's error code is refused, and its message text becomes the refusal's argument.
   r.answer = std::make_error_code(std::errc::invalid_argument);
   std::shared_ptr<const Data::ErrorValue> err;
   EXPECT_FALSE(d.Decode("{\"interface\":\"a\",\"operation\":\"b\"}", r, err));
   ASSERT_TRUE(err);
   EXPECT_EQ(err->messages()[0].args[0], std::make_error_code(std::errc::invalid_argument).message());
}

// Serializes under the id "id<1>"; any serializer error turns the whole result into "FAILED".
std::string Encode(Core::ApiResponseSerializer& s, std::shared_ptr<const Core::MethodResult> r) {
   boost::asio::streambuf out;
   std::shared_ptr<const Data::ErrorValue> err;
   s.SerializeInvoke("id<1>", r, out, err, false);
   if (err) return "FAILED";
   auto d = out.data();
   return std::string(static_cast<const char*>(d.data()), d.size());
}

TEST(JsonApiTest, EncodesResultsEnvelopedAndDirect) {
   Protocol::Json::JsonApiResponseSerializer<Protocol::Json::Secure> env;
   Protocol::Json::JsonApiDirectResponseSerializer<Protocol::Json::Secure> direct;
   auto value = DataValue::MakeStructure("S", {{"a", DataValue::MakeString("<b>&\u2028\"\n")},
                                               {"d", DataValue::MakeDouble(1.0)},
                                               {"o", DataValue::MakeOptional(nullptr)},
                                               {"p", DataValue::MakeOptional(DataValue::MakeInteger(-3))}});
   EXPECT_EQ(Encode(env, Core::MethodResult::FromOutput(value)),
             R"({"id":"id\u003c1\u003e","output":{"a":"\u003cb\u003e\u0026\u2028\"\n","d":1.0,"o":null,"p":-3}})");
   // The direct form writes the bare output, with enough digits (here 17) to read back the same
   // double.
   EXPECT_EQ(Encode(direct, Core::MethodResult::FromOutput(DataValue::MakeDouble(0.1))), "0.10000000000000001");
   auto error = Data::ErrorValue::Create("e.name", {BaseMessage("m.id", "text", {"a1"})});
   EXPECT_EQ(Encode(env, Core::MethodResult::FromError(error)),
             R"({"id":"id\u003c1\u003e","error":{"name":"e.name","messages":[{"id":"m.id","default_message":"text","args":["a1"]}]}})");
   // Without an envelope, an error is wrapped in a "$error" member so it can be told apart from
   // output.
   EXPECT_EQ(Encode(direct, Core::MethodResult::FromError(error)),
             R"({"$error":{"name":"e.name","messages":[{"id":"m.id","default_message":"text","args":["a1"]}]}})");
   // NaN cannot be written as JSON, so serialization fails.
   EXPECT_EQ(Encode(direct, Core::MethodResult::FromOutput(DataValue::MakeDouble(std::nan("")))), "FAILED");
}

TEST(JsonApiTest, ValuesRoundTrip) {
   // Covers the smallest 64-bit integer, an escaped control character, empty containers, a secret
   // and a large exponent.
   const char* texts[] = {"null", "true", "-9223372036854775808", "1.5", "\"\\u0001\"", "[[],{}]",
                          "{\"$secret\":\"s\"}", "1e+300"};
   for (const char* t : texts) {
      std::string error, out;
      auto v = Protocol::Json::ParseValue(t, error);
      ASSERT_TRUE(v) << t << error;
      ASSERT_TRUE(Protocol::Json::WriteValue(*v, out));
      std::string error2;
      auto again = Protocol::Json::ParseValue(out, error2);
      ASSERT_TRUE(again) << out;
      // Values are compared rather than texts, because a number such as 1e+300 need not be written
      // back in the same spelling.
      EXPECT_TRUE(v->Equals(*again)) << t << " -> " << out;
   }
}

}  // namespace
