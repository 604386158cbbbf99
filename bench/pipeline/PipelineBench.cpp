// Calls through the adapter server against the bare hops they are built on.
//
// Native: callers each send a no-op call into a native object and wait for
// its answer, against posting a job to a work queue of the same pool and
// waiting for it (the bare hop). Python: the same call into a
// Python-implemented object from 1, 8 and 64 callers, set against the
// native call and the bare hop, beside calling the Python method from C++
// under the interpreter lock with a thread state kept per thread (on one
// thread: the main thread's own state, the floor). Overload: a burst of ten times the queue
// bound while the worker is held; exactly the excess must be refused and
// the queue never grows past its bound.
//
// The interpreter starts on the main thread before any benchmark runs, so
// the 1-thread cases (run on the main thread) use its thread state.
// Compare figures within one run: --benchmark_enable_random_interleaving
// with repetitions; the closing table gives medians and ratios. The per-call
// counters are the whole process's, callers included: the caller's wait is
// part of every hop measured here.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "CallCounters.h"
#include "Kelvo/Service/App.h"
#include "Kelvo/System/ThreadPool.h"
#include "Ovrel/Faults.h"
#include "Ovrel/LoopbackTransport.h"
#include "PyCppOvrel/Module.h"
#include "PyCppOvrel/PyMoManager.h"
#include "RatioReporter.h"
#include "SampleTypes.h"
#include "ZeltaOvrel/AdapterServerImpl.h"
#include "ZeltaTest/Echo.h"
#include "ZeltaTest/Threads.h"

using Kelvo::Ref;

namespace {

constexpr int kCallers = 8;
constexpr int kManyCallers = 64;
constexpr uint32_t kBound = 1000;

struct World {
   Ref<ZeltaOvrel::AdapterServerImpl> server;
   Ref<Kelvo::System::WorkQueue> bareQueue;
   Ref<Ovrel::MoRef> nativeRef, pythonRef;
   Ovrel::ManagedMethod* noop = nullptr;
   PyObject* pythonObject = nullptr;
};

World& Get() {
   static World* world = [] {
      auto* w = new World();
      std::string dir = "/tmp/pipeline-bench-" + std::to_string(::getpid());
      Kelvo::Service::SetAppInfo("pipeline-bench", "1.0.0", "1");
      Ref<Kelvo::Service::Config> config = Kelvo::Service::CreateScratchConfig();
      config->GetRoot()->SetString("log/directory", dir);
      config->GetRoot()->SetString("log/level", "error");
      config->GetRoot()->SetBool("log/outputToConsole", false);
      Kelvo::Service::CreateApp(config);
      Ovrel::InitializeStaticTypes();

      w->server = new ZeltaOvrel::AdapterServerImpl(kBound);
      Ovrel::SetAdapterServer(w->server.get());
      w->bareQueue = Kelvo::System::GetThreadPool().CreateWorkQueue({"wq.bare", 16, "", 1, nullptr});
      w->noop = ZeltaSample::GetEchoType()->GetMethod("noop");

      Ref<ZeltaTest::Echo> native(new ZeltaTest::Echo("native-1"));
      w->server->RegisterObject(native.get());
      w->nativeRef = native->_GetRef();

      PyImport_AppendInittab("PyCppOvrel", &PyCppOvrelModule_Init);
      Py_InitializeEx(0);
      PyObject* ns = PyDict_New();
      PyDict_SetItemString(ns, "__builtins__", PyEval_GetBuiltins());
      PyObject* done = PyRun_String(
         "import PyCppOvrel\n"
         "class Echo(PyCppOvrel.ManagedObject):\n"
         "    def Noop(self):\n"
         "        return None\n"
         "obj = Echo('zelta.sample.Echo', 'python-1')\n",
         Py_file_input, ns, ns);
      if (!done) PyErr_Print();
      Py_XDECREF(done);
      w->pythonObject = PyDict_GetItemString(ns, "obj");
      Py_INCREF(w->pythonObject);
      Ref<Ovrel::ManagedObject> python = PyCppOvrel::PyMoManager::Instance()->CreateManagedObject(w->pythonObject);
      w->server->RegisterObject(python.get());
      w->pythonRef = python->_GetRef();
      PyEval_SaveThread();
      return w;
   }();
   return *world;
}

void CallThroughAdapterServer(benchmark::State& state, Ovrel::MoRef* ref) {
   World& w = Get();
   Ref<Ovrel::Session> session(new Ovrel::SessionImpl("bench"));
   ZeltaBench::CallCounters counters(state, ZeltaBench::CallCounters::kWithCallers);
   for (auto _ : state) {
      Ref<Ovrel::RecordingResponse> response(new Ovrel::RecordingResponse());
      Ovrel::SendCall(*w.server, session.get(), ref, w.noop, {}, Ref<Ovrel::RequestContext>(new Ovrel::RequestContext()).get(),
                      response.get());
      if (!response->WaitAnswered(10'000'000) || response->HasFault()) {
         state.SkipWithError("call failed");
         break;
      }
   }
   counters.Report(state);
   // The pool's size after the run: workers added by its stuck-worker monitor show here.
   if (state.thread_index() == 0) {
      state.counters["pool_threads"] = benchmark::Counter(Kelvo::System::GetThreadPool().GetThreadCount());
   }
   state.SetItemsProcessed(state.iterations());
}

void BM_AdapterServerNativeNoop(benchmark::State& state) { CallThroughAdapterServer(state, Get().nativeRef.get()); }

void BM_BarePostAndWait(benchmark::State& state) {
   World& w = Get();
   ZeltaBench::CallCounters counters(state, ZeltaBench::CallCounters::kWithCallers);
   for (auto _ : state) {
      struct Done {
         std::mutex m;
         std::condition_variable cv;
         bool done = false;
      };
      auto done = std::make_shared<Done>();
      w.bareQueue->Enqueue([done] {
         { std::lock_guard<std::mutex> g(done->m); done->done = true; }
         done->cv.notify_all();
      });
      std::unique_lock<std::mutex> g(done->m);
      done->cv.wait(g, [&] { return done->done; });
   }
   counters.Report(state);
   state.SetItemsProcessed(state.iterations());
}

void BM_AdapterServerPythonNoop(benchmark::State& state) { CallThroughAdapterServer(state, Get().pythonRef.get()); }

void CallPythonUnderGil(benchmark::State& state) {
   World& w = Get();
   ZeltaBench::CallCounters counters(state, ZeltaBench::CallCounters::kWithCallers);
   for (auto _ : state) {
      PyGILState_STATE s = PyGILState_Ensure();
      PyObject* r = PyObject_CallMethod(w.pythonObject, "Noop", nullptr);
      Py_XDECREF(r);
      PyGILState_Release(s);
      if (!r) {
         state.SkipWithError("call failed");
         break;
      }
   }
   counters.Report(state);
   state.SetItemsProcessed(state.iterations());
}

void BM_PythonCallUnderGil(benchmark::State& state) { CallPythonUnderGil(state); }

// The thread's state is created once, outside the timed loop.
void BM_PythonCallUnderGilKeptState(benchmark::State& state) {
   PyGILState_STATE outer = PyGILState_Ensure();
   PyThreadState* mine = PyEval_SaveThread();
   CallPythonUnderGil(state);
   PyEval_RestoreThread(mine);
   PyGILState_Release(outer);
}

long ResidentKb() {
   std::ifstream statm("/proc/self/statm");
   long pages = 0, resident = 0;
   statm >> pages >> resident;
   return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// One held worker, then 10 x bound calls: bound accepted, the rest refused.
void BM_OverloadBurst(benchmark::State& state) {
   World& w = Get();
   Kelvo::System::ThreadPoolConfig one;
   one.minThreads = one.maxThreads = 1;
   auto pool = Kelvo::System::CreateThreadPool(one);
   Ref<Ovrel::Session> session(new Ovrel::SessionImpl("bench"));
   long rssBefore = ResidentKb();
   long rssMax = rssBefore;
   int64_t refusedTotal = 0;
   for (auto _ : state) {
      Ref<ZeltaOvrel::AdapterServerImpl> server(new ZeltaOvrel::AdapterServerImpl(kBound, pool.get()));
      auto latch = std::make_shared<ZeltaTest::Latch>();
      pool->Post([latch] { latch->Wait(); });
      std::vector<Ref<Ovrel::RecordingResponse>> responses;
      responses.reserve(10 * kBound);
      for (uint32_t i = 0; i < 10 * kBound; ++i) {
         Ref<Ovrel::RecordingResponse> r(new Ovrel::RecordingResponse());
         Ovrel::SendCall(*server, session.get(), w.nativeRef.get(), w.noop, {}, nullptr, r.get());
         responses.push_back(r);
      }
      size_t pending = server->GetPendingCount();
      int64_t refused = 0;
      for (auto& r : responses) refused += r->GetAnswerCount() == 1 && r->HasFault();
      refusedTotal += refused;
      latch->Open();
      for (auto& r : responses)
         if (!r->WaitAnswered(30'000'000)) state.SkipWithError("an accepted call was lost");
      int64_t faults = 0;
      for (auto& r : responses) faults += r->HasFault();
      if (pending != kBound || refused != 9 * kBound || faults != 9 * kBound) {
         state.SkipWithError("the burst did not refuse exactly the excess");
         break;
      }
      rssMax = std::max(rssMax, ResidentKb());
   }
   state.counters["refused_per_burst"] = benchmark::Counter(static_cast<double>(refusedTotal) / state.iterations());
   state.counters["rss_growth_kb"] = benchmark::Counter(static_cast<double>(rssMax - rssBefore));
   state.SetItemsProcessed(state.iterations() * 10 * kBound);
   pool->Shutdown(5'000'000);
}

}  // namespace

BENCHMARK(BM_AdapterServerNativeNoop)->Threads(1)->Threads(kCallers)->Threads(kManyCallers)->UseRealTime();
BENCHMARK(BM_BarePostAndWait)->Threads(1)->Threads(kCallers)->Threads(kManyCallers)->UseRealTime();
BENCHMARK(BM_AdapterServerPythonNoop)->Threads(1)->Threads(kCallers)->Threads(kManyCallers)->UseRealTime();
BENCHMARK(BM_PythonCallUnderGil)->Threads(1)->UseRealTime();
BENCHMARK(BM_PythonCallUnderGilKeptState)->Threads(kCallers)->Threads(kManyCallers)->UseRealTime();
BENCHMARK(BM_OverloadBurst)->Iterations(5)->UseRealTime();

// The console output ends with the calls/s of each case against the native
// call through the adapter server and against the bare hop, with as many
// callers; other formats are left as they are.
int main(int argc, char** argv) {
   return RunBenchmarksWithRatios(argc, argv, {"BM_AdapterServerNativeNoop", "BM_BarePostAndWait"}, [] { Get(); });
}
