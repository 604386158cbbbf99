/*
 * Checks that a reference returned by Read keeps the items it had when taken while later Appends
 * go into a newer list. It also checks that readers racing a writer only ever see whole prefixes
 * that never shrink.
 */
#include "Kelvo/AppendOnlyList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(AppendOnlyListTest, ReadsGrowInOrderAndEarlierReadsStayIntact) {
   Kelvo::AppendOnlyList<std::string> list;
   const std::vector<std::string>& empty = list.Read();
   EXPECT_TRUE(empty.empty());
   list.Append("a");
   const std::vector<std::string>& one = list.Read();
   list.Append("b");
   // The reference taken before any Append still reads empty, so an Append leaves vectors already
   // handed out unchanged.
   EXPECT_TRUE(empty.empty());
   EXPECT_EQ(one, std::vector<std::string>({"a"}));
   EXPECT_EQ(list.Read(), std::vector<std::string>({"a", "b"}));
}

// Readers racing the appends see a prefix of the final list every time.
TEST(AppendOnlyListTest, ConcurrentReadersSeeWholePrefixes) {
   constexpr int kItems = 200;
   Kelvo::AppendOnlyList<int> list;
   std::atomic<bool> done{false};
   std::atomic<int> badReads{0};
   std::vector<std::thread> readers;
   for (int r = 0; r < 3; ++r) {
      readers.emplace_back([&] {
         size_t longest = 0;
         while (!done.load()) {
            const std::vector<int>& seen = list.Read();
            // A read counts as bad when it is shorter than the previous one, or when any slot
            // differs from its index; after seeing 5 items, a read of 4 fails.
            bool prefix = seen.size() >= longest;
            for (size_t i = 0; i < seen.size(); ++i) prefix = prefix && seen[i] == static_cast<int>(i);
            if (!prefix) ++badReads;
            longest = seen.size();
         }
      });
   }
   // Items are appended as 0..199, so each index equals its value, which the readers' prefix check
   // relies on.
   for (int i = 0; i < kItems; ++i) list.Append(i);
   done = true;
   for (auto& t : readers) t.join();
   EXPECT_EQ(badReads.load(), 0);
   EXPECT_EQ(list.Read().size(), static_cast<size_t>(kItems));
}

}  // namespace
