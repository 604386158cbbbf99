#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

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

}  // namespace
