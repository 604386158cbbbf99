#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "Kelvo/System/WaitingSocket.h"

using namespace Kelvo::System;

namespace {

struct SocketPair {
   int fds[2] = {-1, -1};
   SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds), 0); }
   ~SocketPair() {
      for (int fd : fds)
         if (fd >= 0) ::close(fd);
   }
   void Send(const std::string& text) const {
      ASSERT_EQ(::send(fds[1], text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
   }
};

// Each outcome, several times in a row, so that receives that skip the poll
// after a missed one are covered as well as those that poll.
TEST(WaitingSocket, ReceivesWhatCameEndOfFileAndNothingWithinTheWait) {
   SocketPair pair;
   ASSERT_TRUE(MakeWaitingSocket(pair.fds[0], std::chrono::milliseconds(1)));
   char buffer[64];
   for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(round);
      pair.Send("next request");
      ASSERT_EQ(ReceiveWaiting(pair.fds[0], buffer, sizeof buffer), 12);
      EXPECT_EQ(std::string(buffer, 12), "next request");

      errno = 0;
      EXPECT_EQ(ReceiveWaiting(pair.fds[0], buffer, sizeof buffer), -1);
      EXPECT_EQ(errno, EAGAIN);
   }
   ::shutdown(pair.fds[1], SHUT_WR);
   for (int round = 0; round < 20; ++round) EXPECT_EQ(ReceiveWaiting(pair.fds[0], buffer, sizeof buffer), 0);
}

TEST(WaitingSocket, ReportsAReceiveThatFails) {
   char buffer[8];
   int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // never connected
   ASSERT_GE(fd, 0);
   for (int round = 0; round < 20; ++round) {
      errno = 0;
      EXPECT_EQ(ReceiveWaiting(fd, buffer, sizeof buffer), -1);
      EXPECT_EQ(errno, ENOTCONN);
   }
   ::close(fd);
}

}  // namespace
