// Makes every I/O context of this test program use the poll reactor, so the
// wire tests run on it as well.
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace {

const bool kPollSelected = (boost::asio::detail::dynamic_poll_reactor::select_poll_reactor_for_tests(true), true);

TEST(PollReactorSwitch, ContextsOfThisProgramUsePoll) {
   boost::asio::io_context io;
   EXPECT_TRUE(kPollSelected);
   EXPECT_FALSE(boost::asio::use_service<boost::asio::detail::dynamic_poll_reactor>(io).uses_epoll());
}

}  // namespace
