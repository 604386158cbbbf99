// ns per stat and fstat call: the C library's definition called directly
// (uninstrumented), then through the program's definition with tracking off
// and on (threshold 10 s: no call is slow, each costs two clock reads).
// Goal: tracking on adds under 50 ns per call. The system calls' own cost
// varies by far more than that on a virtual machine; the empty realpath,
// answered without one, shows the tracker's share alone.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "Kelvo/Service/Config.h"
#include "ZeltaMgmt/IoTracker.h"

namespace {

const char kPath[] = "/";

using Stat64Fn = int (*)(const char*, struct stat64*);
using Fstat64Fn = int (*)(int, struct stat64*);

// The C library's definitions, past the program's own.
Stat64Fn LibcStat() { return reinterpret_cast<Stat64Fn>(dlsym(RTLD_NEXT, "stat64")); }
Fstat64Fn LibcFstat() { return reinterpret_cast<Fstat64Fn>(dlsym(RTLD_NEXT, "fstat64")); }

void SetThresholdSec(const char* seconds) {
   Kelvo::Ref<Kelvo::Service::ConfigSection> section(new Kelvo::Service::ConfigSection("ZeltaDbgSvc"));
   section->SetString("ioTracker/thresholdSec", seconds);
   IoTracker::Init(section.get());
}

void Tracking(const benchmark::State& state) { SetThresholdSec(state.range(0) ? "10" : "-1"); }

void BM_StatLibc(benchmark::State& state) {
   Stat64Fn libc = LibcStat();
   struct stat64 st;
   for (auto _ : state) benchmark::DoNotOptimize(libc(kPath, &st));
}
BENCHMARK(BM_StatLibc);

void BM_StatTracked(benchmark::State& state) {
   Tracking(state);
   struct stat st;
   for (auto _ : state) benchmark::DoNotOptimize(::stat(kPath, &st));
   SetThresholdSec("-1");
}
BENCHMARK(BM_StatTracked)->ArgName("on")->Arg(0)->Arg(1);

void BM_FstatLibc(benchmark::State& state) {
   Fstat64Fn libc = LibcFstat();
   int fd = ::open(kPath, O_RDONLY);
   struct stat64 st;
   for (auto _ : state) benchmark::DoNotOptimize(libc(fd, &st));
   ::close(fd);
}
BENCHMARK(BM_FstatLibc);

void BM_FstatTracked(benchmark::State& state) {
   Tracking(state);
   int fd = ::open(kPath, O_RDONLY);
   struct stat st;
   for (auto _ : state) benchmark::DoNotOptimize(::fstat(fd, &st));
   ::close(fd);
   SetThresholdSec("-1");
}
BENCHMARK(BM_FstatTracked)->ArgName("on")->Arg(0)->Arg(1);

// realpath("") fails in the C library without a system call: what the
// tracker adds shows without the kernel's noise.
using RealpathFn = char* (*)(const char*, char*);

void BM_EmptyRealpathLibc(benchmark::State& state) {
   auto libc = reinterpret_cast<RealpathFn>(dlsym(RTLD_NEXT, "realpath"));
   char resolved[PATH_MAX];
   for (auto _ : state) benchmark::DoNotOptimize(libc("", resolved));
}
BENCHMARK(BM_EmptyRealpathLibc);

void BM_EmptyRealpathTracked(benchmark::State& state) {
   Tracking(state);
   char resolved[PATH_MAX];
   for (auto _ : state) benchmark::DoNotOptimize(::realpath("", resolved));
   SetThresholdSec("-1");
}
BENCHMARK(BM_EmptyRealpathTracked)->ArgName("on")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
