// Program entry: options, framework start, then the embedded Python program.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "FeatureState.h"
#include "Kelvo/Service/App.h"
#include "Kelvo/Service/Logger.h"
#include "Kelvo/System/Process.h"
#include "PyCppOvrel/Module.h"
#include "PythonMain.h"
#include "ZeltaMgmtServer.h"

#ifndef ZELTA_PRODUCT_VERSION
// Fallback used when the build supplies no version; the -v line pastes it with the build number,
// e.g. "0.0.0 build-0", and SetAppInfo receives it too.
#define ZELTA_PRODUCT_VERSION "0.0.0"
#endif
#ifndef ZELTA_BUILD_NUMBER
#define ZELTA_BUILD_NUMBER "0"
#endif

namespace {

// Application name used when neither -i nor -t picked one; -v and the quick-exit log line also
// print it.
const char kProgramName[] = "zeltatlrmgmtd";

void PrintUsage(const char* program) {
   std::printf("usage: %s [OPTION] ... [ file ] [arg] ...\n", program);
   std::printf("Options:\n");
   std::printf("    -h             Display this help message and exit\n");
   std::printf("    -v             Display version information and exit\n");
   std::printf("    -s             Initialize SSL module\n");
   std::printf("    -p <prefix>    Python prefix directory for search path\n");
   std::printf("    -l <logDir>    Log file directory\n");
   std::printf("    -c <cfg>       Default configuration file\n");
   std::printf("    -u <userCfg>   User configuration file\n");
}

void PrintVersion() {
   std::printf("%s %s %s\n", "Halvex TollanServer", kProgramName,
               ZELTA_PRODUCT_VERSION " build-" ZELTA_BUILD_NUMBER);
}

struct Options {
   std::string appName;
   std::string pythonHome = "/";
   std::optional<std::string> logDir, config, userConfig;
   bool interactive = false;
   bool initSsl = false;
};

// Appends the configured main program and its words when the command line
// names no Python program.
void AddConfiguredProgram(PythonArgv& argv, PythonRunOptions& run) {
   Kelvo::Ref<Kelvo::Service::ConfigSection> svc;
   // With no such section argv keeps only the program path, so Run stops with "Missed python main
   // file" unless the run is interactive.
   if (!Kelvo::Service::GetApp()->GetConfigSection("ZeltaMgmtServer/pythonSvc", svc)) return;
   // The configured level replaces the default only when the section exists.
   run.optimizationLevel = svc->GetInt("optimize", run.optimizationLevel);
   std::string main = svc->GetString("main", "");
   if (main.empty()) return;
   argv.Append(main);
   // Blank entries are skipped so they never reach the Python program as empty words.
   for (const auto& arg : svc->GetStringList("arg"))
      if (!arg.empty()) argv.Append(arg);
}

int Run(int argc, char** argv, const Options& o) {
   FeatureState_InitDeltaMode();
   PyCppOvrel::InitSystemFactory();
   PyCppOvrel::PyCppThread::InitThreadEnlistCallbacks();

   // -i and -t set appName to their own names; a run with neither uses kProgramName.
   const std::string appName = o.appName.empty() ? kProgramName : o.appName;
   Kelvo::Service::SetLoggerIdentifier("ZELTA");
   Kelvo::Service::SetAppInfo(appName, ZELTA_PRODUCT_VERSION, ZELTA_BUILD_NUMBER);
   ZeltaMgmtServer::GetInstance()->InitApp(appName, o.config, o.userConfig, o.logDir, o.interactive, o.initSsl);
   // Interactive shells run without the lock tracker.
   if (!o.interactive) PyCppOvrel::LockTracker::Init();

   // Must come before the first Append so that argument decoding matches the interpreter's.
   PreInitializePython();
   PythonArgv pyArgv;
   pyArgv.Append(argv[0]);
   // optind is the first word after the options, so `-p /opt main.py -x` gives the Python argv
   // [argv[0], "main.py", "-x"].
   for (int i = optind; i < argc; ++i) pyArgv.Append(argv[i]);

   PythonRunOptions run;
   run.home = o.pythonHome;
   run.optimizationLevel = 2;
   run.interactive = o.interactive;
   // A size of 1 means the command line named no Python program, only the program path.
   if (pyArgv.Size() == 1) AddConfiguredProgram(pyArgv, run);
   // Only an interactive run may start with no main program.
   if (!o.interactive && pyArgv.Size() == 1) {
      std::fputs("Missed python main file\n", stderr);
      return -1;
   }
   return RunPython(pyArgv, run);
}

}  // namespace

int _ZeltaMgmtMain(int argc, char** argv) {
   // A bare invocation prints usage and exits with status 1.
   if (argc == 1) {
      PrintUsage(argv[0]);
      return 1;
   }
   Options o;
   int ch;
   // The leading "+" stops getopt at the first non-option word, so options after the Python
   // program name are left for that program.
   while ((ch = getopt(argc, argv, "+hvitsp:l:u:c:")) != -1) {
      switch (ch) {
         case 'h': PrintUsage(argv[0]); return 0;
         case 'v': PrintVersion(); return 0;
         case 's': o.initSsl = true; break;
         case 'p': o.pythonHome = optarg; break;
         case 'l': o.logDir = optarg; break;
         case 'c': o.config = optarg; break;
         case 'u': o.userConfig = optarg; break;
         case 'i':
            o.interactive = true;
            // The first of -i or -t names the app: "-t -i" keeps "zeltamgmt-test" but still makes
            // the run interactive.
            if (o.appName.empty()) o.appName = "zeltamgmt-sh";
            break;
         case 't':
            if (o.appName.empty()) o.appName = "zeltamgmt-test";
            break;
         // An unknown option or a missing option argument ends the run with status 1.
         default: return 1;
      }
   }

   // The log sinks are flushed even when the Python program leaves by exit().
   std::atexit(Kelvo::Service::FlushLogs);

   int status = -1;
   try {
      status = Run(argc, argv, o);
   } catch (const std::exception& e) {
      std::fprintf(stderr, "Unexpected error: %s\n", e.what());
      status = -1;
   } catch (...) {
      std::fprintf(stderr, "Unexpected error: %s\n", "unknown exception");
      status = -1;
   }

   // After the framework has started, the process leaves through QuickExit with Run's status
   // instead of returning from main.
   if (Kelvo::Service::IsAppInitialized()) {
      Kelvo::Service::Log(Kelvo::Service::GetApp()->GetLogger(), Kelvo::Service::kLogWarning, "Quick exit %1!",
                          kProgramName);
      Kelvo::System::QuickExit(status);
   }
   return status;
}

int main(int argc, char** argv) { return _ZeltaMgmtMain(argc, argv); }
