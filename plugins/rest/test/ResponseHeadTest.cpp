// The head writer: status line, framing line, headers in order, server line.
#include <gtest/gtest.h>

#include "transport/ChunkHeader.h"
#include "transport/ProtocolHandlerSpec.h"
#include "transport/ServerTransaction.h"

namespace {

using namespace Tovan::Transport;
using Http::HeaderView;
using Http::HttpResponseHeaderRangeBase;

// Stream type for the transaction; an empty struct is enough for writing heads.
struct NoStream {};

// Writes one head through both the buffer-list and the text path and checks they agree. The text
// path appends, keeping the "kept" prefix. The `:reason` and `:status` pseudo-headers are put
// first and last so their position is shown not to matter.
std::string Head(const std::string& method, const std::string& status, uint64_t length, bool chunked,
                 std::vector<HeaderView> extra = {}) {
   auto request = std::make_shared<HttpResponseHeaderRangeBase>(std::vector<HeaderView>{{":method", method}});
   MiteHttp::HttpServerTransaction<NoStream> txn(std::make_shared<NoStream>(), request);
   std::vector<HeaderView> headers{{":reason", "R"}};
   for (auto& h : extra) headers.push_back(h);
   headers.emplace_back(":status", status);
   HttpResponseHeaderRangeBase range(std::move(headers));
   MiteHttp::BufferList bufs;
   txn.WriteResponseHead(range, bufs, length, chunked);
   std::string out;
   for (const auto& b : bufs) out.append(static_cast<const char*>(b.data()), b.size());
   // The head as one text carries the same bytes.
   std::string text = "kept";
   txn.AppendResponseHead(range, text, length, chunked);
   EXPECT_EQ(text, "kept" + out);
   return out;
}

// In these cases a 1xx status, a 204 with length 0, and a CONNECT answer with 2xx status in any
// letter case get no Content-Length. A 204 with a nonzero length still gets one, "connection" is
// not taken as CONNECT, and chunked framing is always written.
TEST(ResponseHeadTest, ContentLengthLineRules) {
   struct Case {
      std::string method, status;
      uint64_t length;
      bool chunked;
      std::string framing;
   } cases[] = {
      {"post", "200", 0, false, "Content-Length: 0\r\n"},
      {"post", "200", 18446744073709551615ull, false, "Content-Length: 18446744073709551615\r\n"},
      {"post", "204", 0, false, ""},
      {"post", "204", 3, false, "Content-Length: 3\r\n"},
      {"post", "100", 7, false, ""},
      {"post", "199", 0, false, ""},
      {"connect", "200", 9, false, ""},
      {"CONNECT", "200", 9, false, ""},
      {"connection", "200", 9, false, "Content-Length: 9\r\n"},
      {"post", "200", 9, true, "Transfer-Encoding: chunked\r\n"},
      {"connect", "200", 9, true, "Transfer-Encoding: chunked\r\n"},
   };
   for (const auto& c : cases) {
      EXPECT_EQ(Head(c.method, c.status, c.length, c.chunked),
                "HTTP/1.1 " + c.status + " R\r\n" + c.framing + "Server: TOVAN-MiteHttp\r\n\r\n")
         << c.method << " " << c.status << " " << c.length;
   }
}

// Other headers are written in the given order with their names' case kept, between the framing
// line and the server line.
TEST(ResponseHeadTest, HeadersKeepTheirOrderAndPseudoHeadersAreNotWritten) {
   EXPECT_EQ(Head("post", "200", 2, false, {{"B", "2"}, {"a", "1"}, {"tovan-error", "x.y"}}),
             "HTTP/1.1 200 R\r\nContent-Length: 2\r\nB: 2\r\na: 1\r\ntovan-error: x.y\r\nServer: TOVAN-MiteHttp\r\n\r\n");
}

TEST(ResponseHeadTest, ApiAnswerHeaderSets) {
   auto err = Tovan::Data::ErrorValue::GetInstance("e.name");
   struct Case {
      std::shared_ptr<const Tovan::Data::ErrorValue> error;
      uint32_t type;
      bool keepAlive;
      std::string expected;
   } cases[] = {
      {nullptr, Http::kJson, true, ":status=200|:reason=OK|Content-Type=application/json|Connection=Keep-Alive|"},
      {err, Http::kCleanStreamJson, false,
       ":status=200|:reason=OK|Content-Type=application/vnd.halvex.tovan.clean.stream.json|Connection=close|"
       "tovan-error=e.name|"},
   };
   auto textOf = [](Http::HeaderRange& range) {
      std::string text;
      for (range.reset(); !range.atEnd(); range.advance()) {
         text += std::string(range.current().name()) + "=" + std::string(range.current().value()) + "|";
      }
      return text;
   };
   for (const auto& c : cases) {
      // The same header set is built two ways: as a range from `DefaultErrToHeaders` and in place
      // as a `DefaultHeaderRange`. With an error, its name is added as the last header.
      auto range = Http::ProtocolHandlerSpec::DefaultErrToHeaders(c.error, {c.type, c.keepAlive});
      EXPECT_EQ(textOf(*range), c.expected);
      Http::DefaultHeaderRange inPlace(c.error, {c.type, c.keepAlive});
      EXPECT_EQ(textOf(inPlace), c.expected);
      // `reset` starts each pass anew, so a range can be read more than once.
      EXPECT_EQ(textOf(inPlace), c.expected) << "read twice";
   }
   EXPECT_EQ(Http::ContentTypeName(3), nullptr);
   EXPECT_EQ(Http::MakeResponseSerializer(64), nullptr);
   EXPECT_EQ(Http::ParseContentTypes("application/vnd.halvex.tovan.clean.stream.json"), 32u);
   EXPECT_EQ(Http::ParseContentTypes("application/vnd.halvex.tovan.cframed.cleanjson"), 8u);
   EXPECT_EQ(Http::ParseContentTypes("application/json, application/vnd.halvex.tovan.stream.json"), 17u);
}

// Answers take their head from the spec's errToHeaders; only the default one
// is built in place.
TEST(ResponseHeadTest, OnlyTheDefaultHeaderSetIsTakenAsDefault) {
   Http::ProtocolHandlerSpec spec;
   // A fresh spec counts as using the default headers. Any assigned function, even one that only
   // calls the default, or a null one, makes it count as not default.
   EXPECT_TRUE(spec.UsesDefaultHeaders());
   spec.errToHeaders = [](const std::shared_ptr<const Tovan::Data::ErrorValue>& error,
                          const Http::ProtocolHandlerSpec::ParamsToHead& params) {
      return Http::ProtocolHandlerSpec::DefaultErrToHeaders(error, params);
   };
   EXPECT_FALSE(spec.UsesDefaultHeaders());
   spec.errToHeaders = nullptr;
   EXPECT_FALSE(spec.UsesDefaultHeaders());
}

TEST(ResponseHeadTest, ChunkSizeLineIsLowerCaseHexWithoutLeadingZeros) {
   const std::pair<uint64_t, std::string> cases[] = {
      {0, "0\r\n"}, {9, "9\r\n"}, {0xab, "ab\r\n"}, {60000, "ea60\r\n"}, {UINT64_MAX, "ffffffffffffffff\r\n"}};
   for (const auto& [length, line] : cases) {
      Http::ChunkHeader header(length);
      EXPECT_EQ(header.text(), line) << length;
      // The buffer holds the same bytes as the text, for example 60000 gives "ea60\r\n".
      EXPECT_EQ(std::string(static_cast<const char*>(header.buffer().data()), header.buffer().size()), line);
   }
}

}  // namespace
