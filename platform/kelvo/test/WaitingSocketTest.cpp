#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "Kelvo/System/WaitingSocket.h"

using namespace Kelvo::System;

namespace {

constexpr std::chrono::microseconds kWait{1000};

struct SocketPair {
   int fds[2] = {-1, -1};
   explicit SocketPair(int flags) { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0, fds), 0); }
   ~SocketPair() {
      for (int fd : fds)
         if (fd >= 0) ::close(fd);
   }
   void Send(const std::string& text) const {
      ASSERT_EQ(::send(fds[1], text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
   }
};

// Each outcome, several times in a row, so that receives that skip the poll
// after a missed one are covered as well as those that poll; on a blocking
// socket as on a non-blocking one (neither waits longer than it is told).
TEST(WaitingSocket, ReceivesWhatCameEndOfFileAndNothingWithinTheWait) {
   for (int flags : {static_cast<int>(SOCK_NONBLOCK), 0}) {
      SCOPED_TRACE(flags);
      SocketPair pair(flags);
      char buffer[64];
      for (int round = 0; round < 20; ++round) {
         SCOPED_TRACE(round);
         pair.Send("next request");
         ASSERT_EQ(ReceiveWithin(pair.fds[0], buffer, sizeof buffer, kWait), 12);
         EXPECT_EQ(std::string(buffer, 12), "next request");

         errno = 0;
         const auto started = std::chrono::steady_clock::now();
         EXPECT_EQ(ReceiveWithin(pair.fds[0], buffer, sizeof buffer, kWait), -1);
         EXPECT_EQ(errno, EAGAIN);
         EXPECT_GE(std::chrono::steady_clock::now() - started, kWait);  // waited its time
      }
      ::shutdown(pair.fds[1], SHUT_WR);
      for (int round = 0; round < 20; ++round) EXPECT_EQ(ReceiveWithin(pair.fds[0], buffer, sizeof buffer, kWait), 0);
   }
}

TEST(WaitingSocket, ReportsAReceiveThatFails) {
   char buffer[8];
   int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // never connected
   ASSERT_GE(fd, 0);
   for (int round = 0; round < 20; ++round) {
      errno = 0;
      EXPECT_EQ(ReceiveWithin(fd, buffer, sizeof buffer, kWait), -1);
      EXPECT_EQ(errno, ENOTCONN);
   }
   ::close(fd);
}

// A receiver's waits, ending on time or late, in turns on one socket: each
// outcome as ReceiveWithin's, and after Forget the socket serves calls that
// must not block as before (a reactor's).
TEST(TickWaitReceiver, ReceivesWhatCameEndOfFileAndNothingWithinTheWaitInEitherMode) {
   for (int flags : {static_cast<int>(SOCK_NONBLOCK), 0}) {
      SCOPED_TRACE(flags);
      SocketPair pair(flags);
      TickWaitReceiver receiver;
      char buffer[64];
      for (int round = 0; round < 20; ++round) {
         SCOPED_TRACE(round);
         const bool late = round % 3 != 0;
         pair.Send("next request");
         ASSERT_EQ(receiver.Receive(pair.fds[0], buffer, sizeof buffer, kWait, late), 12);
         EXPECT_EQ(std::string(buffer, 12), "next request");

         errno = 0;
         const auto started = std::chrono::steady_clock::now();
         EXPECT_EQ(receiver.Receive(pair.fds[0], buffer, sizeof buffer, kWait, late), -1);
         EXPECT_EQ(errno, EAGAIN);
         // on time: its time at least (a late one ends at a kernel tick, which may come first)
         if (!late) {
            EXPECT_GE(std::chrono::steady_clock::now() - started, kWait);
         }

         receiver.Forget();
         errno = 0;
         EXPECT_EQ(::recv(pair.fds[0], buffer, sizeof buffer, MSG_DONTWAIT), -1);
         EXPECT_EQ(errno, EAGAIN);
      }
      ::shutdown(pair.fds[1], SHUT_WR);
      for (bool late : {true, false, true})
         EXPECT_EQ(receiver.Receive(pair.fds[0], buffer, sizeof buffer, kWait, late), 0);
   }
}

// A closing side shuts the socket down: a late wait under way ends at once.
TEST(TickWaitReceiver, ALateWaitEndsWhenTheSocketIsShutDown) {
   SocketPair pair(SOCK_NONBLOCK);
   TickWaitReceiver receiver;
   char buffer[8];
   std::thread closer([&] {
      // the wait has begun once the socket is blocking
      while (::fcntl(pair.fds[0], F_GETFL) & O_NONBLOCK) std::this_thread::yield();
      ::shutdown(pair.fds[0], SHUT_RDWR);
   });
   EXPECT_EQ(receiver.Receive(pair.fds[0], buffer, sizeof buffer, std::chrono::seconds(30), true), 0);  // not -1: no time-out
   closer.join();
}

TEST(TickWaitReceiver, ReportsAReceiveThatFails) {
   char buffer[8];
   int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // never connected
   ASSERT_GE(fd, 0);
   TickWaitReceiver receiver;
   for (int round = 0; round < 20; ++round) {
      errno = 0;
      EXPECT_EQ(receiver.Receive(fd, buffer, sizeof buffer, kWait, round % 2 == 0), -1);
      EXPECT_EQ(errno, ENOTCONN);
   }
   ::close(fd);
}

}  // namespace

namespace {

using Clock = NextRequestWait::Clock;
using us = std::chrono::microseconds;

// A connection whose client takes turnAround after each answer, for as
// many requests as it takes the wait to settle.
void Serve(NextRequestWait& wait, Clock::time_point& now, Clock::duration turnAround, int requests = 40) {
   for (int i = 0; i < requests; ++i) {
      wait.Answered(now);
      now += turnAround;
      wait.Received(now);
      now += us(50);  // the request's work
   }
}

TEST(NextRequestWait, FollowsTheTurnAroundWithinItsBounds) {
   const us floor = NextRequestWait::kFloor, cap = NextRequestWait::kCap;
   struct Case {
      Clock::duration turnAround;
      us expected;
      bool mayEndLate;  // the client keeps up
   } cases[] = {
      {us(0), floor, true},                      // pipelined requests
      {us(100), floor, true},                    // twice it is below the floor
      {us(300), us(600), true},
      {us(900), us(1800), true},
      {cap * 3 / 4, cap, true},                  // twice it is above the cap
      {cap, cap, true},
      {cap + us(300), floor, false},             // a client that thinks between its calls
      {std::chrono::minutes(5), floor, false},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(std::chrono::duration_cast<us>(c.turnAround).count());
      NextRequestWait wait;
      EXPECT_EQ(wait.Get(), floor);  // nothing measured yet
      EXPECT_FALSE(wait.MayEndLate());
      Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
      Serve(wait, now, c.turnAround);
      EXPECT_EQ(wait.MayEndLate(), c.mayEndLate);
      // the average settles to within its last steps (a quarter each)
      EXPECT_NEAR(wait.Get().count(), c.expected.count(), 8);
      EXPECT_GE(wait.Get(), floor);
      EXPECT_LE(wait.Get(), cap);
   }
}

TEST(NextRequestWait, MovesWithTheClientAndCountsOnlyTheFirstBytesAfterAnAnswer) {
   NextRequestWait wait;
   Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
   Serve(wait, now, us(500));
   EXPECT_NEAR(wait.Get().count(), 1000, 8);

   // more bytes of the same request, or bytes with no answer before them,
   // are no turn-around
   wait.Answered(now);
   now += us(500);
   wait.Received(now);
   for (int i = 0; i < 10; ++i) {
      now += std::chrono::seconds(1);
      wait.Received(now);
   }
   EXPECT_NEAR(wait.Get().count(), 1000, 8);

   // one idle minute between calls weighs no more than a slow turn-around,
   // and a few quick ones bring the wait back
   wait.Answered(now);
   now += std::chrono::minutes(1);
   wait.Received(now);
   EXPECT_EQ(wait.Get(), NextRequestWait::kCap);
   Serve(wait, now, us(500), 12);
   EXPECT_NEAR(wait.Get().count(), 1000, 200);

   // a client that starts thinking between its calls soon gets the floor
   Serve(wait, now, std::chrono::milliseconds(10), 4);
   EXPECT_EQ(wait.Get(), NextRequestWait::kFloor);
}

// Many such clients at once would each hold a worker for the cap.
TEST(NextRequestWait, AClientThatThinksFromItsFirstCallNeverGetsMoreThanTheFloor) {
   const Clock::duration thinks[] = {NextRequestWait::kCap + us(1), std::chrono::milliseconds(10)};
   for (Clock::duration think : thinks) {
      NextRequestWait wait;
      Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
      for (int i = 0; i < 10; ++i) {
         Serve(wait, now, think, 1);
         EXPECT_EQ(wait.Get(), NextRequestWait::kFloor) << i;
         EXPECT_FALSE(wait.MayEndLate()) << i;  // its wait ends on time
      }
   }
}

}  // namespace
