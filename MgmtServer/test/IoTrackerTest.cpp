// The I/O tracker in a program that exports the tracker's definitions as the
// daemon does: calls from C++ and from the embedded interpreter are timed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "Kelvo/Service/Config.h"
#include "Kelvo/System/Time.h"
#include "ZeltaMgmt/IoTracker.h"
#include "ZeltaTest/Log.h"
#include "ZeltaTest/Python.h"

using Kelvo::Ref;
using Kelvo::Service::ConfigSection;
using ZeltaTest::LogLinesWith;

namespace {

// Path of the test app's log file, set once by AppEnvironment::SetUp; the log is shared by all
// tests, so most checks compare line counts taken before and after the call under test.
std::string gLogFile;
// Directory of the log file; every FIFO and scratch file of these tests is created here.
std::string gDir;

class AppEnvironment : public ::testing::Environment {
public:
   void SetUp() override {
      gLogFile = ZeltaTest::CreateTestApp("iotracker-test", "verbose");
      // Everything up to the last '/' is the directory; without a '/' rfind gives npos and the
      // whole string is kept.
      gDir = gLogFile.substr(0, gLogFile.rfind('/'));
   }
   // A negative threshold turns the tracker off (see OffPassesCallsThroughUntimed), so nothing is
   // timed once the environment is torn down.
   void TearDown() override { IoTracker::Init(Section("-1").get()); }

   // Builds a section holding only ioTracker/thresholdSec. The value stays a string so tests can
   // pass any text, such as a number too large for 64 bits of microseconds.
   static Ref<ConfigSection> Section(const std::string& thresholdSec) {
      Ref<ConfigSection> section(new ConfigSection("ZeltaDbgSvc"));
      section->SetString("ioTracker/thresholdSec", thresholdSec);
      return section;
   }
};
const auto* gApp = ::testing::AddGlobalTestEnvironment(new AppEnvironment);
// The Python statements import ctypes and os; the interpreter tests below use both modules without
// importing them.
const auto* gPython = ::testing::AddGlobalTestEnvironment(new ZeltaTest::PythonEnvironment("import ctypes, os\n"));

void SetThresholdSec(const std::string& seconds) { IoTracker::Init(AppEnvironment::Section(seconds).get()); }

// The kernel thread id, which is the key under /proc/self/task; pid_t from getpid would name the
// process, not the thread.
pid_t ThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// True while the thread is inside the openat system call (open and fopen
// use it), that is blocked opening a FIFO that has no writer yet.
bool InOpenAt(pid_t tid) {
   // The file's first field is the number of the call the thread is blocked in. It is "running"
   // when the thread is not in a call, so the extraction fails and the result is false.
   std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
   long number = -1;
   return (in >> number) && number == SYS_openat;
}

// A FIFO whose writer appears only once a reader waits in open: the
// reader's open is the injected slow call. Before the writer opens, `late`
// runs (it advances a test clock, or just waits).
class LateFifo {
public:
   // Any FIFO left by an earlier run is unlinked first, because mkfifo fails on an existing path.
   explicit LateFifo(const std::string& name) : _path(gDir + "/" + name) {
      ::unlink(_path.c_str());
      if (::mkfifo(_path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + _path);
   }
   // The writer captures this, so it is joined before the object and the FIFO go away.
   ~LateFifo() {
      if (_writer.joinable()) _writer.join();
      ::unlink(_path.c_str());
   }
   const std::string& Path() const { return _path; }

   // Starts the writer for a reader on thread `reader`.
   void OpenLate(pid_t reader, std::function<void()> late) {
      // Opening a FIFO blocks until both ends are open. The writer therefore waits until the
      // reader is blocked, then opens the write end, and this releases both opens.
      _writer = std::thread([this, reader, late] {
         // Polls up to 5000 times, 1 ms apart (about 5 s). If the reader is never seen in openat,
         // the writer carries on anyway so the thread still ends.
         for (int i = 0; i < 5000 && !InOpenAt(reader); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
         // Runs while the reader is blocked, so a clock advance made here falls inside the
         // reader's timed open.
         late();
         // The fd only serves to complete the rendezvous and is closed at once.
         int fd = ::open(_path.c_str(), O_WRONLY);
         if (fd >= 0) ::close(fd);
      });
   }
   // Must follow OpenLate: joining a thread that never started throws std::system_error.
   void Join() { _writer.join(); }

private:
   std::string _path;
   std::thread _writer;
};

// The reader's slow open: the writer comes after the test clock moved by advanceUs.
int OpenSlowly(LateFifo& fifo, Kelvo::System::TestClock& clock, int64_t advanceUs) {
   // The tid is taken on the calling thread, which is the one about to block, so the writer
   // watches the right thread.
   fifo.OpenLate(ThreadId(), [&clock, advanceUs] { clock.Advance(advanceUs); });
   int fd = ::open(fifo.Path().c_str(), O_RDONLY);
   // The writer is joined before returning so the clock advance is finished before the log is
   // read.
   fifo.Join();
   if (fd >= 0) ::close(fd);
   // The fd is already closed; callers use only its sign.
   return fd;
}

size_t GilWarnings() { return LogLinesWith(gLogFile, "Python GIL is held to do expensive IO call by").size(); }

class IoTrackerTest : public ::testing::Test {
protected:
   // Leaves the tracker off after each test, so a threshold set here cannot cause reports in the
   // next test.
   void TearDown() override { SetThresholdSec("-1"); }
};

// Missing section, subsection or key all give the 10'000'000 µs default. "3" becomes 3'000'000 µs
// and "0" stays 0. The huge value would overflow when multiplied by 1'000'000, and is expected to
// end up at INT64_MAX.
TEST_F(IoTrackerTest, ThresholdComesFromTheIoTrackerSectionInSeconds) {
   struct Case {
      const char* name;
      std::function<Ref<ConfigSection>()> section;
      int64_t thresholdUs;
   } cases[] = {
      {"no section", [] { return Ref<ConfigSection>(); }, 10'000'000},
      {"no ioTracker", [] { return Ref<ConfigSection>(new ConfigSection("ZeltaDbgSvc")); }, 10'000'000},
      {"no thresholdSec",
       [] {
          Ref<ConfigSection> s(new ConfigSection("ZeltaDbgSvc"));
          s->SetString("ioTracker/other", "1");
          return s;
       },
       10'000'000},
      {"3", [] { return AppEnvironment::Section("3"); }, 3'000'000},
      {"0", [] { return AppEnvironment::Section("0"); }, 0},
      {"huge", [] { return AppEnvironment::Section("9223372036854775807"); }, INT64_MAX},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // An empty Ref gives a null pointer here, which is the "no section" case.
      IoTracker::Init(c.section().get());
      EXPECT_EQ(IoTracker::GetThresholdUs(), c.thresholdUs);
   }
   for (const char* negative : {"-1", "-5"}) {
      SetThresholdSec(negative);
      // Only the sign is checked for negative values; the exact stored number is not pinned.
      EXPECT_LT(IoTracker::GetThresholdUs(), 0) << negative;
   }
   // Each Init writes one line with the configured seconds. "3" and "-5" are configured only in
   // this test, so each is expected exactly once in the shared log.
   EXPECT_EQ(LogLinesWith(gLogFile, "[IoTracker] Initialized IoTracker. thresholdSec: 3").size(), 1u);
   EXPECT_EQ(LogLinesWith(gLogFile, "[IoTracker] Initialized IoTracker. thresholdSec: -5").size(), 1u);
}

// With a 1 s threshold: 999'999 µs is not reported, exactly 1'000'000 µs is (the comparison
// includes equality), and 2'345'678 µs is reported as 2345 ms, with the sub-millisecond part
// dropped.
TEST_F(IoTrackerTest, CallThatTakesTheThresholdIsReportedAndOneMicrosecondLessIsNot) {
   SetThresholdSec("1");
   // The expected durations equal the advances exactly, so the timed calls read this clock and not
   // real time.
   Kelvo::System::TestClock clock;
   LateFifo justBelow("below"), exactly("exactly"), above("above");
   ASSERT_GE(OpenSlowly(justBelow, clock, 999'999), 0);
   ASSERT_GE(OpenSlowly(exactly, clock, 1'000'000), 0);
   ASSERT_GE(OpenSlowly(above, clock, 2'345'678), 0);
   // Not only the report but any line naming this FIFO is absent.
   EXPECT_TRUE(LogLinesWith(gLogFile, justBelow.Path()).empty());
   // The call is made through open but reported as open64.
   auto lines = LogLinesWith(gLogFile, "open64 on '" + exactly.Path() + "' took over 1000 ms");
   ASSERT_EQ(lines.size(), 1u);
   // A plain report is written at info level, unlike the lock warning checked later.
   EXPECT_NE(lines[0].find(" info "), std::string::npos) << lines[0];
   EXPECT_NE(lines[0].find("] [IoTracker] open64"), std::string::npos) << lines[0];
   // the measured duration, not the threshold
   EXPECT_EQ(LogLinesWith(gLogFile, "open64 on '" + above.Path() + "' took over 2345 ms").size(), 1u);
}

TEST_F(IoTrackerTest, OffPassesCallsThroughUntimed) {
   SetThresholdSec("-1");
   Kelvo::System::TestClock clock;
   LateFifo fifo("off");
   // An advance of 60 s, far above any threshold, still yields no line.
   ASSERT_GE(OpenSlowly(fifo, clock, 60'000'000), 0);
   struct stat st;
   // The stat call is also made while the tracker is off, and it must work and leave no line
   // either.
   EXPECT_EQ(::stat(fifo.Path().c_str(), &st), 0);
   EXPECT_TRUE(LogLinesWith(gLogFile, fifo.Path()).empty());
}

// Uses real time (no TestClock) and a 50 ms wait. Threshold 0 reports every call, including the
// writer thread's own open, and the lock warning is not expected even though the interpreter lock
// is held.
TEST_F(IoTrackerTest, ZeroReportsEveryCallWithItsRealDurationAndNeverTheLockWarning) {
   SetThresholdSec("0");
   const size_t warnings = GilWarnings();
   LateFifo fifo("zero");
   {
      ZeltaTest::Gil gil;
      fifo.OpenLate(ThreadId(), [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
      int fd = ::open(fifo.Path().c_str(), O_RDONLY);
      fifo.Join();
      ASSERT_GE(fd, 0);
      ::close(fd);
   }
   // the reader's open and the writer's
   auto lines = LogLinesWith(gLogFile, "open64 on '" + fifo.Path() + "' took over ");
   ASSERT_EQ(lines.size(), 2u);
   long longest = 0;
   for (const auto& line : lines)
      longest = std::max(longest, std::strtol(line.substr(line.rfind("took over ") + 10).c_str(), nullptr, 10));
   // the clock ticks every few milliseconds
   EXPECT_GE(longest, 40);
   // Holding the lock with threshold 0 must not add a warning.
   EXPECT_EQ(GilWarnings(), warnings);
}

// Threshold 0 makes each failing call produce one report. errno is then checked, so writing the
// report must leave the call's errno intact.
TEST_F(IoTrackerTest, FailingCallsKeepTheirErrnoAfterTheReport) {
   SetThresholdSec("0");
   const std::string missing = gDir + "/missing";
   struct stat st;
   char resolved[PATH_MAX];
   struct Case {
      // The subject is what appears between the quotes: the path as passed, so "missing" is not
      // resolved for openat, and "fd -1" for fstat.
      const char* name;  // as reported
      std::string subject;
      std::function<bool()> fails;
      int err;
   } cases[] = {
      {"open64", missing, [&] { return ::open(missing.c_str(), O_RDONLY) == -1; }, ENOENT},
      {"openat64", "missing", [&] { return ::openat(-1, "missing", O_RDONLY) == -1; }, EBADF},
      {"fopen64", missing, [&] { return std::fopen(missing.c_str(), "r") == nullptr; }, ENOENT},
      {"stat64", missing, [&] { return ::stat(missing.c_str(), &st) == -1; }, ENOENT},
      {"lstat64", missing, [&] { return ::lstat(missing.c_str(), &st) == -1; }, ENOENT},
      {"fstat64", "fd -1", [&] { return ::fstat(-1, &st) == -1; }, EBADF},
      {"fstatat64", missing, [&] { return ::fstatat(AT_FDCWD, missing.c_str(), &st, 0) == -1; }, ENOENT},
      {"access", missing, [&] { return ::access(missing.c_str(), R_OK) == -1; }, ENOENT},
      {"unlink", gDir, [&] { return ::unlink(gDir.c_str()) == -1; }, EISDIR},
      {"realpath", missing, [&] { return ::realpath(missing.c_str(), resolved) == nullptr; }, ENOENT},
      {"creat64", gDir, [&] { return ::creat(gDir.c_str(), 0600) == -1; }, EISDIR},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // The count is taken first because "missing" is the subject of several cases in the same
      // log.
      const size_t before = LogLinesWith(gLogFile, std::string(c.name) + " on '" + c.subject + "'").size();
      // errno is cleared so a value left from an earlier case cannot satisfy the check.
      errno = 0;
      ASSERT_TRUE(c.fails());
      EXPECT_EQ(errno, c.err);
      EXPECT_EQ(LogLinesWith(gLogFile, std::string(c.name) + " on '" + c.subject + "'").size(), before + 1);
   }
}

// open and openat take mode as a variadic argument that only O_CREAT or O_TMPFILE use. Each mode
// is checked with the tracker off and with it reporting.
TEST_F(IoTrackerTest, ModeArgumentReachesTheCallOnlyWhenTheFlagsNeedOne) {
   // A zero umask makes the resulting permission bits equal the requested mode; the old mask is
   // restored at the end.
   const mode_t mask = ::umask(0);
   for (const char* threshold : {"-1", "0"}) {
      SCOPED_TRACE(threshold);
      SetThresholdSec(threshold);
      const std::string path = gDir + "/created-" + threshold;
      int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0640);
      ASSERT_GE(fd, 0);
      struct stat st;
      ASSERT_EQ(::fstat(fd, &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0640u);
      ::close(fd);
      // O_TMPFILE creates an unnamed file in gDir, whose permissions come from 0604.
      fd = ::openat(AT_FDCWD, gDir.c_str(), O_TMPFILE | O_RDWR, 0604);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::fstat(fd, &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0604u);
      ::close(fd);
      // no mode: the file opens as it is
      fd = ::open(path.c_str(), O_RDONLY);
      EXPECT_GE(fd, 0);
      ::close(fd);
      ::unlink(path.c_str());
   }
   ::umask(mask);
}

// A slow call made while holding the interpreter lock adds a warning-level line. A backtrace
// follows it, in which each frame line has the form "(symbol+offset)".
TEST_F(IoTrackerTest, SlowCallWithTheInterpreterLockHeldAddsTheWarningWithABacktrace) {
   SetThresholdSec("1");
   Kelvo::System::TestClock clock;
   LateFifo fifo("gil");
   const size_t warnings = GilWarnings();
   // Earlier tests may already have logged frames of open, so the count is relative.
   const size_t openFrames = LogLinesWith(gLogFile, "(open+").size();
   {
      ZeltaTest::Gil gil;
      ASSERT_GE(OpenSlowly(fifo, clock, 1'500'000), 0);
   }
   EXPECT_EQ(LogLinesWith(gLogFile, "open64 on '" + fifo.Path() + "' took over 1500 ms").size(), 1u);
   auto lines = LogLinesWith(gLogFile, "Python GIL is held to do expensive IO call by");
   ASSERT_EQ(lines.size(), warnings + 1);
   EXPECT_NE(lines.back().find(" warning "), std::string::npos) << lines.back();
   // the backtrace follows, one frame a line, through the call
   EXPECT_EQ(LogLinesWith(gLogFile, "(open+").size(), openFrames + 1);
}

// The warning depends on the calling thread holding the lock: here the main thread holds it while
// the other thread makes the slow call.
TEST_F(IoTrackerTest, SlowCallOfAThreadWithoutTheLockHasNoWarningWhileAnotherHoldsIt) {
   SetThresholdSec("1");
   Kelvo::System::TestClock clock;
   LateFifo fifo("nogil");
   const size_t warnings = GilWarnings();
   {
      ZeltaTest::Gil gil;
      // OpenSlowly runs on the other thread, so the writer watches that thread's tid.
      std::thread other([&] { EXPECT_GE(OpenSlowly(fifo, clock, 1'000'000), 0); });
      other.join();
   }
   EXPECT_EQ(LogLinesWith(gLogFile, "open64 on '" + fifo.Path() + "' took over 1000 ms").size(), 1u);
   EXPECT_EQ(GilWarnings(), warnings);
}

// The embedded interpreter's own calls reach the program's definitions: its
// file object releases the lock around open, ctypes' PyDLL keeps it.
TEST_F(IoTrackerTest, SlowCallsOfThePythonProgramAreReported) {
   SetThresholdSec("1");
   Kelvo::System::TestClock clock;
   LateFifo released("py-released"), held("py-held");
   const size_t warnings = GilWarnings();
   // RunPython runs the code on this thread, so the writer waits for this tid to block in openat.
   const pid_t self = ThreadId();
   {
      ZeltaTest::Gil gil;
      released.OpenLate(self, [&clock] { clock.Advance(1'200'000); });
      // Py_file_input runs the text as statements. A null result means a Python exception, which
      // PyErr_Print shows before the assertion fails.
      PyObject* r = ZeltaTest::RunPython("open('" + released.Path() + "', 'rb').close()\n", Py_file_input);
      if (!r) PyErr_Print();
      ASSERT_NE(r, nullptr);
      Py_DECREF(r);
      released.Join();
   }
   // Only the part from " on '" is matched, so the reported name of the interpreter's open is not
   // pinned.
   EXPECT_EQ(LogLinesWith(gLogFile, " on '" + released.Path() + "' took over 1200 ms").size(), 1u);
   EXPECT_EQ(GilWarnings(), warnings);
   {
      ZeltaTest::Gil gil;
      held.OpenLate(self, [&clock] { clock.Advance(1'300'000); });
      // PyDLL(None) reaches the program's own symbols, so this open is the program's exported one,
      // called with the lock kept. It returns a raw fd, which os.close releases.
      PyObject* r = ZeltaTest::RunPython("os.close(ctypes.PyDLL(None).open(b'" + held.Path() + "', os.O_RDONLY))\n",
                                         Py_file_input);
      if (!r) PyErr_Print();
      ASSERT_NE(r, nullptr);
      Py_DECREF(r);
      held.Join();
   }
   EXPECT_EQ(LogLinesWith(gLogFile, "open64 on '" + held.Path() + "' took over 1300 ms").size(), 1u);
   // Only the call made with the lock held adds a warning.
   EXPECT_EQ(GilWarnings(), warnings + 1);
}

TEST_F(IoTrackerTest, PythonFileCallsAreSeen) {
   SetThresholdSec("0");
   const std::string path = gDir + "/python-file";
   // The lock stays held until the end of the test.
   ZeltaTest::Gil gil;
   PyObject* r = ZeltaTest::RunPython("p = '" + path + "'\nopen(p, 'w').close()\nos.stat(p)\nos.lstat(p)\n"
                                      "os.access(p, os.R_OK)\nos.path.realpath(p)\nos.unlink(p)\n",
                                      Py_file_input);
   if (!r) PyErr_Print();
   ASSERT_NE(r, nullptr);
   Py_DECREF(r);
   // realpath is run by the script but is not among the checked names.
   for (const char* name : {"stat64", "lstat64", "access", "unlink"}) {
      SCOPED_TRACE(name);
      EXPECT_FALSE(LogLinesWith(gLogFile, std::string(name) + " on '" + path + "' took over").empty());
   }
   EXPECT_FALSE(LogLinesWith(gLogFile, "open64 on '" + path + "' took over").empty());
}

}  // namespace
