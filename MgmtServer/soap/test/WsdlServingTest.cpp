// WSDL files served by the SDK request handler over a real HTTP service:
// which targets name which file, what stays outside the WSDL root, and the
// bytes and head of what is sent.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "HandlerTestSupport.h"

namespace {

using HandlerTest::Answer;
using HandlerTest::Exchange;
using Kelvo::Ref;

class WsdlServing : public ::testing::Test {
protected:
   void SetUp() override {
      dir = KelvoHttpTest::MakeTempDir();
      root = dir + "/wsdl";
      ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
      ASSERT_EQ(::mkdir((root + "/dir.wsdl").c_str(), 0700), 0);
      ASSERT_EQ(::mkdir((dir + "/wsdl-other").c_str(), 0700), 0);
      KelvoHttpTest::WriteFile(root + "/service.wsdl", kService);
      KelvoHttpTest::WriteFile(root + "/.wsdl", kDot);
      KelvoHttpTest::WriteFile(dir + "/outside.wsdl", "outside");
      KelvoHttpTest::WriteFile(dir + "/wsdl-other/secret.wsdl", "sibling");
      // Links: out of the root, into a sibling whose name extends the
      // root's, and one that stays inside.
      ASSERT_EQ(::symlink((dir + "/outside.wsdl").c_str(), (root + "/link.wsdl").c_str()), 0);
      ASSERT_EQ(::symlink("../wsdl-other/secret.wsdl", (root + "/sibling.wsdl").c_str()), 0);
      ASSERT_EQ(::symlink("service.wsdl", (root + "/inside.wsdl").c_str()), 0);
      ASSERT_EQ(::symlink(root.c_str(), (dir + "/root-link").c_str()), 0);
      // Larger than one read, with bytes that show misplaced blocks.
      for (int i = 0; big.size() < 3 * 2048 + 17; ++i) big += "<part n=\"" + std::to_string(i) + "\"/>\n";
      KelvoHttpTest::WriteFile(root + "/big.wsdl", big);

      inner = new HandlerTest::RecordingInner();
      server.Add("/zelta/sdk", root, inner);
      server.Add("/zelta/linked", dir + "/root-link", inner);
      server.Add("/zelta/none", "", inner);
      server.Start();
   }
   void TearDown() override { KelvoHttpTest::RemoveDir(dir); }

   Answer Get(const std::string& target, const std::string& method = "GET") {
      return Exchange(server.Port(), method, target, {{"X-Req", target}});
   }

   static constexpr const char* kService = "<definitions name=\"service\"/>\n";
   static constexpr const char* kDot = "<definitions name=\"dot\"/>\n";
   std::string dir, root, big;
   Ref<HandlerTest::RecordingInner> inner;
   HandlerTest::Server server;
};

TEST_F(WsdlServing, TargetsNameFilesInsideTheRootOnly) {
   struct Case {
      std::string target;
      int status;
      std::string body;  // for 200
      bool toInner;
   };
   const Case cases[] = {
      {"/zelta/sdk/service.wsdl", 200, kService, false},
      {"/zelta/sdk/service?wsdl", 200, kService, false},
      {"/zelta/sdk?wsdl", 200, kDot, false},
      {"/zelta/sdk/inside.wsdl", 200, kService, false},
      {"/zelta/linked/service.wsdl", 200, kService, false},
      {"/zelta/sdk/../wsdl/service.wsdl", 404, "", false},
      {"/zelta/sdk/link.wsdl", 404, "", false},
      {"/zelta/sdk/sibling.wsdl", 404, "", false},
      {"/zelta/sdk/dir.wsdl", 404, "", false},
      {"/zelta/sdk/missing.wsdl", 404, "", false},
      {"/zelta/sdk/service.WSDL", 200, "inner", true},
      {"/zelta/sdk/service", 200, "inner", true},
      {"/zelta/none/service.wsdl", 501, "", false},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.target);
      Answer a = Get(c.target);
      EXPECT_EQ(a.status, c.status);
      HandlerTest::Seen seen;
      EXPECT_EQ(inner->Get(c.target, seen), c.toInner);
      if (c.status == 200) {
         EXPECT_EQ(a.body, c.body);
         if (!c.toInner) {
            EXPECT_EQ(a.Header("content-type"), "text/xml; charset=utf-8");
         }
      } else {
         EXPECT_EQ(a.body, "");
      }
   }
}

TEST_F(WsdlServing, LargeFileIsSentWholeAndHeadAnnouncesIt) {
   Answer a = Get("/zelta/sdk/big.wsdl");
   ASSERT_EQ(a.status, 200);
   EXPECT_EQ(a.body, big);
   EXPECT_EQ(a.Header("content-type"), "text/xml; charset=utf-8");
   EXPECT_EQ(a.Header("content-length"), std::to_string(big.size()));

   Answer head = Get("/zelta/sdk/big.wsdl", "HEAD");
   EXPECT_EQ(head.status, 200);
   EXPECT_EQ(head.Header("content-type"), "text/xml; charset=utf-8");
   EXPECT_EQ(head.Header("content-length"), std::to_string(big.size()));
   EXPECT_EQ(head.body, "");

   EXPECT_EQ(Get("/zelta/sdk/link.wsdl", "HEAD").status, 404);
   EXPECT_EQ(inner->Count(), 0u);
}

// A process out of descriptors cannot open the file: that is no missing
// file but a passing shortage (503). The connection is open before.
TEST_F(WsdlServing, AFileThatCannotBeOpenedForWantOfDescriptorsIsUnavailableNotMissing) {
#ifdef __SANITIZE_ADDRESS__
   // UBSan's type checks probe memory through a pipe: with no descriptor left
   // they take every object for an invalid one.
   GTEST_SKIP() << "needs descriptors for the sanitizer's own checks";
#endif
   KelvoHttpTest::RawClient client(server.Port());
   const std::string get = "GET /zelta/sdk/service.wsdl HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
   client.Send(get);
   const std::string first = client.ReadAnswers(1);
   ASSERT_EQ(first.substr(0, first.find("\r\n")), "HTTP/1.1 200 OK");

   rlimit normal{};
   ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &normal), 0);
   rlimit none = normal;
   none.rlim_cur = 0;  // every open fails with EMFILE; open descriptors stay usable
   ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
   client.Send(get);
   const std::string refused = client.ReadAnswers(1);
   ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &normal), 0);
   EXPECT_EQ(refused.substr(0, refused.find("\r\n")), "HTTP/1.1 503 Service Unavailable");

   client.Send(get);
   const std::string again = client.ReadAnswers(1);
   EXPECT_EQ(again.substr(0, again.find("\r\n")), "HTTP/1.1 200 OK");
   EXPECT_NE(again.find(kService), std::string::npos);
   EXPECT_EQ(inner->Count(), 0u);
}

}  // namespace
