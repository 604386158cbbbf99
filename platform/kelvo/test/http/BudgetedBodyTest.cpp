// A body parsed into a budgeted string holds at least the string's real
// capacity after every piece, however the body is declared and arrives,
// grows geometrically also when its budget is tight, and frees what its
// budget cannot cover.
#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/fields.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../../src/http/BudgetedBody.h"

using namespace Kelvo::Http;

namespace {

constexpr uint64_t kLimit = 64 * 1024 * 1024;
// What a string keeps inside itself, holding no memory of its own.
const size_t kInline = std::string().capacity();

struct Case {
   const char* name;
   bool chunked;  // else the head declares total
   size_t total;
   std::vector<size_t> pieces;  // sizes in arrival order; the last repeats until the body is in
   size_t budget;
   size_t smallPart;
};

// The body of the case's total size, fed piece by piece; the largest hold
// seen short of the string's heap capacity (0 when always covered).
struct Feed {
   std::string text;
   bool refused = false;
   int64_t worstShortfall = 0;
   int growths = 0;  // times the string moved to more memory
   int64_t heldAtEnd = 0;
   size_t capacityAtEnd = 0;
};

Feed FeedBody(const Case& c) {
   const size_t total = c.total;
   auto budget = std::make_shared<BodyBudget>(int64_t(c.budget), int64_t(c.smallPart));
   Feed feed;
   {
      BodyHold hold(budget);
      boost::beast::http::request_header<> head;
      BudgetedBody::value_type body;
      body.hold = &hold;
      body.limit = kLimit;
      BudgetedBody::reader reader(head, body);
      boost::system::error_code ec;
      reader.init(c.chunked ? boost::optional<uint64_t>() : boost::optional<uint64_t>(total), ec);
      const std::string data(total, 'b');
      size_t at = 0;
      size_t capacity = body.text.capacity();
      for (size_t i = 0; at < total; ++i) {
         const size_t size = std::min(c.pieces[std::min(i, c.pieces.size() - 1)], total - at);
         const size_t taken = reader.put(boost::asio::const_buffer(data.data() + at, size), ec);
         if (ec) {
            EXPECT_EQ(taken, 0u);
            break;
         }
         EXPECT_EQ(taken, size);
         at += size;
         if (body.text.capacity() != capacity) ++feed.growths;
         capacity = body.text.capacity();
         if (body.text.capacity() > kInline)
            feed.worstShortfall = std::max<int64_t>(
               feed.worstShortfall, static_cast<int64_t>(body.text.capacity()) - budget->GetInUse());
      }
      feed.refused = body.refused;
      feed.heldAtEnd = budget->GetInUse();
      feed.capacityAtEnd = body.text.capacity();
      feed.text = std::move(body.text);
   }
   EXPECT_EQ(budget->GetInUse(), 0) << "the hold's end gives everything back";
   return feed;
}

TEST(BudgetedBody, TheHoldCoversTheStringsCapacityAfterEveryPiece) {
   const size_t kMiB = 1024 * 1024;
   const Case cases[] = {
      {"declared 100000, 1000 a piece", false, 100000, {1000}, 128 * kMiB, 16 * kMiB},
      {"declared 100000, at once", false, 100000, {100000}, 128 * kMiB, 16 * kMiB},
      {"declared 10 MiB, 64 KiB a piece", false, 10 * kMiB, {64 * 1024}, 128 * kMiB, 16 * kMiB},
      {"declared 10 MiB, 1 byte then 3 MiB", false, 10 * kMiB, {1, 3 * kMiB}, 128 * kMiB, 16 * kMiB},
      {"declared 3 MiB + 7, odd pieces", false, 3 * kMiB + 7, {17, 4093, 65537}, 128 * kMiB, 16 * kMiB},
      {"declared 20, 3 a piece", false, 20, {3}, 1000, 0},
      {"chunked 100000, 1000 a piece", true, 100000, {1000}, 128 * kMiB, 16 * kMiB},
      {"chunked 5 MiB, 1 MiB + 1 a piece", true, 5 * kMiB, {kMiB + 1}, 128 * kMiB, 16 * kMiB},
      // no room for the doubling: the string grows by what comes
      {"declared 300000, tight budget", false, 300000, {40000}, 310000, 0},
      {"chunked 300000, tight budget", true, 300000, {40000}, 310000, 0},
      {"chunked 700 KiB, 1 KiB a piece, tight budget", true, 700 * 1024, {1024}, 720 * 1024, 0},
   };
   for (const Case& c : cases) {
      Feed feed = FeedBody(c);
      EXPECT_FALSE(feed.refused) << c.name;
      EXPECT_EQ(feed.text.size(), c.total) << c.name;
      EXPECT_EQ(feed.worstShortfall, 0) << c.name << ": the hold fell short of the capacity";
      EXPECT_GE(feed.heldAtEnd, static_cast<int64_t>(feed.capacityAtEnd)) << c.name;
      EXPECT_LE(feed.growths, 40) << c.name << ": the body was copied for each piece";
      if (!c.chunked && c.total >= 2 * kInline) {  // past the smallest allocation
         EXPECT_EQ(feed.capacityAtEnd, c.total) << c.name << ": a declared body ends exact";
      }
   }
}

TEST(BudgetedBody, APieceTheBudgetCannotCoverRefusesTheBody) {
   const size_t kMiB = 1024 * 1024;
   const Case cases[] = {
      {"declared, over the budget", false, 5000, {1000}, 3000, 0},
      {"chunked, over the budget", true, 5000, {1000}, 3000, 0},
      {"large declared, only the small part left", false, 2 * kMiB, {64 * 1024}, 3 * kMiB, 2 * kMiB},
   };
   for (const Case& c : cases) {
      Feed feed = FeedBody(c);
      EXPECT_TRUE(feed.refused) << c.name;
      EXPECT_LT(feed.text.size(), c.total) << c.name;
      EXPECT_LE(feed.heldAtEnd, static_cast<int64_t>(c.budget - (c.total > size_t(BodyBudget::kSmallBodyBytes) ? c.smallPart : 0)))
         << c.name;
      EXPECT_EQ(feed.worstShortfall, 0) << c.name;
   }
}

}  // namespace
