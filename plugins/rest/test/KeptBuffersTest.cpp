// The answer buffers a thread keeps between requests.
#include <gtest/gtest.h>

#include <thread>

#include "transport/KeptBuffers.h"

namespace {

using Tovan::Transport::Http::KeptBuffer;
using Tovan::Transport::Http::LentAnswerBuffers;
using Text = KeptBuffer<std::string>;
using Bytes = KeptBuffer<boost::asio::streambuf>;

// Each test runs on a thread of its own: it starts with nothing kept.
template <class Body>
void OnFreshThread(Body body) {
   // Joining before returning means the body's thread-local buffers are released before the next
   // check.
   std::thread(body).join();
}

TEST(KeptBuffersTest, ABufferGivenBackIsTakenAgainEmpty) {
   OnFreshThread([] {
      auto text = Text::Take();
      text->assign(100, 'x');
      const std::string* kept = text.get();
      // Give keeps the buffer on this thread; the next Take returns that same object, emptied.
      Text::Give(std::move(text));
      auto again = Text::Take();
      EXPECT_EQ(again.get(), kept);
      EXPECT_TRUE(again->empty());
      // Only one buffer is kept, and it is already taken, so this Take must make a new one.
      EXPECT_NE(Text::Take().get(), kept) << "taken twice";

      auto bytes = Bytes::Take();
      bytes->sputn("abc", 3);
      const boost::asio::streambuf* keptBytes = bytes.get();
      Bytes::Give(std::move(bytes));
      auto bytesAgain = Bytes::Take();
      EXPECT_EQ(bytesAgain.get(), keptBytes);
      // A kept streambuf comes back with no readable bytes.
      EXPECT_EQ(bytesAgain->size(), 0u);
   });
}

TEST(KeptBuffersTest, OneBufferIsKeptAndAGrownOneIsFreed) {
   OnFreshThread([] {
      auto large = Text::Take();
      // Capacity above kKeepBytes makes Give free the buffer rather than keep it.
      large->reserve(Text::kKeepBytes + 1);
      Text::Give(std::move(large));
      EXPECT_LE(Text::Take()->capacity(), Text::kKeepBytes) << "the grown one came back";
      auto first = Text::Take();
      auto second = Text::Take();
      const std::string* kept = first.get();
      Text::Give(std::move(first));
      // A second Give while one is already kept frees this one, so the next Take returns first.
      Text::Give(std::move(second));  // one is kept already
      EXPECT_EQ(Text::Take().get(), kept);
   });
}

// Buffers lent to an answer go back to the thread that lets them go.
TEST(KeptBuffersTest, LentBuffersGoBackWhereTheyAreLetGo) {
   OnFreshThread([] {
      auto head = Text::Take();
      head->assign("HTTP/1.1 200 OK\r\n");
      const std::string* lentHead = head.get();
      // The lent set owns both buffers until it is destroyed.
      LentAnswerBuffers lent(std::move(head), Bytes::Take());
      const boost::asio::streambuf* lentBody = lent.body.get();
      std::unique_ptr<std::string> headThere;
      std::unique_ptr<boost::asio::streambuf> bodyThere;
      OnFreshThread([&] {
         { LentAnswerBuffers moved(std::move(lent)); }
         headThere = Text::Take();
         bodyThere = Bytes::Take();
      });
      EXPECT_EQ(headThere.get(), lentHead);
      EXPECT_TRUE(headThere->empty());
      EXPECT_EQ(bodyThere.get(), lentBody);
   });
}

}  // namespace
