/*
 * Checks PhrParse's return code on request heads: the head's length in bytes when the head is
 * complete, -2 when more bytes are needed and -1 when the bytes can never form a valid head. It
 * also checks that parsed fields point into the caller's buffer and that header values are
 * trimmed. It checks the 64-header limit and byte-by-byte feeding, where the last argument is the
 * length already offered. It ends with TolowerAndSortHeaders.
 */
#include <gtest/gtest.h>

#include <string>

#include "Tovan/MiteHttp/PhrParse.h"

namespace {

using namespace Tovan::Transport::MiteHttp;

// One input head and the code PhrParse must return for it when given the whole string.
struct Case {
   std::string head;
   int expected;  // head length, -1 or -2
};

TEST(PhrParseTest, CompleteIncompleteAndInvalidHeads) {
   // Lengths are traced by hand. A leading blank line is accepted and counted: 2 + 16 + 6 + 2 =
   // 26. The POST head returns 52 of 55 bytes because the body "abc" after the blank line is not
   // counted. The -1 cases are a header without a colon, a line starting with a space, version
   // 2.0, a '(' in the method, an empty path, a control byte, a bare CR in a value and an empty
   // method.
   const Case cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", 18},
      {"GET / HTTP/1.1\n\n", 16},
      {"\r\nGET / HTTP/1.0\r\nA: b\r\n\r\n", 26},
      {"POST /x?y=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc", 52},
      {"GET / HTTP/1.1\r\n", -2},
      {"GET / HTTP/1.1\r\nHost: h\r\n\r", -2},
      {"", -2},
      {"GET / HTTP/1.1\r\nHost\r\n\r\n", -1},
      {"GET / HTTP/1.1\r\n folded: x\r\n\r\n", -1},
      {"GET / HTTP/2.0\r\n\r\n", -1},
      {"G(T / HTTP/1.1\r\n\r\n", -1},
      {"GET  HTTP/1.1\r\n\r\n", -1},
      {"GET / HTTP/1.1\r\nA: b\x01c\r\n\r\n", -1},
      {"GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", -1},
      {" / HTTP/1.1\r\n\r\n", -1},
   };
   for (const auto& c : cases) {
      PhrRequest req;
      // A previous length of 0 makes each case a first, whole-buffer parse.
      EXPECT_EQ(PhrParse(c.head.data(), c.head.size(), req, 0), c.expected) << c.head;
   }
}

TEST(PhrParseTest, ViewsPointIntoTheBufferAndValuesAreTrimmed) {
   std::string head = "PoSt /p HTTP/1.1\r\nHost:  h \r\nX-Empty:\r\nA: tab\tinside\r\n\r\n";
   PhrRequest req;
   ASSERT_EQ(PhrParse(head.data(), head.size(), req, 0), static_cast<int>(head.size()));
   EXPECT_EQ(req.method, "PoSt");
   EXPECT_EQ(req.path, "/p");
   EXPECT_EQ(req.minorVersion, 1);
   ASSERT_EQ(req.headers.count, 3u);
   EXPECT_EQ(req.headers.slots[0].value, "h");
   EXPECT_EQ(req.headers.slots[1].value, "");
   EXPECT_EQ(req.headers.slots[2].value, "tab\tinside");
   // "PoSt /p HTTP/1.1\r\n" is 4 + 1 + 2 + 1 + 8 + 2 = 18 bytes, so the first header name starts
   // at offset 18 of the buffer itself, not in a copy.
   EXPECT_EQ(req.headers.slots[0].name.data(), head.data() + 18);
}

TEST(PhrParseTest, HeaderCapacityIsSixtyFourOnEveryCall) {
   auto make = [](int n) {
      std::string h = "GET / HTTP/1.1\r\n";
      for (int i = 0; i < n; ++i) h += "H" + std::to_string(i) + ": v\r\n";
      return h + "\r\n";
   };
   PhrRequest req;
   std::string partial = make(64);
   // An incomplete call first leaves a count behind; the next call still has 64 slots.
   EXPECT_EQ(PhrParse(partial.data(), partial.size() - 2, req, 0), -2);
   // The previous length is the cut length from the call above.
   EXPECT_EQ(PhrParse(partial.data(), partial.size(), req, partial.size() - 2), static_cast<int>(partial.size()));
   EXPECT_EQ(req.headers.count, 64u);
   std::string over = make(65);
   // One header past the capacity makes the head invalid, not incomplete.
   EXPECT_EQ(PhrParse(over.data(), over.size(), req, 0), -1);
}

TEST(PhrParseTest, ByteByByteFeedingFindsTheEnd) {
   std::string head = "POST / HTTP/1.1\r\nA: 1\r\nB: 2\r\n\r\nBODY";
   PhrRequest req;
   size_t prev = 0;
   int r = -2;
   size_t len = 0;
   // The loop stops at the first length where r is no longer -2; prev always equals the length
   // given on the last call.
   for (len = 1; len <= head.size() && r == -2; ++len) {
      r = PhrParse(head.data(), len, req, prev);
      prev = len;
   }
   EXPECT_EQ(r, static_cast<int>(head.size()) - 4);
   // After the last call the loop still increments len, so len - 1 is the length that completed
   // the head. It equals the head without "BODY", so the end is found as soon as the blank line's
   // last byte arrives.
   EXPECT_EQ(len - 1, head.size() - 4);
}

TEST(PhrParseTest, LowerCaseAndStableSort) {
   std::string head = "GET / HTTP/1.1\r\nX-B: 1\r\nAccept: a\r\nx-b: 2\r\nCONTENT-type: t\r\n\r\n";
   PhrRequest req;
   ASSERT_GT(PhrParse(head.data(), head.size(), req, 0), 0);
   TolowerAndSortHeaders(req.headers);
   ASSERT_EQ(req.headers.count, 4u);
   EXPECT_EQ(req.headers.slots[0].name, "accept");
   EXPECT_EQ(req.headers.slots[1].name, "content-type");
   EXPECT_EQ(req.headers.slots[2].name, "x-b");
   // Both "X-B" and "x-b" become "x-b"; value "1" stays ahead of "2" because the sort keeps the
   // input order of equal names.
   EXPECT_EQ(req.headers.slots[2].value, "1");
   EXPECT_EQ(req.headers.slots[3].value, "2");
}

}  // namespace
