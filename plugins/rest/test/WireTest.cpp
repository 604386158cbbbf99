// Byte-exact HTTP behaviour of the local API server over a raw socket.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "Kelvo/Http/BodyBudget.h"
#include "test/RawClient.h"
#include "test/ServerFixture.h"

namespace ZeltaTest {
namespace {

// Formats a chunk size the way chunked framing writes it, in lower-case hex without prefix or
// padding: 5 gives "5" and 65536 gives "10000".
std::string Hex(size_t n) {
   char buf[32];
   std::snprintf(buf, sizeof buf, "%zx", n);
   return buf;
}

// Gives the exact head sent before a chunked API answer. The defaults are what a plain JSON call
// gets on a kept connection.
std::string ApiHead(const std::string& type = "application/json", const std::string& connection = "Keep-Alive",
                    const std::string& error = "") {
   // The tovan-error line is present only when an error name is given, and it always sits between
   // Connection and Server.
   return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: " + type + "\r\nConnection: " + connection +
          "\r\n" + (error.empty() ? "" : "tovan-error: " + error + "\r\n") + "Server: TOVAN-MiteHttp\r\n\r\n";
}

// Wraps a payload as one chunk, then the last chunk and an empty trailer. A 24-byte payload gets
// the size line "18".
std::string OneChunk(const std::string& payload) { return Hex(payload.size()) + "\r\n" + payload + "\r\n0\r\n\r\n"; }

// A refused request gets this bodiless 400 with Connection: close. Tests compare it with
// everything read until the server closes.
const char kBadRequest[] =
   "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nContent-Type: text/plain\r\nConnection: close\r\n"
   "Server: TOVAN-MiteHttp\r\n\r\n";

// Sent when a request body cannot be held in the process body budget.
const char kUnavailable[] =
   "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nContent-Type: text/plain\r\nConnection: close\r\n"
   "Server: TOVAN-MiteHttp\r\n\r\n";

using WireTest = ServerFixture;

// Two calls share one connection. Each id comes back in its own answer, so swapped or merged
// answers fail the comparison.
TEST_F(WireTest, EchoAnswerIsChunkedAndConnectionIsReused) {
   RawClient c(_path);
   ASSERT_TRUE(c.connected());
   for (const char* id : {"a", "b"}) {
      ASSERT_TRUE(c.Send(Post(Call("echo", "\"hi\"", id))));
      EXPECT_EQ(c.ReadResponse(), ApiHead() + OneChunk(std::string("{\"id\":\"") + id + "\",\"output\":\"hi\"}"));
   }
   EXPECT_TRUE(_logger->WaitFor("Request handled["));
   EXPECT_TRUE(_logger->WaitFor("Request received["));
}

// All three requests go out in a single write, so the server must split them out of one buffer and
// answer them in the order they were sent.
TEST_F(WireTest, PipelinedRequestsAreAnsweredInOrder) {
   RawClient c(_path);
   ASSERT_TRUE(c.Send(Post(Call("echo", "1", "a")) + Post(Call("echo", "2", "b")) + Post(Call("echo", "3", "c"))));
   EXPECT_EQ(BodyOf(c.ReadResponse()), OneChunk("{\"id\":\"a\",\"output\":1}"));
   EXPECT_EQ(BodyOf(c.ReadResponse()), OneChunk("{\"id\":\"b\",\"output\":2}"));
   EXPECT_EQ(BodyOf(c.ReadResponse()), OneChunk("{\"id\":\"c\",\"output\":3}"));
}

// Answers pile up unread until the socket takes no more: the rest of an
// answer is written when the client reads, whole and in order.
TEST_F(WireTest, PipelinedAnswersBeyondTheSocketBufferArriveWholeAndInOrder) {
   RawClient c(_path, 20000);
   // 60000 bytes plus the JSON envelope stays under the 65536-byte chunk size, so each answer is
   // one chunk.
   const size_t size = 60000;  // one chunk each
   std::string requests;
   for (int i = 0; i < 16; ++i) requests += Post(Call("big", "{\"size\":" + std::to_string(size) + "}", std::to_string(i)));
   ASSERT_TRUE(c.Send(requests));
   // Waiting for the first head to be logged makes sure the server has started on the batch before
   // the pause lets its writes back up.
   ASSERT_TRUE(_logger->WaitFor("Request head: "));
   std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the socket fill
   for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(c.ReadResponse(),
                ApiHead() + OneChunk("{\"id\":\"" + std::to_string(i) + "\",\"output\":\"" + std::string(size, 'x') + "\"}"))
         << "answer " << i;
   }
}

TEST_F(WireTest, ConnectionCloseInAnyCaseEndsTheConnectionAfterTheAnswer) {
   // Any Connection header that holds "close" wins, whatever the others say.
   for (const char* headers : {"Connection: close\r\n", "Connection: Close\r\n", "Connection: keep-alive, CLOSE\r\n",
                               "Connection: close\r\nConnection: keep-alive\r\n",
                               "Connection: keep-alive\r\nConnection: close\r\n"}) {
      RawClient c(_path);
      ASSERT_TRUE(c.Send(Post(Call("echo", "true"), headers)));
      // The head says "close" instead of Keep-Alive, and WaitClosed then checks that the server
      // really ends the connection.
      EXPECT_EQ(c.ReadResponse(), ApiHead("application/json", "close") + OneChunk("{\"id\":\"r1\",\"output\":true}"))
         << headers;
      EXPECT_TRUE(c.WaitClosed()) << headers;
   }
}

// The request carries both Content-Length 10 and chunked framing. If the length were used, the
// body would be cut short and the rest would be read as a broken next request.
TEST_F(WireTest, ChunkedBodyWinsOverContentLengthAndFollowingRequestIsServed) {
   std::string body = Call("echo", "\"chunked\"");
   // The call is split into a 5-byte chunk and the rest. The second size line carries an extension
   // and the body ends with a trailer; neither may end up in the decoded body.
   std::string chunked = Hex(5) + "\r\n" + body.substr(0, 5) + "\r\n" + Hex(body.size() - 5) + ";ext=1\r\n" +
                         body.substr(5) + "\r\n0\r\nX-Trailer: dropped\r\n\r\n";
   RawClient c(_path);
   ASSERT_TRUE(c.Send("POST / HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 10\r\n"
                      "Transfer-Encoding: chunked\r\n\r\n" +
                      chunked + Post(Call("echo", "5", "next"))));
   EXPECT_EQ(BodyOf(c.ReadResponse()), OneChunk("{\"id\":\"r1\",\"output\":\"chunked\"}"));
   EXPECT_EQ(BodyOf(c.ReadResponse()), OneChunk("{\"id\":\"next\",\"output\":5}"));
}

// A chunked request head with no body. Tests append their own chunk framing to it.
const char kChunkedHead[] = "POST / HTTP/1.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";

// Sends each piece on its own, after a pause, so that the server reads it alone.
void SendApart(RawClient& c, const std::vector<std::string>& pieces, std::chrono::milliseconds pause) {
   for (const auto& piece : pieces) {
      ASSERT_TRUE(c.Send(piece));
      // The pause lets the server read each piece before the next one comes, so every read ends
      // exactly at the boundary the case names.
      std::this_thread::sleep_for(pause);
   }
}

TEST_F(WireTest, ChunkedBodyIsReadWholeWhateverTheReadsHold) {
   std::string text(140, 'q');
   std::string body = Call("echo", "\"" + text + "\"");
   std::string first = body.substr(0, 100), second = body.substr(100);
   std::string size = Hex(body.size()) + "\r\n";
   // This ends without the CRLF after the second chunk, because the trailer case supplies
   // "\r\n0\r\n" itself.
   std::string twoChunks = Hex(first.size()) + "\r\n" + first + "\r\n" + Hex(second.size()) + "\r\n" + second;
   std::string whole = kChunkedHead + size + body + "\r\n0\r\n\r\n";
   std::vector<std::string> oneByteEach;
   // The whole request as one-byte pieces, so that every boundary in head and framing falls
   // between two reads.
   for (char ch : whole) oneByteEach.emplace_back(1, ch);
   struct Case {
      const char* name;
      std::vector<std::string> pieces;
   } cases[] = {
      {"size line alone", {kChunkedHead + size, body + "\r\n0\r\n\r\n"}},
      {"chunk CRLF alone", {kChunkedHead + size + body, "\r\n", "0\r\n\r\n"}},
      {"final CRLF alone", {kChunkedHead + size + body + "\r\n0\r\n", "\r\n"}},
      {"last chunk alone", {kChunkedHead + size + body + "\r\n", "0\r\n\r\n"}},
      {"framing between two chunks", {kChunkedHead + Hex(first.size()) + "\r\n" + first, "\r\n" + Hex(second.size()) + "\r\n",
                                      second + "\r\n0\r\n\r\n"}},
      {"extension alone", {kChunkedHead + Hex(first.size()) + ";", "name=value", "\r\n" + first + "\r\n" +
                           Hex(second.size()) + "\r\n" + second + "\r\n0\r\n\r\n"}},
      {"trailer alone", {kChunkedHead + twoChunks + "\r\n0\r\n", "X-Trailer: t\r\n", "\r\n"}},
      {"one byte at a time", oneByteEach},
   };
   for (const auto& k : cases) {
      RawClient c(_path);
      // The one-byte case has hundreds of pieces, so it pauses only 1 ms. The few-piece cases wait
      // 30 ms each.
      SendApart(c, k.pieces, std::chrono::milliseconds(k.pieces.size() > 10 ? 1 : 30));
      EXPECT_EQ(c.ReadResponse(), ApiHead() + OneChunk("{\"id\":\"r1\",\"output\":\"" + text + "\"}")) << k.name;
      // Nothing of the body is left to be read as a request.
      ASSERT_TRUE(c.Send(Post(Call("echo", "2", "next"))));
      EXPECT_EQ(c.ReadResponse(), ApiHead() + OneChunk("{\"id\":\"next\",\"output\":2}")) << k.name;
   }
}

// A 70000-byte extension or trailer is refused with 400 and a "message too long" log. Framing of
// 1000 bytes of each is still served.
TEST_F(WireTest, ChunkFramingBeyondItsAllowanceIsRefused) {
   std::string body = Call("echo", "1");
   struct Case {
      const char* name;
      std::string chunked;
   } cases[] = {
      {"endless extension", Hex(body.size()) + ";" + std::string(70000, 'e') + "\r\n" + body + "\r\n0\r\n\r\n"},
      {"endless trailer", Hex(body.size()) + "\r\n" + body + "\r\n0\r\nX-T: " + std::string(70000, 't') + "\r\n\r\n"},
   };
   for (const auto& k : cases) {
      RawClient c(_path);
      // The result is not checked, because the server may refuse and close before all 70000 bytes
      // are sent.
      c.Send(kChunkedHead + k.chunked);
      EXPECT_EQ(c.ReadUntilClose(), kBadRequest) << k.name;
   }
   EXPECT_TRUE(_logger->WaitFor("message too long"));
   // Framing within the allowance is fine.
   RawClient c(_path);
   ASSERT_TRUE(c.Send(kChunkedHead + Hex(body.size()) + ";" + std::string(1000, 'e') + "\r\n" + body +
                      "\r\n0\r\nX-T: " + std::string(1000, 't') + "\r\n\r\n"));
   EXPECT_EQ(BodyOf(c.ReadResponse()), OneChunk("{\"id\":\"r1\",\"output\":1}"));
}

// The body and a second request are sent at once, behind Expect: 100-continue. The interim 100
// must still come first, then both answers in order, for length framing and for chunked framing.
TEST_F(WireTest, RequestPipelinedBehindAContinueRequestIsServed) {
   std::string body = Call("echo", "\"first\"");
   struct Case {
      const char* name;
      std::string framing;
      std::string encoded;
   } cases[] = {
      {"length", "Content-Length: " + std::to_string(body.size()) + "\r\n", body},
      {"chunked", "Transfer-Encoding: chunked\r\n", Hex(body.size()) + "\r\n" + body + "\r\n0\r\n\r\n"},
   };
   for (const auto& k : cases) {
      RawClient c(_path);
      ASSERT_TRUE(c.Send("POST / HTTP/1.1\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n" + k.framing +
                         "\r\n" + k.encoded + Post(Call("echo", "\"second\"", "s"))));
      EXPECT_EQ(c.ReadResponse(), "HTTP/1.1 100 Continue\r\n\r\n") << k.name;
      EXPECT_EQ(c.ReadResponse(), ApiHead() + OneChunk("{\"id\":\"r1\",\"output\":\"first\"}")) << k.name;
      EXPECT_EQ(c.ReadResponse(), ApiHead() + OneChunk("{\"id\":\"s\",\"output\":\"second\"}")) << k.name;
   }
}

TEST_F(WireTest, LongRequestsPipelinedBehindAChunkedBodyAreServedInOrder) {
   // The body ends within the first read of put-back bytes; what follows it
   // must be read before the put-back bytes still waiting.
   std::string body = Call("echo", "\"c\"");
   std::string chunked = Hex(body.size()) + "\r\n" + body + "\r\n0\r\n\r\n";
   std::string longText(3000, 'l');
   struct Case {
      const char* name;
      std::string head;
      std::string interim;
   } cases[] = {
      {"chunked", kChunkedHead, ""},
      {"chunked behind 100-continue",
       "POST / HTTP/1.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n",
       "HTTP/1.1 100 Continue\r\n\r\n"},
   };
   for (const auto& k : cases) {
      RawClient c(_path);
      // The 3000-byte text makes the second request long. The short third request must still be
      // answered after it, not ahead of it.
      ASSERT_TRUE(c.Send(k.head + chunked + Post(Call("echo", "\"" + longText + "\"", "l")) +
                         Post(Call("echo", "3", "s"))));
      if (!k.interim.empty()) {
         EXPECT_EQ(c.ReadResponse(), k.interim) << k.name;
      }
      EXPECT_EQ(c.ReadResponse(), ApiHead() + OneChunk("{\"id\":\"r1\",\"output\":\"c\"}")) << k.name;
      EXPECT_EQ(c.ReadResponse(), ApiHead() + OneChunk("{\"id\":\"l\",\"output\":\"" + longText + "\"}")) << k.name;
      EXPECT_EQ(c.ReadResponse(), ApiHead() + OneChunk("{\"id\":\"s\",\"output\":3}")) << k.name;
   }
}

// "zz" is not a hex size, so the chunk framing fails to parse. The answer is 400 and close.
TEST_F(WireTest, BrokenChunkFramingGetsBadRequestAndClose) {
   RawClient c(_path);
   ASSERT_TRUE(c.Send("POST / HTTP/1.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "zz\r\n{}\r\n0\r\n\r\n"));
   EXPECT_EQ(c.ReadUntilClose(), kBadRequest);
   EXPECT_TRUE(_logger->WaitFor("chunk parse error"));
}

// At first only the head is sent, so the 100 must arrive before any body byte. The body then comes
// in two writes (10 bytes, then the rest) and must not bring a second 100.
TEST_F(WireTest, ContinueIsSentOnceBeforeTheBodyIsRead) {
   std::string body = Call("echo", "\"c\"");
   RawClient c(_path);
   ASSERT_TRUE(c.Send("POST / HTTP/1.1\r\nContent-Type: application/json\r\nExpect: 100-Continue\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n"));
   EXPECT_EQ(c.ReadResponse(), "HTTP/1.1 100 Continue\r\n\r\n");
   ASSERT_TRUE(c.Send(body.substr(0, 10)));
   ASSERT_TRUE(c.Send(body.substr(10)));
   EXPECT_EQ(c.ReadResponse(), ApiHead() + OneChunk("{\"id\":\"r1\",\"output\":\"c\"}"));
}

// text/plain is refused from the head alone, so the 400 comes without a 100 Continue in front of
// it.
TEST_F(WireTest, ContinueIsNotSentForARequestAnsweredWithoutItsBody) {
   RawClient c(_path);
   ASSERT_TRUE(c.Send("POST / HTTP/1.1\r\nContent-Type: text/plain\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
   EXPECT_EQ(c.ReadUntilClose(), kBadRequest);
}

// This head differs from the 400 and 503 heads: Connection comes before Content-Length, and there
// is no Content-Type or Server line.
TEST_F(WireTest, OtherExpectationGets417AndClose) {
   RawClient c(_path);
   ASSERT_TRUE(c.Send("POST / HTTP/1.1\r\nContent-Type: application/json\r\nExpect: 200-ok\r\nContent-Length: 2\r\n\r\n{}"));
   EXPECT_EQ(c.ReadUntilClose(),
             "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
   EXPECT_TRUE(_logger->WaitFor("Invalid Http request: Expect header value is not 100-continue"));
}

// The refused cases are a missing type, plain text, a stream type used as the request type, and
// JSON followed by a second media type after ";".
TEST_F(WireTest, UnusableContentTypeGetsBodiless400AndClose) {
   for (const char* type : {"", "text/plain", "application/vnd.halvex.tovan.stream.json",
                            "application/json; application/vnd.halvex.tovan.framed"}) {
      RawClient c(_path);
      std::string header = *type ? std::string("Content-Type: ") + type + "\r\n" : std::string();
      ASSERT_TRUE(c.Send("POST / HTTP/1.1\r\n" + header + "Content-Length: 2\r\n\r\n{}"));
      EXPECT_EQ(c.ReadUntilClose(), kBadRequest) << type;
   }
   EXPECT_TRUE(_logger->WaitFor("Request is considered as bad"));
   EXPECT_TRUE(_logger->WaitFor("Sent InvalidRequest response:["));
}

TEST_F(WireTest, JsonWithCharsetIsAccepted) {
   RawClient c(_path);
   // The third argument of Post sets the Content-Type, here JSON with a charset parameter.
   ASSERT_TRUE(c.Send(Post(Call("echo", "0"), "", "application/json; charset=utf-8")));
   EXPECT_EQ(BodyOf(c.ReadResponse()), OneChunk("{\"id\":\"r1\",\"output\":0}"));
}

// A head of exactly `size` bytes: request line, headers, padding, empty line.
std::string HeadOfSize(size_t size, const std::string& body) {
   std::string start = "POST / HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nX-Pad: ";
   std::string end = "\r\n\r\n";
   // The X-Pad value fills the head to exactly `size` bytes, counting the final empty line. `size`
   // must be at least the start plus 4 bytes.
   return start + std::string(size - start.size() - end.size(), 'p') + end;
}

// A head of 4096 bytes, final CRLFs included, is served. One more byte gets 400 and an "Invalid
// Http request" log.
TEST_F(WireTest, HeadOf4096BytesIsAcceptedAndOneMoreIsRefused) {
   std::string body = Call("echo", "1");
   {
      RawClient c(_path);
      std::string head = HeadOfSize(4096, body);
      ASSERT_EQ(head.size(), 4096u);
      ASSERT_TRUE(c.Send(head + body));
      EXPECT_EQ(BodyOf(c.ReadResponse()), OneChunk("{\"id\":\"r1\",\"output\":1}"));
   }
   RawClient c(_path);
   c.Send(HeadOfSize(4097, body) + body);
   EXPECT_EQ(c.ReadUntilClose(), kBadRequest);
   EXPECT_TRUE(_logger->WaitFor("Invalid Http request"));
}

TEST_F(WireTest, HeadSplitOverManyWritesIsParsed) {
   std::string request = Post(Call("echo", "7"));
   RawClient c(_path);
   // Seven bytes at a time with 1 ms pauses split the head in the middle of lines across many
   // reads.
   for (size_t i = 0; i < request.size(); i += 7) {
      ASSERT_TRUE(c.Send(request.substr(i, 7)));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   }
   EXPECT_EQ(BodyOf(c.ReadResponse()), OneChunk("{\"id\":\"r1\",\"output\":7}"));
}

// Content-Type and Content-Length count as two headers, and the loop adds X-H2 through
// X-H(count-1). So 64 adds 62 padding headers and gives exactly 64.
std::string WithHeaders(size_t count, const std::string& body) {
   std::string head = "POST / HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n";
   for (size_t i = 2; i < count; ++i) head += "X-H" + std::to_string(i) + ": v\r\n";
   return head + "\r\n" + body;
}

TEST_F(WireTest, SixtyFourHeadersAreAcceptedAndSixtyFiveAreRefused) {
   std::string body = Call("echo", "64");
   {
      RawClient c(_path);
      ASSERT_TRUE(c.Send(WithHeaders(64, body)));
      EXPECT_EQ(BodyOf(c.ReadResponse()), OneChunk("{\"id\":\"r1\",\"output\":64}"));
   }
   RawClient c(_path);
   c.Send(WithHeaders(65, body));
   EXPECT_EQ(c.ReadUntilClose(), kBadRequest);
}

// The body {"x":1234} is ten bytes. "010" and " 10 " are read as ten. "12abc", an empty value and
// a 21-digit value, which is beyond any 64-bit integer, are refused.
TEST_F(WireTest, ContentLengthValues) {
   struct Case {
      const char* value;
      bool served;
   } cases[] = {{"010", true}, {" 10 ", true}, {"12abc", false}, {"", false}, {"123456789012345678901", false}};
   for (const auto& k : cases) {
      RawClient c(_path);
      c.Send(std::string("POST / HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length:") + k.value +
             "\r\n\r\n{\"x\":1234}");
      std::string answer = c.ReadResponse();
      if (k.served) {
         // Ten bytes that are not a request: the decoder's error, connection kept.
         EXPECT_NE(answer.find("tovan-error: com.halvex.tovan.std.errors.invalid_request\r\n"), std::string::npos)
            << k.value;
      } else {
         // Part of the 400 may come back through ReadResponse and the rest before the close, so
         // the two parts are joined before comparing.
         EXPECT_EQ(answer + c.ReadUntilClose(), kBadRequest) << k.value;
      }
   }
}

TEST_F(WireTest, BodyLimitIsInclusive) {
   // The echo call with an empty output, plus two quotes around `fill` letters, comes to exactly
   // 2500000 bytes. The test expects that to be the largest body accepted.
   size_t fill = 2500000 - Call("echo", "").size() - 2;
   std::string atLimit = Call("echo", "\"" + std::string(fill, 'a') + "\"");
   ASSERT_EQ(atLimit.size(), 2500000u);
   {
      RawClient c(_path, 20000);
      ASSERT_TRUE(c.Send(Post(atLimit)));
      std::string answer = c.ReadResponse();
      EXPECT_EQ(HeadOf(answer), ApiHead());
      // The answer {"id":"r1","output":"…"} adds 20 bytes before the opening quote, then two
      // quotes and the closing brace, so its length is fill + 23.
      EXPECT_EQ(Dechunk(BodyOf(answer)).size(), fill + 23);
   }
   RawClient c(_path, 20000);
   // One extra space makes 2500001 bytes, which is refused with 400 and a "message too long" log.
   c.Send(Post(atLimit + " "));
   EXPECT_EQ(c.ReadUntilClose(), kBadRequest);
   EXPECT_TRUE(_logger->WaitFor("message too long"));
}

// Request bodies are held against the process's body budget, which the
// daemon's other HTTP services share: a body that does not fit is refused
// with a bodiless 503 and its connection closed; small calls go on.
TEST_F(WireTest, ABodyBeyondTheProcessBodyBudgetIsRefused) {
   const std::shared_ptr<Kelvo::Http::BodyBudget>& budget = Kelvo::Http::GetProcessBodyBudget();
   // Reserves all but 102400 bytes, so the body of about 500000 bytes cannot fit while a small
   // call can.
   const int64_t taken = budget->GetCapacity() - budget->GetInUse() - 100 * 1024;  // 100 KiB are left
   ASSERT_TRUE(budget->TryReserve(taken, 0));
   const std::string large = Call("echo", "\"" + std::string(500000, 'a') + "\"");
   {
      RawClient c(_path, 20000);
      // The result is not checked, because the server stops reading and the write may not
      // complete.
      c.Send(Post(large));  // the server stops reading it
      EXPECT_EQ(c.ReadUntilClose(), kUnavailable);
   }
   EXPECT_TRUE(_logger->WaitFor("Request body refused"));
   {
      RawClient small(_path);
      ASSERT_TRUE(small.Send(Post(Call("echo", "\"hi\"", "s"))));
      EXPECT_EQ(BodyOf(small.ReadResponse()), OneChunk("{\"id\":\"s\",\"output\":\"hi\"}"));
   }
   // The budget is process-wide, so the reservation must be returned. The same large body is then
   // served normally.
   budget->Release(taken);
   RawClient c(_path, 20000);
   ASSERT_TRUE(c.Send(Post(large)));
   EXPECT_EQ(HeadOf(c.ReadResponse()), ApiHead());
}

// A body holds no more of the budget than its length and one byte: calls
// still go through with only a little of it left.
TEST_F(WireTest, ASmallBodyHoldsOnlyItsOwnShareOfTheBudget) {
   const std::shared_ptr<Kelvo::Http::BodyBudget>& budget = Kelvo::Http::GetProcessBodyBudget();
   const std::string call = Call("echo", "\"" + std::string(300, 'b') + "\"", "s");
   // Leaves exactly the call's length plus one byte free. Any body that claimed more than that
   // share would be refused.
   const int64_t taken = budget->GetCapacity() - budget->GetInUse() - static_cast<int64_t>(call.size()) - 1;
   ASSERT_TRUE(budget->TryReserve(taken, 0));
   RawClient c(_path);
   ASSERT_TRUE(c.Send(Post(call)));
   const std::string answer = c.ReadResponse();
   // Released right after the answer is read, before the checks, so the reservation is gone
   // whatever the answer holds.
   budget->Release(taken);
   EXPECT_EQ(BodyOf(answer), OneChunk("{\"id\":\"s\",\"output\":\"" + std::string(300, 'b') + "\"}"));
}

// A null `accept` sends no Accept header, and `type` is the Content-Type the answer must carry.
struct AcceptCase {
   const char* accept;
   const char* type;
   std::string body;  // payload after de-chunking
};

// No Accept header, an unknown type, and cframed.cleanjson all get plain JSON. cleanjson gives the
// bare output, and stream.json gives the framed envelope. A list that names JSON first still picks
// clean.stream.json.
TEST_F(WireTest, AcceptChoosesOneOfFourEncodings) {
   const AcceptCase cases[] = {
      {nullptr, "application/json", "{\"id\":\"r1\",\"output\":\"v\"}"},
      {"text/html", "application/json", "{\"id\":\"r1\",\"output\":\"v\"}"},
      {"application/vnd.halvex.tovan.cframed.cleanjson", "application/json", "{\"id\":\"r1\",\"output\":\"v\"}"},
      {"application/vnd.halvex.tovan.cleanjson", "application/vnd.halvex.tovan.cleanjson", "\"v\""},
      {"application/vnd.halvex.tovan.stream.json", "application/vnd.halvex.tovan.stream.json",
       "18\r\n{\"id\":\"r1\",\"output\":\"v\"}\r\n"},
      {"application/json, application/vnd.halvex.tovan.clean.stream.json",
       "application/vnd.halvex.tovan.clean.stream.json", "3\r\n\"v\"\r\n"},
   };
   // All cases share one connection, so the encoding is chosen for each request on its own.
   RawClient c(_path);
   for (const auto& k : cases) {
      std::string accept = k.accept ? std::string("Accept: ") + k.accept + "\r\n" : std::string();
      ASSERT_TRUE(c.Send(Post(Call("echo", "\"v\""), accept)));
      std::string answer = c.ReadResponse();
      EXPECT_EQ(HeadOf(answer), ApiHead(k.type)) << (k.accept ? k.accept : "none");
      EXPECT_EQ(Dechunk(BodyOf(answer)), k.body) << (k.accept ? k.accept : "none");
   }
}

TEST_F(WireTest, StreamedResultOf40BytesIsOneFrameInOneChunk) {
   RawClient c(_path);
   ASSERT_TRUE(c.Send(Post(Call("echo", "\"" + std::string(38, 'y') + "\""),
                           "Accept: application/vnd.halvex.tovan.clean.stream.json\r\n")));
   // 38 letters and two quotes make 40 bytes, so the frame size is "28". The frame
   // "28\r\n"+40+"\r\n" is 46 bytes, sent as the chunk "2e".
   EXPECT_EQ(BodyOf(c.ReadResponse()), "2e\r\n28\r\n\"" + std::string(38, 'y') + "\"\r\n\r\n0\r\n\r\n");
}

TEST_F(WireTest, LargeResultIsSplitIn64KiBChunks) {
   RawClient c(_path);
   ASSERT_TRUE(c.Send(Post(Call("big", "{\"size\":149998}"), "Accept: application/vnd.halvex.tovan.cleanjson\r\n")));
   std::string answer = c.ReadResponse();
   // 149998 letters and two quotes make 150000 bytes. That gives two chunks of 0x10000 (65536) and
   // 18928 = 0x49f0, then the last chunk.
   EXPECT_EQ(ChunkSizes(BodyOf(answer)), (std::vector<std::string>{"10000", "10000", "49f0", "0"}));
   EXPECT_EQ(Dechunk(BodyOf(answer)), "\"" + std::string(149998, 'x') + "\"");
}

TEST_F(WireTest, StreamedResultsAreOneFrameEach) {
   RawClient c(_path);
   ASSERT_TRUE(c.Send(Post(Call("stream", "{\"count\":3}"), "Accept: application/vnd.halvex.tovan.clean.stream.json\r\n")));
   std::string frames;
   // Each {"index":i} is 11 bytes (frame size "b"). Its frame "b\r\n…\r\n" is 16 bytes, sent as
   // the chunk "10".
   for (int i = 0; i < 3; ++i) frames += "10\r\nb\r\n{\"index\":" + std::to_string(i) + "}\r\n\r\n";
   EXPECT_EQ(c.ReadResponse(), ApiHead("application/vnd.halvex.tovan.clean.stream.json") + frames + "0\r\n\r\n");
   EXPECT_EQ(_stats->delivered.load(), 3);
   // The last result has no continuation, so the stream ends without the server ever declining
   // more.
   EXPECT_EQ(_stats->stopped.load(), 0);
}

// With fail_at 1, index 0 is sent as output and index 1 as the error. A delivered count of 2 shows
// the server never asked for index 2.
TEST_F(WireTest, StreamEndsAtItsFirstErrorResult) {
   RawClient c(_path);
   ASSERT_TRUE(c.Send(Post(Call("stream_error", "{\"count\":3,\"fail_at\":1}"),
                           "Accept: application/vnd.halvex.tovan.stream.json\r\n")));
   std::string payload = Dechunk(BodyOf(c.ReadResponse()));
   EXPECT_NE(payload.find("{\"index\":0}"), std::string::npos);
   EXPECT_NE(payload.find("\"error\":{\"name\":\"com.zelta.test.failure\""), std::string::npos);
   EXPECT_EQ(payload.find("{\"index\":2}"), std::string::npos);
   EXPECT_EQ(_stats->delivered.load(), 2);
}

// Polls every 2 ms until `done` holds, and returns false once the timeout has passed without it.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
   auto deadline = std::chrono::steady_clock::now() + timeout;
   while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
   }
   return true;
}

TEST_F(WireTest, ClientThatDoesNotStreamGetsTheFirstResultAndStopsTheStream) {
   // The stream is stopped once its one answer has been written.
   std::atomic<bool> writtenFirst{false};
   auto logger = _logger;
   // onStop records whether the answer had already been sent when the stream was stopped. onStop
   // runs before `stopped` is raised, so the wait below also waits for this flag to be set.
   _stats->onStop = [logger, &writtenFirst] { writtenFirst = logger->Has("ResponseSentCb["); };
   RawClient c(_path);
   ASSERT_TRUE(c.Send(Post(Call("stream", "{\"count\":5}"))));
   EXPECT_EQ(BodyOf(c.ReadResponse()), OneChunk("{\"id\":\"r1\",\"output\":{\"index\":0}}"));
   EXPECT_TRUE(WaitUntil([this] { return _stats->stopped.load() == 1; }));
   // Cleared before the local flag goes out of scope, so a later stop cannot write to it.
   _stats->onStop = nullptr;
   EXPECT_TRUE(writtenFirst.load());
   // A client without a stream Accept type gets only the first result; the continuation is then
   // called empty instead of asking for index 1.
   EXPECT_EQ(_stats->delivered.load(), 1);
   EXPECT_EQ(_stats->stopped.load(), 1);
}

TEST_F(WireTest, ErrorsCarryTheTovanErrorHeader) {
   struct Case {
      std::string body;
      std::string error;
      std::string fragment;
   } cases[] = {
      {Call("fail"), "com.zelta.test.failure", "\"id\":\"com.zelta.test.failed\""},
      {"{\"interface\":\"no.such\",\"operation\":\"x\"}", "com.halvex.tovan.std.errors.operation_not_found",
       "\"id\":\"tovan.provider.interface.unknown\",\"default_message\":\"Unknown interface no.such\""},
      {Call("nothing"), "com.halvex.tovan.std.errors.operation_not_found", "tovan.provider.operation.unknown"},
      // Replaced results name the replacement in the head as well.
      {Call("flagged"), "com.halvex.tovan.std.errors.internal_server_error", "internal_server_error"},
      {Call("throws"), "com.halvex.tovan.std.errors.internal_server_error", "thrown on purpose"},
   };
   RawClient c(_path);
   for (const auto& k : cases) {
      ASSERT_TRUE(c.Send(Post(k.body)));
      std::string answer = c.ReadResponse();
      EXPECT_EQ(HeadOf(answer), ApiHead("application/json", "Keep-Alive", k.error)) << k.body;
      EXPECT_NE(Dechunk(BodyOf(answer)).find(k.fragment), std::string::npos) << answer;
   }
}

// The bodies are malformed JSON, an array, a call without an operation, and an empty body. Each
// gets a Content-Length head instead of chunking, plus invalid_request, and the final echo shows
// the connection is still usable.
TEST_F(WireTest, UndecodableAndEmptyBodiesAreAnsweredAndTheConnectionIsKept) {
   const std::string cases[] = {"{not json", "[1,2]", "{\"interface\":\"com.zelta.test\"}", ""};
   RawClient c(_path);
   for (const auto& body : cases) {
      ASSERT_TRUE(c.Send(Post(body)));
      std::string answer = c.ReadResponse();
      std::string payload = BodyOf(answer);
      EXPECT_EQ(HeadOf(answer), "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(payload.size()) +
                                   "\r\nContent-Type: application/json\r\nConnection: Keep-Alive\r\n"
                                   "tovan-error: com.halvex.tovan.std.errors.invalid_request\r\n"
                                   "Server: TOVAN-MiteHttp\r\n\r\n")
         << body;
      // rfind with a start position of 0 matches only at the front, so this checks that the
      // payload begins with the error object.
      EXPECT_EQ(payload.rfind("{\"error\":{\"name\":\"com.halvex.tovan.std.errors.invalid_request\"", 0), 0u) << body;
   }
   ASSERT_TRUE(c.Send(Post(Call("echo", "1"))));
   EXPECT_EQ(BodyOf(c.ReadResponse()), OneChunk("{\"id\":\"r1\",\"output\":1}"));
}

TEST_F(WireTest, OperationHeaderMustMatchThePayload) {
   RawClient c(_path);
   // The header names the operation "other" while the payload names "echo".
   ASSERT_TRUE(c.Send(Post(Call("echo", "1"), "tovan-operation-id: other\r\n")));
   std::string answer = c.ReadResponse();
   EXPECT_NE(answer.find("tovan-error: com.halvex.tovan.std.errors.invalid_request"), std::string::npos);
   EXPECT_NE(answer.find("Mismatching operation identifier in HTTP header and payload"), std::string::npos);
}

TEST_F(WireTest, BodilessMethodLeavesItsBytesForTheNextHead) {
   RawClient c(_path);
   std::string next = Post(Call("echo", "\"after\""));
   // GET takes no body, so the next request's bytes are its next head. Had the five bytes been
   // taken as a body, they would be "POST ", leaving "/ HTTP/1.1" as a broken next head.
   ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 5\r\n\r\n" + next));
   EXPECT_NE(c.ReadResponse().find("invalid_request"), std::string::npos);
   EXPECT_EQ(BodyOf(c.ReadResponse()), OneChunk("{\"id\":\"r1\",\"output\":\"after\"}"));
}

TEST_F(WireTest, HeadAndConnectAnswersCarryNoBody) {
   std::string emptyAnswer;
   {
      RawClient c(_path);
      ASSERT_TRUE(c.Send(Post("")));
      // The head that a POST with an empty body gets, which is Content-Length framed; a HEAD
      // request without a body must get the same.
      emptyAnswer = HeadOf(c.ReadResponse());
   }
   std::string call = Call("echo", "\"h\"");
   // Completes a head with chunked framing and carries a full echo call.
   std::string chunkedCall = "Transfer-Encoding: chunked\r\n\r\n" + Hex(call.size()) + "\r\n" + call + "\r\n0\r\n\r\n";
   struct Case {
      const char* name;
      std::string request;
      std::string head;
      bool kept;
   } cases[] = {
      // The head a body would follow: HEAD gets what POST gets, without the body.
      {"HEAD", "HEAD / HTTP/1.1\r\nContent-Type: application/json\r\n\r\n", emptyAnswer, true},
      {"HEAD with a chunked call", "HEAD / HTTP/1.1\r\nContent-Type: application/json\r\n" + chunkedCall, ApiHead(),
       true},
      {"HEAD without a content type", "HEAD / HTTP/1.1\r\n\r\n", kBadRequest, false},
      // No framing header for CONNECT, and the connection ends with the answer.
      {"CONNECT", "CONNECT h:1 HTTP/1.1\r\nContent-Type: application/json\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
       "tovan-error: com.halvex.tovan.std.errors.invalid_request\r\nServer: TOVAN-MiteHttp\r\n\r\n",
       false},
      {"CONNECT with a chunked call", "CONNECT h:1 HTTP/1.1\r\nContent-Type: application/json\r\n" + chunkedCall,
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nServer: TOVAN-MiteHttp\r\n\r\n",
       false},
   };
   for (const auto& k : cases) {
      RawClient c(_path);
      ASSERT_TRUE(c.Send(k.request + Post(Call("echo", "\"after\""))));
      // ReadHead stops at the end of the head, so any body bytes sent after it would show up in
      // the next read.
      EXPECT_EQ(c.ReadHead(), k.head) << k.name;
      if (k.kept) {
         // Any body byte would show up in front of the next answer.
         EXPECT_EQ(c.ReadResponse(), ApiHead() + OneChunk("{\"id\":\"r1\",\"output\":\"after\"}")) << k.name;
      } else {
         // After CONNECT, or a refused HEAD, the server sends nothing more before closing, and the
         // pipelined echo is never answered.
         EXPECT_EQ(c.ReadUntilClose(), "") << k.name;
      }
   }
}

TEST_F(WireTest, UnframedBodyRunsToTheEndAndTheConnectionIsNotReused) {
   RawClient c(_path);
   // There is neither Content-Length nor chunked framing, so the body lasts until the client shuts
   // down its writing side.
   ASSERT_TRUE(c.Send("POST / HTTP/1.1\r\nContent-Type: application/json\r\n\r\n" + Call("echo", "9")));
   c.ShutdownWrite();
   EXPECT_EQ(c.ReadUntilClose(), ApiHead() + OneChunk("{\"id\":\"r1\",\"output\":9}"));
}

TEST_F(WireTest, GarbageHeadIsAnsweredWith400AndClosed) {
   for (const char* head : {"NOT AN HTTP REQUEST\r\n\r\n", "POST / HTTP/1.1\r\n bad: fold\r\n\r\n",
                            " / HTTP/1.1\r\n\r\n"}) {
      RawClient c(_path);
      c.Send(head);
      EXPECT_EQ(c.ReadUntilClose(), kBadRequest) << head;
   }
}

TEST_F(WireTest, ClientClosingInTheMiddleOfAHeadGetsNothing) {
   RawClient c(_path);
   // The head is cut off mid-header, followed by end of input: there is no answer, only the close.
   c.Send("POST / HTTP/1.1\r\nHost: h");
   c.ShutdownWrite();
   EXPECT_EQ(c.ReadUntilClose(), "");
}

TEST_F(WireTest, ClientClosingBetweenRequestsLogsNothing) {
   {
      RawClient c(_path);
      ASSERT_TRUE(c.Send(Post(Call("echo", "1"))));
      c.ReadResponse();
   }
   // The 100 ms give the server time to see the end of input. A close between requests must not be
   // logged as a bad request.
   std::this_thread::sleep_for(std::chrono::milliseconds(100));
   EXPECT_FALSE(_logger->Has("Invalid Http request"));
}

TEST_F(WireTest, IntrospectionListsEveryServedInterface) {
   RawClient c(_path);
   ASSERT_TRUE(c.Send(Post("{\"interface\":\"com.halvex.tovan.std.introspection.service\",\"operation\":\"list\"}",
                           "Accept: application/vnd.halvex.tovan.cleanjson\r\n")));
   // The expected list is in name order and includes the test interface next to the three
   // introspection interfaces.
   EXPECT_EQ(Dechunk(BodyOf(c.ReadResponse())),
             "[\"com.halvex.tovan.std.introspection.operation\",\"com.halvex.tovan.std.introspection.provider\","
             "\"com.halvex.tovan.std.introspection.service\",\"com.zelta.test\"]");
   ASSERT_TRUE(c.Send(Post("{\"interface\":\"com.halvex.tovan.std.introspection.provider\",\"operation\":\"get\"}",
                           "Accept: application/vnd.halvex.tovan.cleanjson\r\n")));
   // The provider reports its id and the checksum of the fixture's registry.
   EXPECT_EQ(Dechunk(BodyOf(c.ReadResponse())),
             "{\"id\":\"AsyncLocalProvider\",\"checksum\":\"" + _provider->registry()->checksum() + "\"}");
}

class SilentServerTest : public ServerFixture {
protected:
   // The server is started without the logger. The fixture's _logger still exists, so the test can
   // check that it stays empty.
   void SetUp() override {
      ServerOptions o;
      o.withLogger = false;
      StartServer(o);
   }
};

TEST_F(SilentServerTest, WithoutALoggerNothingChangesOnTheWire) {
   {
      RawClient c(_path);
      ASSERT_TRUE(c.Send(Post(Call("echo", "1")) + Post("{bad") + Post(Call("stream", "{\"count\":2}"),
                                                                      "Accept: application/vnd.halvex.tovan.clean.stream.json\r\n")));
      EXPECT_EQ(c.ReadResponse(), ApiHead() + OneChunk("{\"id\":\"r1\",\"output\":1}"));
      EXPECT_NE(c.ReadResponse().find("tovan-error: com.halvex.tovan.std.errors.invalid_request"), std::string::npos);
      // Two stream frames of 16 bytes each, as in the streaming test, unchanged by the missing
      // logger.
      EXPECT_EQ(BodyOf(c.ReadResponse()), "10\r\nb\r\n{\"index\":0}\r\n\r\n10\r\nb\r\n{\"index\":1}\r\n\r\n0\r\n\r\n");
   }
   RawClient c(_path);
   c.Send("GARBAGE\r\n\r\n");
   EXPECT_EQ(c.ReadUntilClose(), kBadRequest);
   EXPECT_TRUE(_logger->Lines().empty());
}

// ---- time-outs ----

class TimeoutTest : public ServerFixture {
protected:
   // Short 200 ms read and write timeouts let the tests wait for them to expire quickly.
   void SetUp() override {
      ServerOptions o;
      o.readTimeout = std::chrono::milliseconds(200);
      o.writeTimeout = std::chrono::milliseconds(200);
      StartServer(o);
   }
};

TEST_F(TimeoutTest, IdleConnectionIsShutDownAfterTheReadTimeoutWithoutLog) {
   RawClient c(_path);
   auto start = std::chrono::steady_clock::now();
   EXPECT_TRUE(c.WaitClosed());
   auto waited = std::chrono::steady_clock::now() - start;
   // The lower bound of 150 ms leaves slack for timer accuracy, and 3 s bounds a server that never
   // closes.
   EXPECT_GE(waited, std::chrono::milliseconds(150));
   EXPECT_LT(waited, std::chrono::seconds(3));
   EXPECT_FALSE(_logger->Has("Invalid Http request"));
}

TEST_F(TimeoutTest, BodyThatStallsIsShutDownWithoutAnswer) {
   // The deadline shuts the socket down both ways, so the 400 cannot go out.
   RawClient c(_path);
   // Content-Length promises 10 bytes, but only the 4 bytes {"a" follow.
   ASSERT_TRUE(c.Send("POST / HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 10\r\n\r\n{\"a\""));
   EXPECT_EQ(c.ReadUntilClose(), "");
   EXPECT_TRUE(_logger->WaitFor("incomplete body"));
   EXPECT_TRUE(_logger->WaitFor("Failed to send InvalidRequest response:"));
}

TEST_F(TimeoutTest, ReaderThatStopsReadingEndsTheAnswerWithSendFailed) {
   // The answer is far larger than the socket buffers. Building and encoding
   // it is CPU work of seconds under a sanitizer on a loaded machine: the
   // wait only bounds a failure, the write deadline stays 200 ms.
   RawClient c(_path);
   // Twenty million letters are never read by the client, so the write deadline expires while the
   // answer is being sent.
   ASSERT_TRUE(c.Send(Post(Call("big", "{\"size\":20000000}"))));
   EXPECT_TRUE(_logger->WaitFor("Handle request error: ", std::chrono::seconds(60)));
   EXPECT_TRUE(_logger->WaitFor("tovan.send.failed"));
}

// ---- listening ----

TEST(LocalServerTest, ConfigurationLinesAndDurations) {
   auto logger = std::make_shared<CapturingLogger>();
   boost::asio::io_context io;
   Tovan::Server::TypeServerConfig config;
   config.readTimeout = std::chrono::seconds(1200);
   config.writeTimeout = std::chrono::seconds(1800);
   // The logged config line must show these values, with the timeouts printed in minutes.
   config.httpBodySizeLimitInBytes = 2500000;
   Tovan::Server::LocalHttpBaseServer<Tovan::Server::TypeServerConfig> server(io, "zelta-api-pipe", nullptr, nullptr,
                                                                             logger, config);
   EXPECT_EQ(logger->Lines(),
             (std::vector<std::string>{"HttpServerConfig{localPath:zelta-api-pipe;readTimeout:20 minutes;"
                                       "writeTimeout:30 minutes;httpBodySizeLimitInBytes:2500000}",
                                       "ServerConfig{ProtocolHandlerSpec::extractors not set}"}));
   using std::chrono::nanoseconds;
   // Each duration is cut down to its largest whole unit: 1500000 ns prints "1 milliseconds" and
   // 1.5 s prints "1 seconds". 90 s prints "1 minutes and 30 seconds", and a zero remainder is
   // left out, as in "20 minutes".
   const std::pair<long, const char*> durations[] = {
      {999, "999 nanoseconds"},          {1000, "1 microseconds"},         {999999, "999 microseconds"},
      {1500000, "1 milliseconds"},       {1500000000, "1 seconds"},       {90000000000, "1 minutes and 30 seconds"},
      {1200000000000, "20 minutes"},     {59000000000, "59 seconds"},
   };
   for (const auto& d : durations) EXPECT_EQ(Tovan::Server::DurationToString(nanoseconds(d.first)), d.second);
}

// Each test gets its own io_context, capturing logger and fresh temporary directory, and removes
// that directory at the end.
class ListenTest : public ::testing::Test {
protected:
   using Server = Tovan::Server::LocalHttpBaseServer<Tovan::Server::TypeServerConfig>;
   std::unique_ptr<Server> Make(const std::string& path) {
      return std::make_unique<Server>(io, path, nullptr, nullptr, logger, Tovan::Server::TypeServerConfig());
   }
   boost::asio::io_context io;
   std::shared_ptr<CapturingLogger> logger = std::make_shared<CapturingLogger>();
   std::string dir = MakeTempDir();
};

TEST_F(ListenTest, PathLengthLimitIs107Bytes) {
   std::string base = dir + "/";
   // Pads the name so that the whole path is exactly 107 bytes, which fits sun_path's 108 bytes
   // with its terminating NUL.
   std::string ok = base + std::string(107 - base.size(), 's');
   auto server = Make(ok);
   // Start returns an empty error_code on success. The socket file is then created with mode 0600.
   EXPECT_FALSE(server->Start());
   struct stat st;
   EXPECT_EQ(::stat(ok.c_str(), &st), 0);
   EXPECT_TRUE(S_ISSOCK(st.st_mode));
   EXPECT_EQ(st.st_mode & 0777, 0600u);
   server.reset();
   EXPECT_NE(::stat(ok.c_str(), &st), 0);  // removed by the destructor
   std::string tooLong = ok + "s";
   auto server2 = Make(tooLong);
   try {
      // A 108-byte path leaves no room for the NUL, so Start throws a system_error with
      // ENAMETOOLONG instead of returning a code.
      server2->Start();
      FAIL() << "no exception";
   } catch (const boost::system::system_error& e) {
      EXPECT_EQ(e.code().value(), ENAMETOOLONG);
   }
   ::rmdir(dir.c_str());
}

TEST_F(ListenTest, EmptyPathFailsToListen) {
   auto server = Make("");
   auto ec = server->Start();
   // An empty path makes Start return code 4 in the MiteHttp transport category, and the server
   // does not run.
   EXPECT_EQ(ec.value(), 4);
   EXPECT_STREQ(ec.category().name(), "Tovan Transport MiteHttp");
   EXPECT_FALSE(server->running());
   EXPECT_TRUE(logger->WaitFor("UDS Failed to listen on: "));
}

// A socket file that nothing accepts on, as a process that died leaves it.
void MakeStaleSocket(const std::string& path) {
   int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
   sockaddr_un addr{};
   addr.sun_family = AF_UNIX;
   // addr is zero-filled, so a path shorter than sun_path stays NUL-terminated after the copy.
   std::memcpy(addr.sun_path, path.data(), path.size());
   // bind creates the socket file. Closing without listen leaves a file that refuses every
   // connection.
   ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
   ::close(fd);
}

ino_t InodeOf(const std::string& path) {
   struct stat st;
   // 0 stands for "no such file", which the tests check for after removal.
   return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(ListenTest, StaleSocketIsReplacedButOtherFilesAreKept) {
   std::string path = dir + "/s";
   MakeStaleSocket(path);
   ASSERT_NE(InodeOf(path), 0u);
   auto stale = Make(path);
   // The stale socket is replaced and Start succeeds.
   ASSERT_FALSE(stale->Start());
   stale.reset();
   std::string file = dir + "/plain";
   std::ofstream(file) << "keep me";
   auto server = Make(file);
   // A regular file at the path makes Start fail with EADDRINUSE, and the file and its content are
   // left as they were.
   auto ec = server->Start();
   EXPECT_EQ(ec.value(), 4);
   EXPECT_EQ(server->lastError().value(), EADDRINUSE);
   server.reset();
   std::ifstream in(file);
   std::string text;
   std::getline(in, text);
   EXPECT_EQ(text, "keep me");
   ::unlink(file.c_str());
   ::rmdir(dir.c_str());
}

TEST_F(ListenTest, LiveSocketOfAnotherServerIsLeftAloneAndFailsTheStart) {
   std::string path = dir + "/s";
   auto first = Make(path);
   ASSERT_FALSE(first->Start());
   ino_t inode = InodeOf(path);
   auto second = Make(path);
   // The first server is accepting, so the second one leaves its socket in place, logs why, and
   // fails to start.
   auto ec = second->Start();
   EXPECT_EQ(ec.value(), 4);
   EXPECT_EQ(second->lastError().value(), EADDRINUSE);
   EXPECT_FALSE(second->running());
   EXPECT_TRUE(logger->Has("Socket " + path + " is in use by another process; it is left alone"));
   EXPECT_TRUE(logger->Has("UDS Failed to listen on: unix:" + path));
   second.reset();
   // The first server's socket is still there and still accepts.
   EXPECT_EQ(InodeOf(path), inode);
   RawClient c(path);
   EXPECT_TRUE(c.connected());
   first.reset();
   ::rmdir(dir.c_str());
}

TEST_F(ListenTest, StopRemovesTheSocketFileOnlyWhileItIsTheOneBound) {
   std::string path = dir + "/s";
   auto server = Make(path);
   ASSERT_FALSE(server->Start());
   // Stop removes the file it bound, so the path no longer exists afterwards.
   ASSERT_FALSE(server->Stop());
   EXPECT_EQ(InodeOf(path), 0u);
   // Another file put in its place stays, at stop and at destruction.
   auto again = Make(path);
   ASSERT_FALSE(again->Start());
   ASSERT_EQ(::unlink(path.c_str()), 0);
   // Another socket file now sits at the same path. Neither Stop nor the destructor of `again` may
   // remove it.
   MakeStaleSocket(path);
   ino_t other = InodeOf(path);
   ASSERT_FALSE(again->Stop());
   again.reset();
   EXPECT_EQ(InodeOf(path), other);
   ::unlink(path.c_str());
   ::rmdir(dir.c_str());
}

TEST_F(ListenTest, StopWaitsForTheTerminalAcceptRecord) {
   std::string path = dir + "/s";
   auto server = Make(path);
   ASSERT_FALSE(server->Start());
   // io runs on its own thread, so the pending accept can finish once Stop closes the acceptor.
   std::thread io1([this] { io.run(); });
   ASSERT_FALSE(server->Stop());
   EXPECT_TRUE(server->WaitStopped(std::chrono::seconds(3)));
   // The accept ends with exactly one terminal error record, logged at verbose level rather than
   // as a fault.
   EXPECT_EQ(logger->Count("Accept Error: "), 1u);
   EXPECT_TRUE(logger->Has(";TerminalAcceptError.Acceptor info:LocalEndpoint:"));
   EXPECT_EQ(logger->HighestLevelOf("Accept Error: "), Tovan::Log::kVerbose);  // a stop is no fault
   // io.run returns only when no work is pending, so a join that completes shows the acceptor left
   // nothing waiting.
   io1.join();  // nothing is left pending: the acceptor is closed
   RawClient c(path);
   EXPECT_FALSE(c.connected());
   server.reset();
   ::rmdir(dir.c_str());
}

TEST_F(ListenTest, StopWhenNotRunningSucceeds) {
   auto server = Make(dir + "/s");
   // Stop before Start succeeds and logs that the server is not running.
   EXPECT_FALSE(server->Stop());
   ASSERT_FALSE(server->Start());
   EXPECT_FALSE(server->Stop());
   EXPECT_FALSE(server->Stop());
   // One Stop before Start and one after the real Stop give the two "not running" lines. Only the
   // real Stop logs "Stopping".
   EXPECT_EQ(logger->Count("LocalApiServer is not running."), 2u);
   EXPECT_EQ(logger->Count("Stopping LocalApiServer ..."), 1u);
   server.reset();
   ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace ZeltaTest
