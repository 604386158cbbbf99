// The dynamic poll reactor: selection, the poll time-out, and the poll
// reactor driving sockets and timers of an I/O context.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <boost/system/system_error.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

namespace {

using boost::asio::detail::dynamic_poll_reactor;
using boost::asio::detail::poll_reactor;
using namespace std::chrono_literals;

// The argument is in microseconds. The test expects it rounded up to whole milliseconds (1001
// gives 2, 2500 gives 3), with a negative value and anything above 300000 ms both yielding 300000.
TEST(PollReactorTest, TimeoutInMilliseconds) {
   const std::pair<long, int> cases[] = {{0, 0},      {1, 1},       {1000, 1},           {1001, 2},
                                         {-1, 300000}, {400000000, 300000}, {299999999, 300000}, {2500, 3}};
   for (const auto& c : cases) EXPECT_EQ(poll_reactor::poll_timeout_msec(c.first), c.second) << c.first;
}

TEST(DynamicReactorTest, EpollIsSelectedWhereItWorks) {
   boost::asio::io_context io;
   EXPECT_TRUE(boost::asio::use_service<dynamic_poll_reactor>(io).uses_epoll());
}

// Probing a descriptor that epoll refuses must throw `system_error` carrying the OS error, here
// EBADF.
TEST(DynamicReactorTest, ADescriptorEpollRefusesFailsTheProbe) {
   boost::asio::io_context io;
   auto epoll = dynamic_poll_reactor::create_epoll_reactor(io);
   try {
      dynamic_poll_reactor::probe_descriptor(*epoll, -1);  // a descriptor that could not be created
      FAIL() << "probe passed";
   } catch (const boost::system::system_error& e) {
      EXPECT_EQ(e.code().value(), EBADF);
   }
}

// The poll switch is on only while this context's reactor service is created; `use_service` forces
// that creation at once, so the context keeps poll after the switch is turned off again.
class PollContext : public ::testing::Test {
protected:
   PollContext() {
      dynamic_poll_reactor::select_poll_reactor_for_tests(true);
      io = std::make_unique<boost::asio::io_context>();
      boost::asio::use_service<dynamic_poll_reactor>(*io);
      dynamic_poll_reactor::select_poll_reactor_for_tests(false);
   }
   std::unique_ptr<boost::asio::io_context> io;
};

TEST_F(PollContext, SocketsAndTimersRunOnThePollReactor) {
   // The timer, the read and the write all finish on the poll reactor, and `run` returns once no
   // work is left.
   ASSERT_FALSE(boost::asio::use_service<dynamic_poll_reactor>(*io).uses_epoll());
   boost::asio::local::stream_protocol::socket a(*io), b(*io);
   boost::asio::local::connect_pair(a, b);
   std::string received;
   char buf[16];
   bool timerFired = false;
   auto start = std::chrono::steady_clock::now();
   boost::asio::steady_timer timer(*io, 30ms);
   timer.async_wait([&](boost::system::error_code ec) { timerFired = !ec; });
   b.async_read_some(boost::asio::buffer(buf), [&](boost::system::error_code ec, size_t n) {
      ASSERT_FALSE(ec);
      received.assign(buf, n);
   });
   boost::asio::async_write(a, boost::asio::buffer("ping", 4), [](boost::system::error_code ec, size_t) { ASSERT_FALSE(ec); });
   io->run();
   EXPECT_EQ(received, "ping");
   EXPECT_TRUE(timerFired);
   // 25 ms rather than the full 30 leaves some slack in how elapsed time is measured.
   EXPECT_GE(std::chrono::steady_clock::now() - start, 25ms);
}

TEST_F(PollContext, CancelledOperationsEndWithOperationAborted) {
   boost::asio::local::stream_protocol::socket a(*io), b(*io);
   boost::asio::local::connect_pair(a, b);
   char buf[4];
   boost::system::error_code result;
   b.async_read_some(boost::asio::buffer(buf), [&](boost::system::error_code ec, size_t) { result = ec; });
   boost::asio::steady_timer timer(*io, 20ms);
   // The cancel comes from a handler on the same context, while the read is still waiting in the
   // reactor.
   timer.async_wait([&](boost::system::error_code) { b.cancel(); });
   io->run();
   EXPECT_EQ(result, boost::asio::error::operation_aborted);
   EXPECT_EQ(result.value(), 125);
}

TEST_F(PollContext, MovedAndCancelledTimers) {
   int fired = 0, aborted = 0;
   boost::asio::steady_timer first(*io, 10ms);
   first.async_wait([&](boost::system::error_code ec) { ec ? ++aborted : ++fired; });
   // The pending wait moves with the timer, so `moved` still fires after 10 ms.
   boost::asio::steady_timer moved(std::move(first));
   boost::asio::steady_timer later(*io, 10s);
   later.async_wait([&](boost::system::error_code ec) { ec ? ++aborted : ++fired; });
   // `cancel` returns the number of waits it aborted. The 10 s wait thus ends at once, and `run`
   // does not block for it.
   EXPECT_EQ(later.cancel(), 1u);
   io->run();
   EXPECT_EQ(fired, 1);
   EXPECT_EQ(aborted, 1);
}

TEST_F(PollContext, AnInvalidDescriptorFailsItsOperationInsteadOfSpinning) {
   boost::asio::local::stream_protocol::socket a(*io), b(*io);
   boost::asio::local::connect_pair(a, b);
   char buf[4];
   boost::system::error_code result;
   bool done = false;
   // The descriptor number is saved before it is closed behind the socket's back.
   int fd = b.native_handle();
   b.async_read_some(boost::asio::buffer(buf), [&](boost::system::error_code ec, size_t) {
      result = ec;
      done = true;
   });
   // The descriptor goes away under the reactor; poll() reports it invalid.
   int spare = ::dup(fd);
   ::close(fd);
   // `run_for` bounds the run, so a reactor that kept polling the invalid descriptor would end the
   // test after 2 s instead of hanging.
   io->run_for(2s);
   EXPECT_TRUE(done);
   EXPECT_EQ(result.value(), EBADF);
   ::dup2(spare, fd);  // so that the socket's own close has a descriptor
   ::close(spare);
}

TEST_F(PollContext, NonBlockingRunWithNothingToDoReturnsAtOnce) {
   auto start = std::chrono::steady_clock::now();
   // `poll` runs only ready handlers and must not wait in the reactor when there is nothing to do.
   EXPECT_EQ(io->poll(), 0u);
   EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
}

}  // namespace
