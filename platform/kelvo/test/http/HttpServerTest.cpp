/*
 * Drives an HTTP service over a real loopback socket and checks its answers byte for byte, each
 * parameterized test once in the clear and once over TLS. The cases cover path handlers and
 * default headers, answers completed later from another thread, pipelining order, malformed or
 * oversized requests, failing handlers, connection-close rules, cookies and per-request isolation,
 * Expect: 100-continue and a curl upload. The suite setup makes one temporary directory with a
 * certificate; SetUp binds a system-chosen port, wraps it for TLS when the parameter asks, and
 * starts the service; Connect returns a client for the same transport. Plain tests check
 * header-name comparison and a Unix-socket server's file handling.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Kelvo/Crypto/Crypto.h"
#include "Kelvo/Ssl/SSLContext.h"
#include "TlsRawClient.h"
#include "Kelvo/Http/HttpSvc.h"
#include "Kelvo/System/Socket.h"

using namespace Kelvo;
using namespace Kelvo::Http;
using KelvoHttpTest::Handler;
using KelvoHttpTest::RawClient;

namespace {

enum class Transport { Tcp, Tls };

// Each test runs in the clear and over TLS.
class HttpServerTest : public ::testing::TestWithParam<Transport> {
protected:
   // Runs once for the whole suite, so every test of both transports shares one directory and
   // certificate; TearDownTestSuite removes them after the last test.
   static void SetUpTestSuite() {
      sDir = KelvoHttpTest::MakeTempDir();
      KelvoHttpTest::MakeCertificate(sDir, "server");
   }
   static void TearDownTestSuite() { KelvoHttpTest::RemoveDir(sDir); }

   void SetUp() override {
      Ref<System::TCPServerSocket> tcp = System::CreateTCPServerSocket();
      // Port 0 lets the system pick a free port, and GetPort reads it back. Binding before any TLS
      // wrapping means _port is the same number for both transports.
      tcp->Bind("127.0.0.1", 0);
      _port = tcp->GetPort();
      Ref<System::ServerSocket> socket = tcp;
      // Only the accepting socket changes with the transport; the service is created the same way
      // either way.
      if (GetParam() == Transport::Tls) socket = ServerContext()->WrapServerSocket(tcp);
      _svc = CreateHttpSvc(socket, nullptr, GetDefaultResponseHeadersDefinitions());
      _svc->Start();
   }
   void TearDown() override { _svc->Stop(); }

   static Ref<Ssl::SSLContext> ServerContext() { return KelvoHttpTest::ServerContextOf(sDir); }
   // Tests use only RawClient's interface, so the same request bytes go through either transport
   // unchanged.
   std::unique_ptr<RawClient> Connect() {
      if (GetParam() == Transport::Tls) return std::make_unique<KelvoHttpTest::TlsRawClient>(_port);
      return std::make_unique<RawClient>(_port);
   }
   // curl's options and base URL for this transport.
   std::string CurlUrl(const std::string& path) {
      // --cacert points curl at the certificate made for the suite, so the TLS run checks the
      // server against it.
      if (GetParam() == Transport::Tls)
         return "--cacert '" + sDir + "/server.crt' https://localhost:" + std::to_string(_port) + path;
      return "http://127.0.0.1:" + std::to_string(_port) + path;
   }

   static std::string sDir;
   Ref<HttpSvc> _svc;
   int _port = 0;
};

std::string HttpServerTest::sDir;

INSTANTIATE_TEST_SUITE_P(Transports, HttpServerTest, ::testing::Values(Transport::Tcp, Transport::Tls),
                         [](const ::testing::TestParamInfo<Transport>& p) {
                            // Gives each instance a readable suffix, such as
                            // Transports/HttpServerTest.X/Tls.
                            return p.param == Transport::Tcp ? "Tcp" : "Tls";
                         });

TEST_P(HttpServerTest, AnswersWithTheDefaultHeadersAndPathHandlers) {
   _svc->AddHandler("/a", Handler([](Request* q, Response* r) {
                       r->SetContentType("text/plain", "utf-8");
                       r->Write("a:" + q->GetTarget());
                       r->Complete();
                    }));
   _svc->AddHandler("/a/b", Handler([](Request*, Response* r) {
                       r->Write("ab");
                       r->Complete();
                    }));
   // The expectations show the matching rule: a target reaches a handler whose path it equals or
   // continues with '?' or '/'. The longer path wins, so "/a/b/c" gets "ab", while "/ab" matches
   // neither and is answered 404.
   struct Case {
      const char* target;
      const char* expected;
   } cases[] = {
      {"/a", "a:/a"}, {"/a?wsdl", "a:/a?wsdl"}, {"/a/x.wsdl", "a:/a/x.wsdl"}, {"/a/b/c", "ab"}, {"/ab", nullptr},
   };
   for (const auto& c : cases) {
      auto client = Connect();
      client->Send(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
      std::string answer = client->ReadAnswers(1);
      if (c.expected) {
         // rfind with position 0 only looks at the start, so this is a prefix check.
         EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.target;
         EXPECT_NE(answer.find("\r\n\r\n" + std::string(c.expected)), std::string::npos) << c.target << answer;
         // These two headers come from GetDefaultResponseHeadersDefinitions, passed at creation,
         // not from the handler.
         EXPECT_NE(answer.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
         EXPECT_NE(answer.find("X-Frame-Options: DENY\r\n"), std::string::npos);
      } else {
         EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << c.target << answer;
      }
   }
}

TEST_P(HttpServerTest, DeferredCompletionFromAnotherThreadKeepsTheConnection) {
   std::promise<Ref<Response>> pending;
   std::atomic<int> calls{0};
   _svc->SetDefaultHandler(Handler([&](Request* q, Response* r) {
      if (++calls == 1) {
         // The handler returns without completing; the Ref keeps the response alive and hands it
         // to the test thread.
         pending.set_value(Ref<Response>(r));  // answered later
         return;
      }
      r->Write("second " + q->GetBody());
      r->Complete();
   }));
   auto client = Connect();
   client->Send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\none"
               "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\ntwo");
   Ref<Response> first = pending.get_future().get();
   // The second request waits for the first answer.
   std::this_thread::sleep_for(std::chrono::milliseconds(50));
   EXPECT_EQ(calls.load(), 1);
   // Completes from a thread other than the server's. Once Complete has run, both a second
   // Complete and a further Write throw InvalidStateException. The join makes these expectations
   // run before reading.
   std::thread([first] {
      first->Write("first");
      first->Complete();
      EXPECT_THROW(first->Complete(), InvalidStateException);
      EXPECT_THROW(first->Write("x"), InvalidStateException);
   }).join();
   std::string answers = client->ReadAnswers(2);
   size_t a = answers.find("\r\n\r\nfirst");
   size_t b = answers.find("\r\n\r\nsecond two");
   ASSERT_NE(a, std::string::npos) << answers;
   ASSERT_NE(b, std::string::npos) << answers;
   // The first answer must come before the second even though the second request was already
   // received.
   EXPECT_LT(a, b);
   EXPECT_EQ(calls.load(), 2);
}

// The socket takes only part of an answer this large while the client does
// not read, so the answer's thread sends some and the rest follows later.
TEST_P(HttpServerTest, LargeDeferredAnswerReachesASlowReaderWholeAndTheNextRequestFollows) {
   std::promise<Ref<Response>> pending;
   std::atomic<int> calls{0};
   _svc->SetDefaultHandler(Handler([&](Request* q, Response* r) {
      if (++calls == 1) {
         pending.set_value(Ref<Response>(r));
         return;
      }
      r->Write("next " + q->GetBody());
      r->Complete();
   }));
   std::string big(8 * 1024 * 1024, 'x');
   // Puts a letter at every 4096th byte so a dropped or misordered chunk changes the text: i = 0
   // gives 'a', i = 4096 gives 'b', i = 26 * 4096 gives 'a' again.
   for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
   auto client = Connect();
   client->Send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\none"
               "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\ntwo");
   Ref<Response> first = pending.get_future().get();
   // Write and Complete return while most of the 8 MiB is still unsent, because the client is not
   // reading yet.
   std::thread([first, &big] {
      first->Write(big);
      first->Complete();
   }).join();
   // The client stays idle so the server's send side fills and must finish the rest later.
   std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the client has read nothing yet
   // Raises the client's read timeout so reading the whole 8 MiB is not cut short.
   client->SetTimeout(20);
   std::string answers = client->ReadAnswers(2);
   size_t a = answers.find("\r\n\r\n");
   ASSERT_NE(a, std::string::npos);
   EXPECT_NE(answers.find("Content-Length: " + std::to_string(big.size()) + "\r\n"), std::string::npos);
   // The whole body must follow the head intact, and the second answer must start only after its
   // last byte.
   ASSERT_GE(answers.size(), a + 4 + big.size());
   EXPECT_TRUE(answers.compare(a + 4, big.size(), big) == 0);
   EXPECT_NE(answers.find("\r\n\r\nnext two", a + 4 + big.size()), std::string::npos);
   EXPECT_EQ(calls.load(), 2);
}

TEST_P(HttpServerTest, DeferredAnswerWithCloseEndsTheConnectionAfterIt) {
   std::promise<Ref<Response>> pending;
   _svc->SetDefaultHandler(Handler([&](Request*, Response* r) { pending.set_value(Ref<Response>(r)); }));
   auto client = Connect();
   client->Send("GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
   Ref<Response> r = pending.get_future().get();
   std::thread([r] {
      r->Write("bye");
      r->Complete();
   }).join();
   // ReadAll returns when the server closes, so it holds the complete answer.
   std::string all = client->ReadAll();
   EXPECT_EQ(all.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << all;
   EXPECT_NE(all.find("Connection: close\r\n"), std::string::npos);
   // The last seven bytes being the blank line and "bye" show nothing was sent after the body.
   EXPECT_EQ(all.substr(all.size() - 7), "\r\n\r\nbye");
}

// Stop closes a connection whose answer is still pending; completing it
// later sends nothing and harms nothing.
TEST_P(HttpServerTest, StopWhileAnAnswerIsPendingDropsTheLateAnswer) {
   std::promise<Ref<Response>> pending;
   _svc->SetDefaultHandler(Handler([&](Request*, Response* r) { pending.set_value(Ref<Response>(r)); }));
   auto client = Connect();
   client->Send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
   Ref<Response> r = pending.get_future().get();
   // Stop runs while the handler's Response is still held by the test.
   _svc->Stop();
   client->SetTimeout(10);
   auto start = std::chrono::steady_clock::now();
   // An empty read means the connection was closed without any answer. The 5-second bound, against
   // a client timeout of 10, tells a close from a timeout.
   EXPECT_EQ(client->ReadAll(), "");
   EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // closed, not timed out
   std::thread([r] {
      r->Write("late");
      r->Complete();
   }).join();
   // The late Write and Complete neither throw nor send, yet the response still reports its head
   // as sent.
   EXPECT_TRUE(r->IsHeadSent());
}

TEST_P(HttpServerTest, PipelinedRequestsAndHeadAnswerInOrder) {
   _svc->SetDefaultHandler(Handler([](Request* q, Response* r) {
      r->Write("body of " + q->GetTarget());
      r->Complete();
   }));
   auto client = Connect();
   client->Send("GET /1 HTTP/1.1\r\nHost: x\r\n\r\nHEAD /2 HTTP/1.1\r\nHost: x\r\n\r\n"
               "GET /3 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
   std::string all = client->ReadAll();
   // "body of /1" is 10 bytes, and the next status line follows it directly, with no gap or extra
   // bytes.
   size_t first = all.find("Content-Length: 10\r\n\r\nbody of /1HTTP/1.1 200 OK\r\n");
   ASSERT_NE(first, std::string::npos) << all;
   // The HEAD answer announces the GET's length and is followed at once by the next answer.
   size_t head = all.find("Content-Length: 10\r\n\r\nHTTP/1.1 200 OK\r\n", first + 1);
   ASSERT_NE(head, std::string::npos) << all;
   EXPECT_EQ(all.find("body of /2"), std::string::npos) << all;
   // Connection: close on the third request lets ReadAll return after its answer.
   EXPECT_NE(all.find("Connection: close\r\n\r\nbody of /3", head), std::string::npos) << all;
}

TEST_P(HttpServerTest, RequestSplitAtEveryByteIsServed) {
   _svc->SetDefaultHandler(Handler([](Request* q, Response* r) {
      r->Write(q->GetBody());
      r->Complete();
   }));
   std::string request = "POST /s HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\nhello world";
   auto client = Connect();
   // Sending one byte per write makes the server resume parsing at every split point, including
   // inside the 11-byte body "hello world".
   for (char c : request) client->Send(std::string(1, c));
   std::string answer = client->ReadAnswers(1);
   EXPECT_NE(answer.find("\r\n\r\nhello world"), std::string::npos) << answer;
}

TEST_P(HttpServerTest, UnservableRequestsGetABodilessAnswerAndTheClose) {
   HttpSvcLimits limits;
   // A body limit of 100 makes a declared length of 101 refused with 413 before any body is sent.
   limits.maxBodyBytes = 100;
   _svc->SetLimits(limits);
   _svc->SetDefaultHandler(Handler([](Request*, Response* r) { r->Answer(ResponseCode::OK); }));
   struct Case {
      std::string request;
      const char* status;
   } cases[] = {
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET / HTTP/1.1\r\n" + std::string(20000, 'a') + ": b\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n", "HTTP/1.1 413 Payload Too Large\r\n"},
   };
   for (const auto& c : cases) {
      auto client = Connect();
      client->Send(c.request);
      std::string answer = client->ReadAll();
      EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer;
      // ReadAll returns on the server's close, so finding Connection: close here also means the
      // socket was closed.
      EXPECT_NE(answer.find("Content-Length: 0\r\nConnection: close\r\n\r\n"), std::string::npos) << answer;
   }
}

// A body over the handler's own limit is answered once, with 413, and the
// handler never runs.
TEST_P(HttpServerTest, BodyOverTheHandlersLimitIsAnsweredOnceWith413) {
   class Capped : public KelvoHttpTest::FnHandler {
   public:
      using FnHandler::FnHandler;
      // The handler's own cap of 10 bytes applies even though the service has no such limit, so
      // the 11-byte body below is over it.
      int64_t GetMaxBodySize() const override { return 10; }
   };
   std::atomic<int> calls{0};
   _svc->AddHandler("/capped", Ref<Capped>(new Capped([&](Request*, Response* r) {
                       ++calls;
                       r->Answer(ResponseCode::OK);
                    })));
   auto client = Connect();
   client->Send("POST /capped HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\n0123456789a");
   std::string answer = client->ReadAll();
   EXPECT_EQ(answer.rfind("HTTP/1.1 413 ", 0), 0u) << answer;
   // Finding no second "HTTP/1.1" after the start shows that only one answer was sent.
   EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
   EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
   // The handler never ran, so the 413 came from the service before dispatch.
   EXPECT_EQ(calls.load(), 0);
}

TEST_P(HttpServerTest, DroppedOrFailingHandlersAnswer500AndClose) {
   // This handler neither answers nor keeps its Response; the service itself must then answer.
   _svc->AddHandler("/drop", Handler([](Request*, Response*) {}));
   _svc->AddHandler("/throw", Handler([](Request*, Response*) { throw InvalidArgumentException("bad"); }));
   for (const char* target : {"/drop", "/throw"}) {
      auto client = Connect();
      client->Send(std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
      std::string answer = client->ReadAll();
      // Both a dropped response and a thrown exception give this exact 500 answer with no body and
      // a closed connection.
      EXPECT_EQ(answer, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
         << target;
   }
}

TEST_P(HttpServerTest, ConnectionCloseAndHttp10EndTheConnection) {
   _svc->SetDefaultHandler(Handler([](Request*, Response* r) { r->Answer(ResponseCode::OK); }));
   // An HTTP/1.1 request asking for close, and a plain HTTP/1.0 request, both end the connection.
   // The answer's status line stays HTTP/1.1.
   for (const char* request : {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", "GET / HTTP/1.0\r\n\r\n"}) {
      auto client = Connect();
      client->Send(request);
      std::string answer = client->ReadAll();  // returns on the server's close
      EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
      EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
   }
}

TEST_P(HttpServerTest, CookiesAndHeadersReachTheHandler) {
   _svc->SetDefaultHandler(Handler([](Request* q, Response* r) {
      std::string agent;
      // The header name is looked up in lowercase while the request sends User-Agent, so lookup
      // ignores case.
      q->GetHeader("user-agent", agent);
      // With "b=2" in the first Cookie header and "b=3" in a second one, the expected body "t1|2"
      // shows the first value wins.
      Cookie* c = q->GetCookie("b");
      r->Write(agent + "|" + (c ? c->GetValue() : "-"));
      Ref<Cookie> out;
      CreateCookie("sid", "v1", out);
      out->SetHttpOnly(true);
      r->AddCookie(out);
      CreateCookie("sid", "v2", out);
      r->AddCookie(out);  // replaces v1
      r->Complete();
   }));
   auto client = Connect();
   client->Send("GET / HTTP/1.1\r\nUser-Agent: t1\r\nCookie: a=1; b=2\r\nCookie: b=3\r\n\r\n");
   std::string answer = client->ReadAnswers(1);
   EXPECT_NE(answer.find("\r\n\r\nt1|2"), std::string::npos) << answer;
   // Only the second sid cookie is sent, with Path=/ added, and the v1 value appears nowhere in
   // the answer.
   EXPECT_NE(answer.find("Set-Cookie: sid=v2; Path=/\r\n"), std::string::npos) << answer;
   EXPECT_EQ(answer.find("v1"), std::string::npos) << answer;
}

// What a handler sees of a request, in one line.
std::string Describe(Request* q) {
   // Headers are listed in the order received and cookies only for the names a, b and c, each with
   // its path. For example: "GET /two | Cookie=b=3; c=4 Cookie=b=5 | b=3@/ c=4@/ | ".
   std::string text = q->GetMethod() + " " + q->GetTarget() + " |";
   for (const auto& h : q->GetHeaders()) text += " " + h.first + "=" + h.second;
   text += " |";
   for (const char* name : {"a", "b", "c"}) {
      if (Cookie* c = q->GetCookie(name)) text += " " + c->GetName() + "=" + c->GetValue() + "@" + c->GetPath();
   }
   return text + " | " + q->GetBody();
}

const std::string kLongValue(40, 'v');  // past any small-string buffer

// Requests one after another on one connection: each sees only its own
// head, cookies and body, also after a handler changed an earlier request's cookie.
TEST_P(HttpServerTest, EachRequestOnAConnectionSeesOnlyItsOwnHeadCookiesAndBody) {
   _svc->SetDefaultHandler(Handler([](Request* q, Response* r) {
      r->Write(Describe(q));
      // Changing b's value and path after describing the request checks that the next request on
      // the connection does not see "changed" or "/p".
      if (Cookie* b = q->GetCookie("b")) {
         b->SetValue("changed");
         b->SetPath("/p");
      }
      r->Complete();
   }));
   struct Case {
      std::string request;
      std::string seen;
   } cases[] = {
      {"POST /one HTTP/1.1\r\nX-Long: " + kLongValue + "\r\nCookie: a=1; b=" + kLongValue +
          "\r\nContent-Length: 10\r\n\r\nfirst body",
       "POST /one | X-Long=" + kLongValue + " Cookie=a=1; b=" + kLongValue +
          " Content-Length=10 | a=1@/ b=" + kLongValue + "@/ | first body"},
      {"GET /two HTTP/1.1\r\nCookie: b=3; c=4\r\nCookie: b=5\r\n\r\n",
       "GET /two | Cookie=b=3; c=4 Cookie=b=5 | b=3@/ c=4@/ | "},
      {"POST /three HTTP/1.1\r\nContent-Length: 1\r\n\r\nx", "POST /three | Content-Length=1 | | x"},
      {"GET /four HTTP/1.1\r\nX-A: 1\r\nX-B: 2\r\nX-C: 3\r\nCookie: a=7\r\n\r\n",
       "GET /four | X-A=1 X-B=2 X-C=3 Cookie=a=7 | a=7@/ | "},
   };
   // All four requests share one connection, so any state left over from an earlier request would
   // show in a later description.
   auto client = Connect();
   for (const auto& c : cases) {
      client->Send(c.request);
      std::string answer = client->ReadAnswers(1);
      EXPECT_NE(answer.find("\r\n\r\n" + c.seen), std::string::npos) << answer;
      // The length check shows the body is exactly the description, with nothing left from an
      // earlier request.
      EXPECT_EQ(answer.size(), answer.find("\r\n\r\n") + 4 + c.seen.size()) << answer;
   }
}

// A handler that keeps a request after answering it keeps what it received:
// the next request on the connection gets its own.
TEST_P(HttpServerTest, ARequestKeptByItsHandlerIsNotOverwrittenByTheNextOne) {
   std::mutex m;
   std::vector<Ref<Request>> kept;
   std::vector<std::string> seen;
   _svc->SetDefaultHandler(Handler([&](Request* q, Response* r) {
      {
         std::lock_guard<std::mutex> g(m);
         // Keeps only the first request, which holds long values that cannot fit a small-string
         // buffer.
         if (kept.empty()) kept.push_back(Ref<Request>(q));
         seen.push_back(Describe(q));
      }
      r->Answer(ResponseCode::OK);
   }));
   auto client = Connect();
   client->Send("POST /kept HTTP/1.1\r\nX-Long: " + kLongValue + "\r\nCookie: a=" + kLongValue +
                "\r\nContent-Length: 4\r\n\r\nbody");
   client->ReadAnswers(1);
   for (int i = 0; i < 3; ++i) {
      client->Send("GET /next HTTP/1.1\r\nX-Other: " + std::to_string(i) + "\r\nCookie: a=" + std::to_string(i) +
                   "\r\n\r\n");
      client->ReadAnswers(1);
   }
   std::lock_guard<std::mutex> g(m);
   ASSERT_EQ(seen.size(), 4u);
   ASSERT_EQ(kept.size(), 1u);
   // After three more requests on the same connection, the kept request still describes exactly as
   // it did when first handled.
   EXPECT_EQ(Describe(kept[0].get()), seen[0]);
   EXPECT_EQ(seen[3], "GET /next | X-Other=2 Cookie=a=2 | a=2@/ | ");
}

// Header names compare as HTTP's case-insensitive ASCII tokens: letters
// fold, nothing else does.
TEST(HeaderNameEquals, FoldsAsciiLettersOnly) {
   struct Case {
      const char* a;
      const char* b;
      bool equal;
   };
   // '[' and '{', '@' and '`', and the two bytes above ASCII each differ by 0x20 like a letter's
   // two cases, yet must not compare equal. Two empty names are equal.
   for (const Case& c : {Case{"Cookie", "cookie", true}, Case{"CONTENT-TYPE", "Content-Type", true},
                         Case{"Cookie", "Cookies", false}, Case{"Cookie", "Cookie ", false}, Case{"x[", "x{", false},
                         Case{"x@", "x`", false}, Case{"x\xC9", "x\xE9", false}, Case{"", "", true}}) {
      EXPECT_EQ(HeaderNameEquals(c.a, c.b), c.equal) << c.a << " / " << c.b;
   }
}

TEST(HttpUnixServer, ServesOnAUnixSocketAndRemovesItsFile) {
   std::string dir = KelvoHttpTest::MakeTempDir();
   std::string path = dir + "/http.sock";
   {
      Ref<System::ServerSocket> socket = System::CreateUnixServerSocket(path, System::kOwnerOnly);
      Ref<HttpSvc> svc = CreateHttpSvc(socket, nullptr, GetDefaultResponseHeadersDefinitions());
      svc->SetDefaultHandler(Handler([](Request* q, Response* r) {
         Ref<System::UnixBindingInfo> local, remote;
         // GetInfo fills Unix binding details and returns true on this socket, so the handler
         // echoes the socket's path.
         bool unix = q->GetBinding()->GetInfo(local, remote);
         r->Write(unix ? local->GetPath() : "none");
         r->Complete();
      }));
      svc->Start();
      // A second server on the same live path is refused.
      EXPECT_THROW(System::CreateUnixServerSocket(path, 0), SystemException);
      RawClient client(path);
      client.Send("GET / HTTP/1.1\r\n\r\n");
      EXPECT_NE(client.ReadAnswers(1).find("\r\n\r\n" + path), std::string::npos);
      svc->Stop();
      socket->Close();
      // After Stop and Close the socket file is gone from the directory.
      EXPECT_NE(::access(path.c_str(), F_OK), 0);
   }
   // A stale socket file (nothing accepting) is replaced; any other file is not.
   {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
      // Binding and then closing leaves a socket file with nothing accepting on it.
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ::close(fd);
      ASSERT_EQ(::access(path.c_str(), F_OK), 0);
      // The stale file is replaced without an error, and the new socket gets a valid handle.
      Ref<System::ServerSocket> again = System::CreateUnixServerSocket(path, 0);
      EXPECT_GE(again->GetNativeHandle(), 0);
   }
   KelvoHttpTest::WriteFile(dir + "/plain", "x");
   // A regular file at the path is refused and keeps its content.
   EXPECT_THROW(System::CreateUnixServerSocket(dir + "/plain", 0), SystemException);
   EXPECT_EQ(KelvoHttpTest::ReadFile(dir + "/plain"), "x");
   KelvoHttpTest::RemoveDir(dir);
}

}  // namespace

namespace {

TEST_P(HttpServerTest, ExpectContinueGetsItsInterimAnswerBeforeTheBody) {
   _svc->SetDefaultHandler(Handler([](Request* q, Response* r) {
      r->Write("got " + q->GetBody());
      r->Complete();
   }));
   auto client = Connect();
   client->Send("POST /e HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
   char buf[64] = {};
   std::string interim;
   // Reads until the blank line so the interim answer is checked whole, before any body is sent.
   while (interim.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = client->ReadSome(buf, sizeof buf - 1);
      ASSERT_GT(n, 0);
      interim.append(buf, static_cast<size_t>(n));
   }
   // The exact match shows the interim answer has no headers and that the final answer has not
   // started yet.
   EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
   client->Send("hello");
   EXPECT_NE(client->ReadAnswers(1).find("\r\n\r\ngot hello"), std::string::npos);
}

TEST_P(HttpServerTest, CurlPostsALargeBodyAndKeepsTheConnection) {
   _svc->SetDefaultHandler(Handler([](Request* q, Response* r) {
      r->SetContentType("text/plain", "");
      r->Write(std::to_string(q->GetBody().size()) + "\n");
      r->Complete();
   }));
   std::string dir = KelvoHttpTest::MakeTempDir();
   KelvoHttpTest::WriteFile(dir + "/body", std::string(2 * 1024 * 1024, 'z'));
   std::string url = CurlUrl("/upload");
   // --next starts a second request to the same URL without --data-binary, so curl sends it with
   // an empty body.
   std::string cmd = "curl -s -S --max-time 20 --data-binary @" + dir + "/body " + url + " --next " + url + " > " +
                     dir + "/out 2>&1";
   // A non-zero exit from curl fails the test and prints curl's output, which went to the out
   // file.
   ASSERT_EQ(std::system(cmd.c_str()), 0) << KelvoHttpTest::ReadFile(dir + "/out");
   // 2 * 1024 * 1024 is 2097152 bytes for the upload, then 0 for the second request, each on its
   // own line.
   EXPECT_EQ(KelvoHttpTest::ReadFile(dir + "/out"), "2097152\n0\n");
   KelvoHttpTest::RemoveDir(dir);
}

}  // namespace
