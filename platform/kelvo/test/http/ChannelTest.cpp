/*
 * Checks named channels: readers subscribed to a name get each published object in publish order,
 * and readers of other names get none. A reader stops getting messages once closed, even when it
 * closes itself from its own callback, and its callback is then released. After the publisher's
 * End, later publishes reach no one.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kelvo/Exception.h"
#include "Kelvo/Service/Channel.h"

using namespace Kelvo;
using namespace Kelvo::Service;

namespace {

// The message payload; callbacks dynamic_cast the received Object back to Text to read it.
class Text : public ObjectImpl {
public:
   explicit Text(std::string t) : text(std::move(t)) {}
   std::string text;
};

// Gathers strings from callback threads under the mutex.
struct Received {
   std::mutex m;
   std::vector<std::string> items;
   void Add(const std::string& s) {
      std::lock_guard<std::mutex> g(m);
      items.push_back(s);
   }
   // Waits up to limitMs for n items; answers what arrived.
   std::vector<std::string> Wait(size_t n, int limitMs = 2000) {
      // Polls every 5 ms, so limitMs 2000 makes 400 checks; it returns a copy even when fewer than
      // n arrived, which lets tests assert that nothing more came.
      for (int i = 0; i < limitMs / 5; ++i) {
         {
            std::lock_guard<std::mutex> g(m);
            if (items.size() >= n) return items;
         }
         std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::lock_guard<std::mutex> g(m);
      return items;
   }
};

TEST(Channel, SubscribersGetMessagesInOrderUntilClosed) {
   Received a, b;
   Ref<ChannelReader> ra = SubscribeChannel("/test/one", [&](ChannelReader* r, Object* m) {
      a.Add(r->GetChannelName() + ":" + dynamic_cast<Text*>(m)->text);
   }, nullptr);
   Ref<ChannelReader> rb = SubscribeChannel("/test/one", [&](ChannelReader*, Object* m) {
      b.Add(dynamic_cast<Text*>(m)->text);
   }, nullptr);
   Received other;
   Ref<ChannelReader> ro = SubscribeChannel("/test/other", [&](ChannelReader*, Object*) { other.Add("x"); }, nullptr);
   Ref<ChannelPublisher> pub = GetChannelPublisher("/test/one");
   for (int i = 0; i < 50; ++i) pub->Publish(Ref<Object>(new Text(std::to_string(i))), 0);
   auto got = b.Wait(50);
   ASSERT_EQ(got.size(), 50u);
   for (int i = 0; i < 50; ++i) EXPECT_EQ(got[i], std::to_string(i));
   EXPECT_EQ(a.Wait(50).front(), "/test/one:0");

   rb->Close();
   EXPECT_TRUE(rb->IsClosed());
   pub->Publish(Ref<Object>(new Text("after")), 0);
   EXPECT_EQ(a.Wait(51).back(), "/test/one:after");
   // The short wait still finds 50: the closed reader got nothing after Close.
   EXPECT_EQ(b.Wait(51, 100).size(), 50u);
   pub->End();
   pub->Publish(Ref<Object>(new Text("ended")), 0);
   // After End the "ended" publish reaches no one, so a stays at 51.
   EXPECT_EQ(a.Wait(52, 100).size(), 51u);
   EXPECT_TRUE(other.Wait(1, 100).empty());
   ra->Close();
   ro->Close();
}

TEST(Channel, CloseFromTheCallbackAndReleaseOfItsState) {
   auto token = std::make_shared<int>(1);
   Received got;
   Ref<ChannelReader> reader = SubscribeChannel("/test/self", [&got, token](ChannelReader* r, Object*) {
      got.Add("m");
      r->Close();
   }, nullptr);
   Ref<ChannelPublisher> pub = GetChannelPublisher("/test/self");
   pub->Publish(Ref<Object>(new Text("1")), 0);
   pub->Publish(Ref<Object>(new Text("2")), 0);
   EXPECT_EQ(got.Wait(1).size(), 1u);
   // The callback holds a copy of token, so use_count falls to 1 only once the channel drops the
   // callback; this waits up to 1 s.
   for (int i = 0; i < 200 && token.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
   EXPECT_EQ(token.use_count(), 1);  // the callback was released
   EXPECT_EQ(got.Wait(2, 100).size(), 1u);
   EXPECT_THROW(SubscribeChannel("", [](ChannelReader*, Object*) {}, nullptr), InvalidArgumentException);
}

}  // namespace
