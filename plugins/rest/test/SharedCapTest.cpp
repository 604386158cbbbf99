// The REST socket and the framework's HTTP services share one cap on
// accepted connections in a process: at the cap, a client of either waits
// until the connection idle longest, of either, gives way.
#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "Kelvo/System/ConnectionPlaces.h"
#include "Kelvo/System/DescriptorBudget.h"
#include "PoolTestSupport.h"
#include "test/RawClient.h"
#include "test/ServerFixture.h"

namespace ZeltaTest {
namespace {

class SharedCapTest : public ServerFixture {
protected:
   void SetUp() override {
      // Connection places are counted for the whole process, so places still held by an earlier
      // test would count against the cap of two set below; wait until none are held.
      ASSERT_TRUE(KelvoTest::WaitUntil([] { return Places().InUse() == 0; })) << Places().InUse() << " places held";
      Kelvo::System::DescriptorBudget budget = _saved;
      // Two places: one HTTP client and one REST client fill the cap.
      budget.clientConnections = 2;
      Kelvo::System::SetDescriptorBudget(budget);
      ServerFixture::SetUp();
      _http = KelvoHttpTest::CreateLoopbackHttpSvc(_port);
      _http->SetDefaultHandler(KelvoHttpTest::Handler([](Kelvo::Http::Request*, Kelvo::Http::Response* r) {
         r->Write("ok");
         r->Complete();
      }));
      _http->Start();
   }
   void TearDown() override {
      if (_http) _http->Stop();
      ServerFixture::TearDown();
      Kelvo::System::SetDescriptorBudget(_saved);
   }

   static Kelvo::System::ConnectionPlaces& Places() { return Kelvo::System::GetConnectionPlaces(); }
   static bool HttpAnswered(KelvoHttpTest::RawClient& client) {
      client.Send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
      // rfind at position 0 only checks that the answer begins with this status line.
      return client.ReadAnswers(1).rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
   }
   bool RestAnswered(RawClient& client) {
      return client.Send(Post(Call("echo", "\"hi\""))) && client.ReadResponse().rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
   }

   // Read when the test object is built, before SetUp lowers the cap, so TearDown can put the
   // earlier budget back.
   const Kelvo::System::DescriptorBudget _saved = Kelvo::System::GetDescriptorBudget();
   Kelvo::Ref<Kelvo::Http::HttpSvc> _http;
   int _port = 0;
};

TEST_F(SharedCapTest, AClientOfEitherListenerTakesThePlaceOfTheOldestIdleOfEither) {
   KelvoHttpTest::RawClient http(_port);
   ASSERT_TRUE(HttpAnswered(http));
   RawClient rest(_path);
   ASSERT_TRUE(RestAnswered(rest));

   // Both places are held, so this client gets in only by pushing out the HTTP client, which
   // answered first and has idled longest.
   RawClient newRest(_path);
   EXPECT_TRUE(RestAnswered(newRest));
   EXPECT_TRUE(http.ReadsEof());  // idle longest
   // The first REST client is now the oldest idle connection, so this client takes its place.
   KelvoHttpTest::RawClient newHttp(_port);
   EXPECT_TRUE(HttpAnswered(newHttp));
   EXPECT_TRUE(rest.WaitClosed());
   // The two places are held by newRest and newHttp.
   EXPECT_EQ(Places().InUse(), 2);
   // newRest kept its place and still answers on the same connection.
   EXPECT_TRUE(RestAnswered(newRest));
}

}  // namespace
}  // namespace ZeltaTest
