// What a listener finds at its socket path, and what it may remove.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "test/ServerFixture.h"
#include "transport/SocketFile.h"

namespace ZeltaTest {
namespace {

using Tovan::Transport::SocketPathState;

// A socket bound at path; listening when listen is set, otherwise closed at
// once (a stale file). Returns the descriptor of a listening one.
int BindAt(const std::string& path, bool listen) {
   int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
   sockaddr_un addr{};
   addr.sun_family = AF_UNIX;
   std::memcpy(addr.sun_path, path.data(), path.size());
   if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
   if (listen && ::listen(fd, 4) == 0) return fd;
   ::close(fd);
   return -1;
}

class SocketFileTest : public ::testing::Test {
public:
   void TearDown() override {
      if (listener >= 0) ::close(listener);
      ::unlink(path.c_str());
      ::rmdir(dir.c_str());
   }
   std::string dir = MakeTempDir();
   std::string path = dir + "/s";
   int listener = -1;
};

TEST_F(SocketFileTest, WhatIsFoundAndWhetherItIsClaimed) {
   struct Case {
      const char* name;
      std::function<void(SocketFileTest&)> make;
      SocketPathState state;
      int claimError;  // 0: the path is free for bind afterwards
      bool fileStays;
   } cases[] = {
      {"nothing", [](SocketFileTest&) {}, SocketPathState::absent, 0, false},
      {"stale socket", [](SocketFileTest& t) { BindAt(t.path, false); }, SocketPathState::stale, 0, false},
      {"live socket", [](SocketFileTest& t) { t.listener = BindAt(t.path, true); }, SocketPathState::live, EADDRINUSE,
       true},
      {"plain file", [](SocketFileTest& t) { std::ofstream(t.path) << "x"; }, SocketPathState::notSocket, EADDRINUSE,
       true},
   };
   for (const auto& k : cases) {
      k.make(*this);
      int error = -1;
      EXPECT_EQ(Tovan::Transport::ProbeSocketPath(path, error), k.state) << k.name;
      std::string reason;
      auto ec = Tovan::Transport::ClaimSocketPath(path, reason);
      EXPECT_EQ(ec.value(), k.claimError) << k.name;
      EXPECT_EQ(reason.empty(), k.claimError == 0) << k.name;
      if (k.claimError) {
         EXPECT_NE(reason.find(path), std::string::npos) << reason;
      }
      struct stat st;
      EXPECT_EQ(::lstat(path.c_str(), &st) == 0, k.fileStays) << k.name;
      if (listener >= 0) ::close(listener);
      listener = -1;
      ::unlink(path.c_str());
   }
}

TEST_F(SocketFileTest, OnlyTheFileBoundIsRemoved) {
   BindAt(path, false);
   auto id = Tovan::Transport::IdentifySocketFile(path);
   ASSERT_TRUE(id.known);
   // Replaced by another socket: left alone. The first one is moved aside,
   // not removed, so that its inode cannot be reused for the second.
   std::string aside = path + ".old";
   ASSERT_EQ(::rename(path.c_str(), aside.c_str()), 0);
   BindAt(path, false);
   EXPECT_FALSE(Tovan::Transport::RemoveOwnSocketFile(path, id));
   auto other = Tovan::Transport::IdentifySocketFile(path);
   EXPECT_TRUE(other.known);
   EXPECT_TRUE(Tovan::Transport::RemoveOwnSocketFile(path, other));
   EXPECT_FALSE(Tovan::Transport::IdentifySocketFile(path).known);
   EXPECT_FALSE(Tovan::Transport::RemoveOwnSocketFile(path, other));
   ::unlink(aside.c_str());
}

}  // namespace
}  // namespace ZeltaTest
