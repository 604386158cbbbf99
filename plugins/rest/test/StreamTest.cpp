// Connection streams (deadlines, put-back, closed sockets) and the accept loop.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "FailingAccepts.h"
#include "test/RawClient.h"
#include "test/ServerFixture.h"
#include "transport/AsyncPutbackStream.h"
#include "transport/ProtocolHandler.h"
#include "transport/StreamServer.h"

namespace ZeltaTest {
namespace {

using namespace std::chrono_literals;
using Tovan::Asio::ConnectionStream;

class StreamTest : public ::testing::Test {
protected:
   void SetUp() override {
      int fds[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
      stream = std::make_shared<ConnectionStream>(io, Tovan::Asio::IOTimeouts{300ms, 300ms});
      stream->next_layer().socket().assign(boost::asio::local::stream_protocol(), fds[0]);
      peer = fds[1];
      thread = std::thread([this] { io.run(); });
   }
   void TearDown() override {
      work.reset();
      boost::system::error_code ec;
      boost::asio::post(io, [this] {
         boost::system::error_code e;
         stream->close(e);
      });
      thread.join();
      stream.reset();
      if (peer >= 0) ::close(peer);
   }

   // Closes the stream and its peer and connects a new pair on the same I/O thread.
   void NewConnection() {
      boost::system::error_code ec;
      stream->close(ec);
      ::close(peer);
      int fds[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
      stream = std::make_shared<ConnectionStream>(io, Tovan::Asio::IOTimeouts{300ms, 300ms});
      stream->next_layer().socket().assign(boost::asio::local::stream_protocol(), fds[0]);
      peer = fds[1];
   }

   struct Result {
      boost::system::error_code ec;
      std::string data;
      std::chrono::milliseconds after;
   };

   // One read of up to size bytes, started on the I/O thread.
   Result Read(size_t size) {
      auto done = std::make_shared<std::promise<Result>>();
      auto buf = std::make_shared<std::string>(size, '\0');
      auto start = std::chrono::steady_clock::now();
      boost::asio::post(io, [=] {
         stream->async_read_some(boost::asio::buffer(&(*buf)[0], buf->size()),
                                 [=](boost::system::error_code ec, size_t n) {
                                    done->set_value({ec, buf->substr(0, n),
                                                     std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        std::chrono::steady_clock::now() - start)});
                                 });
      });
      return done->get_future().get();
   }

   boost::asio::io_context io;
   boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
   std::shared_ptr<ConnectionStream> stream;
   int peer = -1;
   std::thread thread;
};

TEST_F(StreamTest, PutBackBytesComeFirstAndSplitOverSmallReads) {
   std::error_code ec;
   stream->Putback(boost::asio::buffer("abcde", 5), ec);
   ASSERT_FALSE(ec);
   ASSERT_EQ(::write(peer, "XYZ", 3), 3);
   EXPECT_EQ(Read(3).data, "abc");
   EXPECT_EQ(Read(10).data, "de");
   EXPECT_EQ(Read(10).data, "XYZ");
}

TEST_F(StreamTest, BytesPutBackGoInFrontOfThoseStillWaiting) {
   // A reader took "ab" and gives "b" back: it came off the wire before "cde".
   std::error_code ec;
   stream->Putback(boost::asio::buffer("abcde", 5), ec);
   EXPECT_EQ(Read(2).data, "ab");
   stream->Putback(boost::asio::buffer("b", 1), ec);
   ASSERT_FALSE(ec);
   EXPECT_EQ(Read(10).data, "bcde");
}

TEST_F(StreamTest, ReadDeadlineIsReArmedPerReadAndShutsTheSocketDown) {
   // The bytes are there before each read, so no read can miss them; the
   // second starts once the first read's deadline has passed.
   auto start = std::chrono::steady_clock::now();
   ASSERT_EQ(::send(peer, "1", 1, MSG_NOSIGNAL), 1);
   Result first = Read(1);
   EXPECT_EQ(first.data, "1");
   std::this_thread::sleep_until(start + 400ms);  // past the first read's deadline
   pollfd shut{peer, POLLIN | POLLRDHUP, 0};
   EXPECT_EQ(::poll(&shut, 1, 0), 0);  // that deadline did not shut the socket down
   ASSERT_EQ(::send(peer, "2", 1, MSG_NOSIGNAL), 1);
   Result second = Read(1);
   EXPECT_FALSE(second.ec) << second.ec.message();
   EXPECT_EQ(second.data, "2");
   Result idle = Read(1);
   EXPECT_EQ(idle.ec, boost::asio::error::eof);
   EXPECT_GE(idle.after, 250ms);
   EXPECT_LT(idle.after, 2000ms);
   char c;
   EXPECT_EQ(::read(peer, &c, 1), 0);  // shut down both ways
}

// WriteNowOrLater from a thread that is not an I/O thread: what the socket
// takes at once completes on that thread; the rest is written when the peer
// reads, every byte in order, and completes on the I/O thread.
TEST_F(StreamTest, AnswerWrittenNowOrItsRestLaterWholeAndInOrder) {
   int small = 4096;
   ASSERT_EQ(::setsockopt(stream->next_layer().socket().native_handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
   struct Case {
      size_t head, body;
      bool atOnce;
   };
   for (const Case& c : {Case{10, 90, true}, Case{300, 200000, false}, Case{0, 300000, false}}) {
      const std::string head(c.head, 'h');
      std::string body(c.body, ' ');
      for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
      std::array<boost::asio::const_buffer, 3> bufs{boost::asio::buffer(head), boost::asio::buffer(body),
                                                    boost::asio::buffer("\r\n", 2)};
      std::promise<std::pair<boost::system::error_code, std::thread::id>> done;
      Tovan::Transport::Http::WriteNowOrLater(*stream, bufs, 0, [&](const boost::system::error_code& ec) {
         done.set_value({ec, std::this_thread::get_id()});
      });
      std::string got;
      char buf[65536];
      while (got.size() < c.head + c.body + 2) {
         pollfd readable{peer, POLLIN, 0};
         ASSERT_EQ(::poll(&readable, 1, 5000), 1) << "bytes missing after " << got.size();
         ssize_t n = ::read(peer, buf, sizeof buf);
         ASSERT_GT(n, 0);
         got.append(buf, static_cast<size_t>(n));
      }
      auto result = done.get_future().get();
      EXPECT_FALSE(result.first) << result.first.message();
      EXPECT_EQ(result.second == std::this_thread::get_id(), c.atOnce) << c.body;
      EXPECT_TRUE(got == head + body + "\r\n") << c.body;
   }
   // A closed socket: the broken pipe at once, nothing written later.
   boost::system::error_code e;
   stream->close(e);
   boost::system::error_code failed;
   Tovan::Transport::Http::WriteNowOrLater(*stream, boost::asio::buffer("x", 1), 0,
                                           [&](const boost::system::error_code& ec) { failed = ec; });
   EXPECT_EQ(failed, boost::asio::error::broken_pipe);
}

// Whether an epoll instance of this process watches fd (its fdinfo names
// each watched descriptor as "tfd:").
bool WatchedByAnEpoll(int fd) {
   bool watched = false;
   DIR* dir = ::opendir("/proc/self/fd");
   if (!dir) return false;
   while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      char target[64] = {};
      if (::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1) <= 0) continue;
      if (std::string(target) != "anon_inode:[eventpoll]") continue;
      std::ifstream info("/proc/self/fdinfo/" + name);
      std::string word;
      while (info >> word) {
         if (word == "tfd:" && info >> word && word == std::to_string(fd)) watched = true;
      }
   }
   ::closedir(dir);
   return watched;
}

// Reads from the calling thread, one byte each.
std::string ReadHere(ConnectionStream& stream, int count) {
   std::string got;
   for (int i = 0; i < count; ++i) {
      char c;
      boost::system::error_code ec;
      size_t n = stream.next_layer().read_some_within(boost::asio::buffer(&c, 1), 2000ms, ec);
      if (ec) return got + "error: " + ec.message();
      got.append(&c, n);
   }
   return got;
}

// One turn-around of a client that keeps up (an answer written now, the
// next request read at once): from then on the stream's waits for the next
// request may end late, in the read itself (TickWaitReceiver).
void KeepUp(ConnectionStream& stream, int peer) {
   boost::system::error_code ec;
   ASSERT_EQ(stream.next_layer().write_some_now(boost::asio::buffer("a", 1), ec), 1u);
   char answer = 0;
   ASSERT_EQ(::read(peer, &answer, 1), 1);
   ASSERT_EQ(::send(peer, "q", 1, MSG_NOSIGNAL), 1);
   ASSERT_EQ(ReadHere(stream, 1), "q");
}

// A read on the calling thread takes the socket out of the reactor; the
// next asynchronous operation puts it back, and in between the stream works
// as one: immediate writes go out, and closing or dropping it closes the
// descriptor.
TEST_F(StreamTest, AReadOnTheCallingThreadLeavesTheReactorUntilTheNextAsynchronousOperation) {
   const int fd = stream->next_layer().socket().native_handle();
   ASSERT_TRUE(WatchedByAnEpoll(fd));
   ASSERT_EQ(::send(peer, "abcd", 4, MSG_NOSIGNAL), 4);
   EXPECT_EQ(ReadHere(*stream, 1), "a");
   EXPECT_FALSE(WatchedByAnEpoll(fd));

   boost::system::error_code ec;
   EXPECT_EQ(stream->next_layer().write_some_now(boost::asio::buffer("w", 1), ec), 1u);
   EXPECT_FALSE(ec) << ec.message();
   char got = 0;
   EXPECT_EQ(::read(peer, &got, 1), 1);
   EXPECT_EQ(got, 'w');

   EXPECT_EQ(Read(1).data, "b");
   EXPECT_TRUE(WatchedByAnEpoll(fd));
   EXPECT_EQ(ReadHere(*stream, 2), "cd");
   EXPECT_FALSE(WatchedByAnEpoll(fd));

   // The deadline of an asynchronous read still shuts the socket down.
   Result idle = Read(1);
   EXPECT_EQ(idle.ec, boost::asio::error::eof);
   EXPECT_GE(idle.after, 250ms);
}

// A second stream whose 200,000-byte answer waits in an asynchronous write
// behind a 4 KB send buffer until ReadAnswer takes it at the peer.
class WriteUnderWay {
public:
   explicit WriteUnderWay(boost::asio::io_context& io) {
      int fds[2];
      EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
      fd = fds[0];
      peer = fds[1];
      stream = std::make_shared<ConnectionStream>(io, Tovan::Asio::IOTimeouts{30s, 30s});
      stream->next_layer().socket().assign(boost::asio::local::stream_protocol(), fd);
      int small = 4096;
      EXPECT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
      Tovan::Transport::Http::WriteNowOrLater(
         *stream, boost::asio::buffer(Body()), 0,
         [written = _written](const boost::system::error_code& ec) { written->set_value(ec); });
   }
   ~WriteUnderWay() {
      boost::system::error_code ec;
      stream->close(ec);
      ::close(peer);
   }

   // Reads the whole answer at the peer and waits for the write to complete.
   ::testing::AssertionResult ReadAnswer() {
      std::string got;
      char buf[65536];
      while (got.size() < Body().size()) {
         pollfd readable{peer, POLLIN, 0};
         if (::poll(&readable, 1, 5000) != 1)
            return ::testing::AssertionFailure() << "bytes missing after " << got.size();
         ssize_t n = ::read(peer, buf, sizeof buf);
         if (n <= 0) return ::testing::AssertionFailure() << "the answer ended after " << got.size();
         got.append(buf, static_cast<size_t>(n));
      }
      auto result = _written->get_future();
      if (result.wait_for(30s) != std::future_status::ready) return ::testing::AssertionFailure() << "no completion";
      boost::system::error_code ec = result.get();
      if (ec) return ::testing::AssertionFailure() << "the write failed: " << ec.message();
      if (got != Body()) return ::testing::AssertionFailure() << "the answer came changed";
      return ::testing::AssertionSuccess();
   }

   int fd = -1;
   int peer = -1;
   std::shared_ptr<ConnectionStream> stream;

private:
   // Outlives a write left under way.
   static const std::string& Body() {
      static const std::string body(200000, 'b');
      return body;
   }
   std::shared_ptr<std::promise<boost::system::error_code>> _written =
      std::make_shared<std::promise<boost::system::error_code>>();
};

// Taking the socket out of the reactor would cancel an asynchronous write
// under way: a read on the calling thread meanwhile leaves it there, and the
// write goes on whole.
TEST_F(StreamTest, AReadOnTheCallingThreadLeavesAWriteUnderWayInTheReactor) {
   WriteUnderWay writing(io);
   ASSERT_EQ(::send(writing.peer, "q", 1, MSG_NOSIGNAL), 1);
   EXPECT_EQ(ReadHere(*writing.stream, 1), "q");
   EXPECT_TRUE(WatchedByAnEpoll(writing.fd));
   EXPECT_TRUE(writing.ReadAnswer());
}

TEST_F(StreamTest, AStreamOutOfTheReactorClosesItsDescriptorWhenClosedOrDropped) {
   for (bool dropped : {false, true}) {
      SCOPED_TRACE(dropped ? "dropped" : "closed");
      int fds[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
      auto other = std::make_shared<ConnectionStream>(io, Tovan::Asio::IOTimeouts{300ms, 300ms});
      other->next_layer().socket().assign(boost::asio::local::stream_protocol(), fds[0]);
      ASSERT_EQ(::send(fds[1], "x", 1, MSG_NOSIGNAL), 1);
      ASSERT_EQ(ReadHere(*other, 1), "x");
      ASSERT_FALSE(WatchedByAnEpoll(fds[0]));
      char buf[4];
      boost::system::error_code ec;
      if (dropped) {
         other.reset();
      } else {
         other->close(ec);
         EXPECT_FALSE(ec) << ec.message();
         EXPECT_EQ(other->next_layer().write_some_now(boost::asio::buffer("y", 1), ec), 0u);
         EXPECT_EQ(ec, boost::asio::error::broken_pipe);
         EXPECT_EQ(other->next_layer().read_some_within(boost::asio::buffer(buf), 1ms, ec), 0u);
         EXPECT_EQ(ec, boost::asio::error::eof);
      }
      pollfd end{fds[1], POLLIN, 0};
      ASSERT_EQ(::poll(&end, 1, 5000), 1) << "the descriptor was left open";
      EXPECT_EQ(::recv(fds[1], buf, sizeof buf, MSG_DONTWAIT), 0);
      ::close(fds[1]);
      other.reset();
   }
}

// A read on another thread, with a wait of an hour: Started() is true once
// that thread waits in waitCall (seen in /proc, so no sleep stands in for
// it). Finished() waits up to 30 s for
// the read to end; should it not, the peer's shutdown lets it go.
class WaitingRead {
public:
   WaitingRead(ConnectionStream& stream, int peer, long waitCall = SYS_ppoll) : _peer(peer), _waitCall(waitCall) {
      EXPECT_EQ(::send(peer, "x", 1, MSG_NOSIGNAL), 1);
      EXPECT_EQ(ReadHere(stream, 1), "x");
      std::promise<pid_t> tid;
      _reading = std::async(std::launch::async, [&stream, &tid] {
         tid.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
         char c;
         boost::system::error_code ec;
         size_t n = stream.next_layer().read_some_within(boost::asio::buffer(&c, 1), 3600s, ec);
         return std::make_pair(n, ec);
      });
      _tid = tid.get_future().get();
   }
   ~WaitingRead() { Finished(); }

   pid_t Tid() const { return _tid; }
   // Asleep in waitCall: the calls that do not wait (a moment's polling
   // before) never sleep.
   bool Started() {
      const std::string task = "/proc/self/task/" + std::to_string(_tid);
      for (int i = 0; i < 30000; ++i) {
         std::ifstream file(task + "/syscall");
         long number = -1;
         if (file >> number && number == _waitCall && Sleeping(task)) return true;
         std::this_thread::sleep_for(1ms);
      }
      return false;
   }
   // False when the read had to be let go.
   bool Finished() {
      if (_done) return _inTime;
      _done = true;
      _inTime = _reading.wait_for(30s) == std::future_status::ready;
      if (!_inTime) ::shutdown(_peer, SHUT_RDWR);
      _result = _reading.get();
      return _inTime;
   }
   std::pair<size_t, boost::system::error_code> Result() const { return _result; }

private:
   static bool Sleeping(const std::string& task) {
      std::ifstream file(task + "/stat");
      std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      const size_t name = stat.rfind(')');
      return name != std::string::npos && stat.compare(name, 3, ") S") == 0;
   }

   int _peer;
   long _waitCall;
   pid_t _tid = 0;
   std::future<std::pair<size_t, boost::system::error_code>> _reading;
   bool _done = false;
   bool _inTime = false;
   std::pair<size_t, boost::system::error_code> _result;
};

// SIGUSR1 handled by a handler that does nothing while in scope: a signal
// then interrupts a wait without ending the process.
class NoopSignalHandler {
public:
   NoopSignalHandler() {
      struct sigaction noop {};
      noop.sa_handler = [](int) {};
      _installed = ::sigaction(SIGUSR1, &noop, &_old) == 0;
   }
   ~NoopSignalHandler() {
      if (_installed) ::sigaction(SIGUSR1, &_old, nullptr);
   }
   bool Installed() const { return _installed; }

private:
   struct sigaction _old {};
   bool _installed = false;
};

// Signals a read that waits, and expects it to end as a wait that found
// nothing instead of starting its wait over.
void ExpectASignalEndsTheWait(WaitingRead& read) {
   ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), read.Tid(), SIGUSR1), 0);
   EXPECT_TRUE(read.Finished()) << "the read went on waiting after the signal";
   EXPECT_EQ(read.Result().first, 0u);
   EXPECT_EQ(read.Result().second, boost::asio::error::would_block);
}

// Closing the stream from another thread ends a read waiting in it at once,
// with end of file, and its descriptor is closed after it.
// A client that keeps up is waited for in the read itself, others in ppoll.
struct WaitCase {
   bool keepsUp;
   long waitCall;
};
constexpr WaitCase kWaitCases[] = {{false, SYS_ppoll}, {true, SYS_recvfrom}};

TEST_F(StreamTest, ClosingAStreamOutOfTheReactorEndsAReadWaitingInIt) {
   for (const WaitCase& c : kWaitCases) {
      SCOPED_TRACE(c.keepsUp);
      NewConnection();
      const int fd = stream->next_layer().socket().native_handle();
      struct stat opened {};
      ASSERT_EQ(::fstat(fd, &opened), 0);
      if (c.keepsUp) KeepUp(*stream, peer);
      WaitingRead read(*stream, peer, c.waitCall);
      ASSERT_FALSE(WatchedByAnEpoll(fd));
      ASSERT_TRUE(read.Started()) << "the read does not wait";
      boost::system::error_code ec;
      stream->close(ec);
      EXPECT_FALSE(ec) << ec.message();
      ASSERT_TRUE(read.Finished()) << "closing the stream left the read waiting";
      EXPECT_EQ(read.Result().first, 0u);
      EXPECT_EQ(read.Result().second, boost::asio::error::eof);
      struct stat now {};
      EXPECT_TRUE(::fstat(fd, &now) != 0 || now.st_ino != opened.st_ino) << "the descriptor was left open";
   }
}

// A signal ends a read waiting in the stream as a wait that found nothing:
// the read does not start a new wait of its full length.
TEST_F(StreamTest, ASignalEndsAReadWaitingInTheStreamWithNothingRead) {
   for (const WaitCase& c : kWaitCases) {
      SCOPED_TRACE(c.keepsUp);
      NewConnection();
      if (c.keepsUp) KeepUp(*stream, peer);
      {
         NoopSignalHandler handler;
         ASSERT_TRUE(handler.Installed());
         WaitingRead read(*stream, peer, c.waitCall);
         ASSERT_TRUE(read.Started()) << "the read does not wait";
         ExpectASignalEndsTheWait(read);
      }
      // the stream reads on
      ASSERT_EQ(::send(peer, "y", 1, MSG_NOSIGNAL), 1);
      EXPECT_EQ(ReadHere(*stream, 1), "y");
   }
}

// A wait in the read itself leaves the socket blocking; back in the reactor
// it does not block the I/O thread: an asynchronous read that finds nothing
// still ends at its deadline.
TEST_F(StreamTest, AfterAWaitInTheReadItselfTheReactorReadsWithoutBlocking) {
   const int fd = stream->next_layer().socket().native_handle();
   KeepUp(*stream, peer);
   {
      WaitingRead read(*stream, peer, SYS_recvfrom);
      ASSERT_TRUE(read.Started()) << "the read does not wait in the read";
      ASSERT_EQ(::send(peer, "z", 1, MSG_NOSIGNAL), 1);
      ASSERT_TRUE(read.Finished());
      EXPECT_EQ(read.Result().first, 1u);
   }
   ASSERT_EQ(::send(peer, "b", 1, MSG_NOSIGNAL), 1);
   EXPECT_EQ(Read(1).data, "b");
   EXPECT_TRUE(WatchedByAnEpoll(fd));
   Result idle = Read(1);
   EXPECT_EQ(idle.ec, boost::asio::error::eof);
   EXPECT_GE(idle.after, 250ms);
}

// The same in the reactor, where a read waits in ppoll while a write is
// under way.
TEST_F(StreamTest, ASignalEndsAReadWaitingInTheReactorWithNothingRead) {
   WriteUnderWay writing(io);
   {
      NoopSignalHandler handler;
      ASSERT_TRUE(handler.Installed());
      WaitingRead read(*writing.stream, writing.peer, SYS_ppoll);
      ASSERT_TRUE(WatchedByAnEpoll(writing.fd));
      ASSERT_TRUE(read.Started()) << "the read does not wait in ppoll";
      ExpectASignalEndsTheWait(read);
   }
   EXPECT_TRUE(writing.ReadAnswer());
}

TEST_F(StreamTest, OperationsOnAClosedStreamEndWithEofAndEpipe) {
   std::promise<std::pair<boost::system::error_code, boost::system::error_code>> done;
   boost::asio::post(io, [&] {
      static char buf[4];
      stream->async_read_some(boost::asio::buffer(buf), [&](boost::system::error_code readEc, size_t n) {
         EXPECT_EQ(n, 0u);
         stream->async_write_some(boost::asio::buffer("x", 1), [&, readEc](boost::system::error_code writeEc, size_t m) {
            EXPECT_EQ(m, 0u);
            done.set_value({readEc, writeEc});
         });
      });
      boost::system::error_code e;
      stream->close(e);
   });
   auto r = done.get_future().get();
   EXPECT_EQ(r.first, boost::asio::error::eof);
   EXPECT_EQ(r.second, boost::asio::error::broken_pipe);
}

TEST(AcceptTest, StopEndsAcceptingWithOneTerminalRecord) {
   std::string dir = MakeTempDir(), path = dir + "/s";
   auto logger = std::make_shared<CapturingLogger>();
   boost::asio::io_context io;
   auto acceptor = std::make_shared<boost::asio::local::stream_protocol::acceptor>(io);
   acceptor->open(boost::asio::local::stream_protocol());
   acceptor->bind(boost::asio::local::stream_protocol::endpoint(path));
   acceptor->listen();
   std::atomic<int> served{0};
   auto server = std::make_shared<Tovan::Asio::StreamServer>(
      io, Tovan::Asio::MakeLocalAcceptor(acceptor, {1s, 1s}), [&](const Tovan::Asio::ConnectionPtr&) { served++; },
      logger);
   EXPECT_FALSE(server->Start());
   std::thread t([&] { io.run(); });
   { RawClient c(path); }
   for (int i = 0; i < 200 && served < 1; ++i) std::this_thread::sleep_for(5ms);
   EXPECT_EQ(served.load(), 1);
   EXPECT_FALSE(server->Stop());
   t.join();  // nothing is pending any more
   EXPECT_EQ(logger->Count("Accept Error: "), 1u);
   EXPECT_TRUE(logger->Has(";TerminalAcceptError.Acceptor info:LocalEndpoint:"));
   EXPECT_EQ(logger->HighestLevelOf("Accept Error: "), Tovan::Log::kVerbose);  // a stop is no fault
   EXPECT_EQ(server->Start().value(), EBADF);
   EXPECT_EQ(server->Stop().value(), EBADF);
   ::unlink(path.c_str());
   ::rmdir(dir.c_str());
}

// The server goes while its accept is pending and before the I/O context
// runs: the aborted accept's handler still reports on the acceptor.
TEST(AcceptTest, ServerDestroyedWithAPendingAcceptKeepsWhatItsHandlerReads) {
   std::string dir = MakeTempDir(), path = dir + "/s";
   auto logger = std::make_shared<CapturingLogger>();
   boost::asio::io_context io;
   using Server = Tovan::Server::LocalHttpBaseServer<Tovan::Server::TypeServerConfig>;
   auto server = std::make_unique<Server>(io, path, nullptr, nullptr, logger, Tovan::Server::TypeServerConfig());
   ASSERT_FALSE(server->Start());
   server.reset();
   io.run();
   EXPECT_EQ(logger->Count("Accept Error: "), 1u);
   EXPECT_TRUE(logger->Has(";TerminalAcceptError.Acceptor info:LocalEndpoint:"));
   ::rmdir(dir.c_str());
}

// Runs in a child process whose accepts fail with EMFILE the first failures
// times (FailingAccepts), as when no descriptor is left: each failure pauses
// accepting for 500 ms, and the burst is logged by one warning and, once it
// ends, one record with the count of failed tries. With 3 failures the
// pending client is accepted after them; with more, a stop while paused ends
// the loop with one terminal record (EBADF). Writes to ready once it listens.
// Exit status 0 when that held.
int EmfileChild(const std::string& path, int ready, int failures) {
   KelvoTest::FailingAccepts failing;
   if (!failing.Install(failures)) return 1;
   auto logger = std::make_shared<CapturingLogger>();
   boost::asio::io_context io;
   auto acceptor = std::make_shared<boost::asio::local::stream_protocol::acceptor>(io);
   acceptor->open(boost::asio::local::stream_protocol());
   acceptor->bind(boost::asio::local::stream_protocol::endpoint(path));
   acceptor->listen();
   if (::write(ready, "r", 1) != 1) return 7;
   pollfd pending{acceptor->native_handle(), POLLIN, 0};
   if (::poll(&pending, 1, 10000) != 1) return 8;
   int served = 0;
   auto server = std::make_shared<Tovan::Asio::StreamServer>(
      io, Tovan::Asio::MakeLocalAcceptor(acceptor, {1s, 1s}),
      [&served](const Tovan::Asio::ConnectionPtr&) { ++served; }, logger);
   const auto started = std::chrono::steady_clock::now();
   const auto deadline = started + 20s;
   server->Start();
   // Three tries fail, 500 ms apart (timers never fire early); the loop is
   // paused after the third.
   while (failing.Seen() < 3 && std::chrono::steady_clock::now() < deadline) io.run_one_for(50ms);
   if (failing.Seen() < 3) return 10;
   if (failures == 3) {
      while (served == 0 && std::chrono::steady_clock::now() < deadline) io.run_one_for(50ms);
      if (served != 1) return 11;
      if (std::chrono::steady_clock::now() - started < 1000ms) return 9;
      if (!logger->Has("Accepting again after 3 tries failed for want of descriptors.Acceptor info:LocalEndpoint:"))
         return 12;
   }
   const char* const kDelayed = ";DelayAcceptError.Acceptor info:";
   if (logger->Count(kDelayed) != 1) return 13;
   if (!logger->Has("system:24 Too many open files;DelayAcceptError.Acceptor info:LocalEndpoint:")) return 6;
   if (logger->HighestLevelOf(kDelayed) != Tovan::Log::kWarning) return 20;
   if (server->Stop()) return 2;
   std::atomic<bool> ended{false};
   std::thread t2([&] {
      while (!ended.load() && std::chrono::steady_clock::now() < deadline) io.run_one_for(50ms);
   });
   ended = server->WaitEnded(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
   t2.join();
   if (!ended) return 3;
   if (logger->Count(";TerminalAcceptError") != 1) return 4;
   if (logger->HighestLevelOf(";TerminalAcceptError") != Tovan::Log::kVerbose) return 21;
   if (failures > 3) {
      // paused now: the retry finds the acceptor closed
      if (!logger->Has("system:9 Bad file descriptor;TerminalAcceptError.Acceptor info:LocalEndpoint:")) return 5;
      if (!logger->Has("Stopped accepting after " + std::to_string(failing.Seen()) + " tries failed")) return 14;
   }
   return 0;
}

void ExpectEmfileChildPasses(int failures) {
   if (!KelvoTest::FailingAccepts::Supported()) GTEST_SKIP() << "no seccomp user notification on this host";
   std::string dir = MakeTempDir(), path = dir + "/s";
   int ready[2];
   ASSERT_EQ(::pipe(ready), 0);
   pid_t pid = ::fork();
   if (pid == 0) {
      ::close(ready[0]);
      ::_exit(EmfileChild(path, ready[1], failures));
   }
   ::close(ready[1]);
   char c;
   ASSERT_EQ(::read(ready[0], &c, 1), 1);
   ::close(ready[0]);
   RawClient client(path);
   ASSERT_TRUE(client.connected());
   int status = 0;
   ASSERT_EQ(::waitpid(pid, &status, 0), pid);
   ASSERT_TRUE(WIFEXITED(status));
   EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no filter; 7, 8: no listener or no connection; 10, 11: accepts; the "
                                        "failed step otherwise";
   ::unlink(path.c_str());
   ::rmdir(dir.c_str());
}

TEST(AcceptTest, TooManyOpenFilesPausesAcceptingAndLogsTheBurstOnce) { ExpectEmfileChildPasses(3); }

TEST(AcceptTest, AStopWhileTooManyOpenFilesPausesEndsTheLoop) { ExpectEmfileChildPasses(1 << 30); }

}  // namespace
}  // namespace ZeltaTest
