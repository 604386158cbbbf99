/*
 * Exercises the thread pool's file-descriptor callbacks with pipes: a callback fires once when its
 * descriptor turns readable, runs on a pool thread, must register again to hear later data, and is
 * dropped by RemoveFdCallback or by a newer registration for the same descriptor; bad descriptors
 * throw. Settle waits briefly and then round-trips a posted task, so checks that a callback did
 * not run are made only after the pool had its chance.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <thread>

#include "Kelvo/Exception.h"
#include "Kelvo/System/ThreadPool.h"
#include "PoolTestSupport.h"

using namespace Kelvo::System;
using KelvoTest::EventCounter;

namespace {

struct Pipe {
   int fds[2] = {-1, -1};
   // Non-blocking ends let Drain stop at an empty pipe instead of blocking; close-on-exec keeps
   // them out of child processes.
   Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
   ~Pipe() {
      for (int fd : fds) if (fd >= 0) ::close(fd);
   }
   int Reader() const { return fds[0]; }
   void Write() const { ASSERT_EQ(::write(fds[1], "x", 1), 1); }
   void Drain() const {
      char buf[64];
      while (::read(fds[0], buf, sizeof buf) > 0) {
      }
   }
};

struct FdCallbackTest : ::testing::Test {
   // One to two threads, enough for a callback and a posted task.
   std::unique_ptr<ThreadPool> pool = [] {
      ThreadPoolConfig c;
      c.minThreads = 1;
      c.maxThreads = 2;
      return CreateThreadPool(c);
   }();

   bool Settle() {  // lets the watcher hand over anything already readable
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Returns false if WaitFor does not see the posted task run.
      EventCounter drained;
      pool->Post([&] { drained.Add(); });
      return drained.WaitFor(1);
   }
};

TEST_F(FdCallbackTest, CallbackRunsOnceOnAPoolThreadAndLeavesTheFdOpen) {
   Pipe pipe;
   EventCounter calls;
   std::thread::id callbackThread;
   pool->AddFdCallback(pipe.Reader(), [&] {
      callbackThread = std::this_thread::get_id();
      calls.Add();
   });
   ASSERT_TRUE(Settle());
   EXPECT_EQ(calls.Get(), 0);  // not readable yet
   pipe.Write();
   ASSERT_TRUE(calls.WaitFor(1));
   EXPECT_NE(callbackThread, std::this_thread::get_id());
   pipe.Write();  // still readable, but the callback was one-shot
   ASSERT_TRUE(Settle());
   EXPECT_EQ(calls.Get(), 1);
   // The pool leaves the descriptor open after the callback.
   EXPECT_NE(::fcntl(pipe.Reader(), F_GETFD), -1);
}

TEST_F(FdCallbackTest, CallbackThatRegistersAgainHearsEachEvent) {
   Pipe pipe;
   EventCounter calls;
   // Draining before registering again keeps the old byte from firing the new registration at
   // once; registration stops after two counted calls, so exactly three calls happen and the
   // fourth write finds no callback.
   std::function<void()> onReadable = [&] {
      pipe.Drain();
      if (calls.Get() < 2) pool->AddFdCallback(pipe.Reader(), onReadable);
      calls.Add();  // last: the test may end once the third call counts
   };
   pool->AddFdCallback(pipe.Reader(), onReadable);
   for (int i = 1; i <= 3; ++i) {
      pipe.Write();
      ASSERT_TRUE(calls.WaitFor(i)) << i;
   }
   pipe.Write();
   ASSERT_TRUE(Settle());
   EXPECT_EQ(calls.Get(), 3);
}

TEST_F(FdCallbackTest, RemoveAndReplaceAffectOnlyTheCallbackNotYetRun) {
   Pipe removed, replaced;
   EventCounter removedCalls, firstCalls, secondCalls;
   pool->AddFdCallback(removed.Reader(), [&] { removedCalls.Add(); });
   pool->RemoveFdCallback(removed.Reader());
   pool->RemoveFdCallback(removed.Reader());  // nothing left: no effect
   pool->AddFdCallback(replaced.Reader(), [&] { firstCalls.Add(); });
   // A second registration for the same descriptor takes the place of the first, so only
   // secondCalls may count.
   pool->AddFdCallback(replaced.Reader(), [&] { secondCalls.Add(); });
   removed.Write();
   replaced.Write();
   ASSERT_TRUE(secondCalls.WaitFor(1));
   ASSERT_TRUE(Settle());
   EXPECT_EQ(removedCalls.Get(), 0);
   EXPECT_EQ(firstCalls.Get(), 0);
}

TEST_F(FdCallbackTest, DescriptorsThatCannotBeWatchedAreRejected) {
   // The file is unlinked at once; its descriptor stays valid until closed.
   char path[] = "/tmp/kelvo-fd-test-XXXXXX";
   int regularFile = ::mkstemp(path);
   ASSERT_GE(regularFile, 0);
   ::unlink(path);
   // No descriptor can have this number (the kernel caps them far lower), so
   // no other thread can open one under it while the test runs.
   const int neverOpen = std::numeric_limits<int>::max();
   // -1 is refused as an argument, while a number no descriptor has and a regular file fail at the
   // system level.
   EXPECT_THROW(pool->AddFdCallback(-1, [] {}), Kelvo::InvalidArgumentException);
   EXPECT_THROW(pool->AddFdCallback(neverOpen, [] {}), Kelvo::SystemException);
   EXPECT_THROW(pool->AddFdCallback(regularFile, [] {}), Kelvo::SystemException);
   ::close(regularFile);
}

}  // namespace
