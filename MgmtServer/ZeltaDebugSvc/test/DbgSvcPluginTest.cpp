// The debug service plug-in in one process with the adapter server and the
// Python binding: what init, start and stop register and call, the native
// members of the Python debug-system object, and the option manager's
// query and update tables with their log lines.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "DbgSvcHooks.h"
#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "Ovrel/Faults.h"
#include "Ovrel/ManagedInvoke.h"
#include "Ovrel/Primitive.h"
#include "PyCppOvrel/PyMoManager.h"
#include "ZeltaDbgSvc.h"
#include "ZeltaOvrel/AdapterServerImpl.h"
#include "ZeltaOvrel/ManagedObjectLookup.h"
#include "ZeltaTest/Log.h"
#include "ZeltaTest/Python.h"

// C-linkage entry of the plug-in; NewPlugin calls it to get a plug-in object.
extern "C" void ZeltaDbgSvcPluginEntry(void*, void*, Kelvo::Ref<Kelvo::Service::Plugin>& out);

using Kelvo::Ref;
using Kelvo::Service::LogManager;
using OptionArray = Ovrel::DataArray<Zun::Option::OptionValue>;

namespace {

// Path of the app's log, set by AppEnvironment::SetUp. Lines counts over the whole run, so its
// counts include lines written by earlier tests.
std::string gLogFile;

// The Python side of "zeltaDebugSystem": it answers every member, so an
// answer from here shows that the native object was not asked.
const auto* gPython = ::testing::AddGlobalTestEnvironment(new ZeltaTest::PythonEnvironment(R"PY(
from PyCppOvrel import *

class DebugSystem(ManagedObject):
    entity = []
    def ZeltaStartMobService(self):
        raise Fault("ostra.fault.NotSupported", "python start")
    def ZeltaStopMobService(self):
        raise Fault("ostra.fault.NotSupported", "python stop")
    def ZeltaQueryMobStatus(self):
        return "python status"
    def ZeltaQueryPythonVersion(self):
        return "python answers"

class Service(ManagedObject):
    pass
)PY"));

// Records each hook call as text under the mutex, so a test can compare the exact sequence of
// calls since its last Take.
struct Recorder {
   std::mutex mutex;
   std::vector<std::string> calls;
   // Set only by a forced start and cleared by stop, so a plug-in start alone leaves the status
   // "stopped".
   bool started = false;
   const Kelvo::Service::ConfigSection* trackerSection = nullptr;
   void Add(const std::string& call) {
      std::lock_guard<std::mutex> g(mutex);
      calls.push_back(call);
   }
   // Moves the recorded calls out under the lock and returns them.
   std::vector<std::string> Take() {
      std::lock_guard<std::mutex> g(mutex);
      return std::move(calls);
   }
} gRecorder;

class AppEnvironment : public ::testing::Environment {
public:
   // Creates the app with a ZeltaDbgSvc section, so the plug-in's init finds a config view, and
   // installs the recording hooks before any plug-in exists.
   void SetUp() override {
      gLogFile = ZeltaTest::CreateTestApp("dbgsvc-test", "verbose", [](Kelvo::Service::ConfigSection& root) {
         root.SetInt("plugins/ZeltaDbgSvc/ioTracker/thresholdSec", -1);
      });
      ZeltaOvrel::AdapterServerImpl::Init();
      ZeltaDbg::DbgSvcHooks hooks;
      hooks.initIoTracker = [](const Kelvo::Service::ConfigSection* section) {
         gRecorder.trackerSection = section;
         gRecorder.Add("initIoTracker " + (section ? section->GetName() : std::string("(none)")));
      };
      hooks.startMob = [](bool force) {
         gRecorder.Add(force ? "startMob force" : "startMob");
         if (force) gRecorder.started = true;
      };
      hooks.stopMob = [] {
         gRecorder.Add("stopMob");
         gRecorder.started = false;
      };
      hooks.isMobStarted = [] { return gRecorder.started; };
      // Every hook is set, so no default ever reaches the real IoTracker or mob server.
      ZeltaDbg::SetDbgSvcHooks(hooks);
   }
};
const auto* gApp = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

size_t Lines(const std::string& text) { return ZeltaTest::LogLinesWith(gLogFile, text).size(); }

Ref<Kelvo::Service::Plugin> NewPlugin() {
   Ref<Kelvo::Service::Plugin> plugin;
   ZeltaDbgSvcPluginEntry(nullptr, nullptr, plugin);
   return plugin;
}

// True when the adapter server finds an object with this id.
bool Registered(const std::string& id) {
   Ref<Ovrel::ManagedObject> found;
   return ZeltaOvrel::LookupManagedObject(id, found);
}

// A Python managed object held by the binding for the test's lifetime.
class PythonObject {
public:
   // Evaluates cls('type', 'id') in Python under the GIL and has the binding create its managed
   // object; type and id are pasted into Python source inside single quotes.
   PythonObject(const std::string& cls, const std::string& type, const std::string& id) : _id(id) {
      ZeltaTest::Gil gil;
      _py = ZeltaTest::Eval(cls + "('" + type + "', '" + id + "')");
      object = PyCppOvrel::PyMoManager::Instance()->CreateManagedObject(_py);
   }
   // Drops the reference first, then releases the id from the binding, and only then takes the GIL
   // to release the Python object.
   ~PythonObject() {
      object = nullptr;
      PyCppOvrel::PyMoManager::Instance()->Release(_id);
      ZeltaTest::Gil gil;
      Py_XDECREF(_py);
   }
   // Calls member by its design name, as a transport would.
   Ref<Ovrel::Any> Call(const std::string& member) {
      // Members are looked up by name with a lower-case first letter, such as
      // "zeltaQueryMobStatus", and are called with no arguments.
      auto* type = static_cast<Ovrel::ManagedObjectType*>(object->_GetType());
      std::vector<Ref<Ovrel::Any>> args;
      Ref<Ovrel::Any> result;
      Ovrel::InvokeManagedMethod(object.get(), type->GetMethod(member), args, result);
      return result;
   }
   std::string Text(const std::string& member) {
      Ref<Ovrel::Any> value = Call(member);
      auto* text = dynamic_cast<Ovrel::Primitive<std::string>*>(value.get());
      return text ? text->GetValue() : "(no text)";
   }
   Ref<Ovrel::ManagedObject> object;

private:
   std::string _id;
   PyObject* _py = nullptr;
};

TEST(DbgSvcPlugin, InitStartStopAndTheNativeMembers) {
   // "zeltaDebugSystem" is the id on which the plug-in's overrides take effect in this test.
   PythonObject debugSystem("DebugSystem", "zelta.ZeltaDebugSystem", "zeltaDebugSystem");
   // A second Python object, so the entity list holds more than the debug system.
   PythonObject service("Service", "zelta.Service", "dbgsvc-service");
   // before the plug-in: Python answers every member
   EXPECT_EQ(debugSystem.Text("zeltaQueryMobStatus"), "python status");

   Ref<Kelvo::Service::Plugin> plugin = NewPlugin();
   EXPECT_EQ(plugin->GetName(), "ZeltaDbgSvc");
   plugin->Init();
   // Init passes the ZeltaDbgSvc config section to the tracker hook and calls no mob hook.
   EXPECT_EQ(gRecorder.Take(), (std::vector<std::string>{"initIoTracker ZeltaDbgSvc"}));
   EXPECT_TRUE(Registered("zeltaOptionManager"));
   // The line appears once, at init, because the reference already has its type name then.
   EXPECT_EQ(Lines("[ZeltaDbgSvc] Registered 'zun.option.OptionManager:zeltaOptionManager'"), 1u);

   // the four members are native now; the fourth method is still Python's
   EXPECT_EQ(debugSystem.Text("zeltaQueryMobStatus"), "stopped");
   EXPECT_EQ(debugSystem.Text("zeltaQueryPythonVersion"), "python answers");
   // The entity property is answered by the native GetEntity and lists both Python objects, in the
   // order shown.
   Ref<Ovrel::Any> entity = debugSystem.Call("entity");
   auto* refs = dynamic_cast<Ovrel::DataArray<Ovrel::MoRef>*>(entity.get());
   ASSERT_NE(refs, nullptr);
   std::vector<std::string> ids;
   for (size_t i = 0; i < refs->GetCollectionLength(); ++i)
      ids.push_back(refs->Get(i)->GetTypeName() + ":" + refs->Get(i)->GetId());
   EXPECT_EQ(ids, (std::vector<std::string>{"zelta.Service:dbgsvc-service", "zelta.ZeltaDebugSystem:zeltaDebugSystem"}));

   // The plug-in's start is not forced, so the recorder stays not started and the status stays
   // "stopped".
   plugin->Start();
   EXPECT_EQ(gRecorder.Take(), (std::vector<std::string>{"startMob"}));
   EXPECT_EQ(debugSystem.Text("zeltaQueryMobStatus"), "stopped");
   // The native member forces the start, unlike the plug-in's start.
   debugSystem.Call("zeltaStartMobService");
   EXPECT_EQ(gRecorder.Take(), (std::vector<std::string>{"startMob force"}));
   EXPECT_EQ(debugSystem.Text("zeltaQueryMobStatus"), "started");
   debugSystem.Call("zeltaStopMobService");
   EXPECT_EQ(gRecorder.Take(), (std::vector<std::string>{"stopMob"}));
   // Started again and the record taken, so the check after Stop sees only Stop's calls.
   debugSystem.Call("zeltaStartMobService");
   gRecorder.Take();

   // Stop stops the mob service and unregisters the option manager; the timeout is not used.
   EXPECT_TRUE(plugin->Stop(5000000));
   EXPECT_EQ(gRecorder.Take(), (std::vector<std::string>{"stopMob"}));
   EXPECT_FALSE(Registered("zeltaOptionManager"));
   // the overrides stay
   EXPECT_EQ(debugSystem.Text("zeltaQueryMobStatus"), "stopped");
   // Exactly one line across the whole log, since this is the only test here that stops a plug-in.
   EXPECT_EQ(Lines("[ZeltaDbgSvc] ZeltaDbgSvc was stopped."), 1u);
}

// ---- the option manager ------------------------------------------------------

class OptionManager : public ::testing::Test {
protected:
   // The manager is made directly with a test id and is not registered; both test loggers are
   // created and set to info, so each test starts from known levels.
   void SetUp() override {
      options = new OptionManagerImpl("zeltaOptionManager-test", Kelvo::Service::StaticLogger("ZeltaDbgSvc"));
      for (const char* name : {"DbgTest.alpha", "DbgTest.beta"}) Kelvo::Service::StaticLogger(name);
      LogManager::SetLogLevel("DbgTest.alpha", "info", false);
      LogManager::SetLogLevel("DbgTest.beta", "info", false);
   }
   // Puts every logger, Default included, back to verbose for the next test.
   void TearDown() override { LogManager::SetLogLevel("", "verbose", true); }

   static Kelvo::Optional<std::string> Name(const std::string& name) { return Kelvo::Optional<std::string>(name); }

   // The query's answer "key=value", or the fault's type and name.
   std::string Query(const Kelvo::Optional<std::string>& name) {
      // Only InvalidName is caught; any other fault escapes and fails the test.
      try {
         Ref<OptionArray> result;
         options->QueryLogLevelOption(name, result);
         std::string out;
         for (size_t i = 0; result && i < result->GetCollectionLength(); ++i) {
            auto* value = dynamic_cast<Ovrel::Primitive<std::string>*>(result->Get(i)->value.get());
            out += result->Get(i)->key + "=" + (value ? value->GetValue() : "?") + ";";
         }
         return out;
      } catch (const Zun::Fault::InvalidName::Exception& e) {
         return "InvalidName " + static_cast<Zun::Fault::InvalidName*>(e.GetFault())->name;
      }
   }

   // "ok", or the fault's type and the options it names as "key (reason)".
   std::string Update(std::vector<std::pair<std::string, Ovrel::Any*>> values) {
      Ref<OptionArray> array(new OptionArray());
      // The values, null ones included, go into the array as given.
      for (auto& [key, value] : values) array->Append(new Zun::Option::OptionValue(key, value));
      try {
         options->UpdateLogLevelOptions(array.get());
         return "ok";
      } catch (const Ovrel::MethodFault::Exception& e) {
         Ovrel::MethodFault* fault = e.GetFault();
         std::string out = fault->_GetType()->GetName();
         // A message argument named "option" fills option and any other argument fills reason,
         // giving e.g. "ostra.fault.InvalidArgument config.zeltaLogLevel.DbgTest.none (Unknown
         // logger 'DbgTest.none')".
         for (size_t i = 0; fault->faultMessage && i < fault->faultMessage->GetCollectionLength(); ++i) {
            std::string option, reason;
            for (const auto& element : fault->faultMessage->Get(i)->GetArg()->GetElements()) {
               auto* argument = static_cast<Ovrel::KeyAnyValue*>(element.get());
               auto* text = static_cast<Ovrel::Primitive<std::string>*>(argument->value.get());
               (argument->key == "option" ? option : reason) = text->GetValue();
            }
            out += " " + option + " (" + reason + ")";
         }
         return out;
      }
   }

   // at(0) throws if no logger by that name exists.
   static std::string Level(const std::string& logger) { return LogManager::GetLoggers(logger).at(0).second; }
   static Ovrel::Any* Text(const char* text) { return new Ovrel::Primitive<std::string>(text); }

   Ref<OptionManagerImpl> options;
};

TEST_F(OptionManager, QueryTable) {
   // beta gets a level different from alpha's, so the first row shows that the named logger is the
   // one read.
   LogManager::SetLogLevel("DbgTest.beta", "trivia", false);
   struct Row {
      Kelvo::Optional<std::string> name;
      std::string expected;
   } rows[] = {
      {Name("config.zeltaLogLevel.DbgTest.beta"), "config.zeltaLogLevel.DbgTest.beta=trivia;"},
      {Name("config.zeltaLogLevel.ALL"), "config.zeltaLogLevel.ALL=" + Level("Default") + ";"},
      {Name("config.zeltaLogLevel.Default"), "config.zeltaLogLevel.Default=" + Level("Default") + ";"},
      {Name("config.zeltaLogLevel.DbgTest.none"), "InvalidName DbgTest.none"},
      {Name("config.zeltaLogLevel."), "InvalidName "},
      {Name("foo.bar"), "InvalidName foo.bar"},
      {Name(""), "InvalidName "},
      {Kelvo::Optional<std::string>(), "InvalidName "},
   };
   for (const Row& row : rows) EXPECT_EQ(Query(row.name), row.expected) << row.name.GetValue();
   // Rows with a key of another family fail before the try and log nothing; this count matches
   // only the DbgTest.none line.
   EXPECT_EQ(Lines("[ZeltaDbgSvc.OptionManager] Failed to get ZELTA log level for DbgTest.none with EX: "), 1u);
}

// The options take effect in order; what was not applied is named in one
// fault at the end.
TEST_F(OptionManager, UpdateAppliesTheOptionsInOrder) {
   const std::string prefix = "config.zeltaLogLevel.";
   const std::string alpha = prefix + "DbgTest.alpha", beta = prefix + "DbgTest.beta", all = prefix + "ALL";
   const std::string none = prefix + "DbgTest.none";
   // The type name that opens every refused answer.
   const std::string refused = "ostra.fault.InvalidArgument ";
   struct Row {
      const char* what;
      std::vector<std::pair<std::string, Ovrel::Any*>> values;
      std::string answer;
      const char* alpha;
      const char* beta;
      const char* fallback;  // the level of "Default"
   } rows[] = {
      {"every option applied", {{alpha, Text("trivia")}, {beta, Text("error")}}, "ok", "trivia", "error", "verbose"},
      {"an unknown logger between two others", {{alpha, Text("warning")}, {none, Text("warning")},
                                                 {beta, Text("error")}},
       refused + none + " (Unknown logger 'DbgTest.none')", "warning", "error", "verbose"},
      {"no value ends the update", {{alpha, Text("warning")}, {beta, nullptr}, {all, Text("error")}},
       refused + beta + " (no value) " + all + " (not handled: the update ended at " + beta + ")", "warning", "info",
       "verbose"},
      {"a value that is not text", {{alpha, new Ovrel::Primitive<int32_t>(4)}, {beta, Text("warning")}},
       refused + alpha + " (Expected type 'string', got 'int')", "info", "warning", "verbose"},
      {"an unknown level after ALL", {{all, Text("warning")}, {beta, Text("shout")}},
       refused + beta + " (Unknown log level 'shout')", "warning", "warning", "warning"},
      {"level names are exact", {{alpha, Text("INFO")}, {beta, Text("")}},
       refused + alpha + " (Unknown log level 'INFO') " + beta + " (Unknown log level '')", "info", "info", "verbose"},
      {"a level number", {{alpha, Text("6")}}, "ok", "verbose", "info", "verbose"},
      {"other families around a refused option", {{"config.vpx.x", Text("warning")}, {alpha, Text("error")},
                                                   {none, Text("warning")}, {"config.vpx.y", nullptr}},
       refused + none + " (Unknown logger 'DbgTest.none')", "error", "info", "verbose"},
      {"no logger named", {{prefix, Text("warning")}, {beta, Text("error")}},
       refused + prefix + " (Unknown logger '')", "info", "error", "verbose"},
      {"other families after a missing value", {{alpha, nullptr}, {"config.vpx.x", nullptr}},
       refused + alpha + " (no value)", "info", "info", "verbose"},
      {"an empty update", {}, "ok", "info", "info", "verbose"},
   };
   // Each row starts from verbose everywhere and info on both test loggers. For example, the "ALL"
   // row leaves alpha, beta and Default at warning only because ALL ran before the refused beta.
   for (Row& row : rows) {
      LogManager::SetLogLevel("", "verbose", true);
      LogManager::SetLogLevel("DbgTest.alpha", "info", false);
      LogManager::SetLogLevel("DbgTest.beta", "info", false);
      // Checks the levels as well as the answer, so an option applied before a refusal is seen to
      // stay applied.
      EXPECT_EQ(Update(row.values), row.answer) << row.what;
      EXPECT_EQ(Level("DbgTest.alpha"), row.alpha) << row.what;
      EXPECT_EQ(Level("DbgTest.beta"), row.beta) << row.what;
      EXPECT_EQ(Level("Default"), row.fallback) << row.what;
   }
   // Only the first row sets alpha to trivia.
   EXPECT_EQ(Lines("[ZeltaDbgSvc.OptionManager] Set ZELTA log level for DbgTest.alpha to trivia."), 1u);
   // DbgTest.none is refused in two rows: the second, and the one with other families around it.
   EXPECT_EQ(Lines("[ZeltaDbgSvc.OptionManager] Failed to set ZELTA log level for DbgTest.none with EX: "
                   "Unknown logger 'DbgTest.none'"),
             2u);
   EXPECT_EQ(Lines("[ZeltaDbgSvc.OptionManager] Failed to set ZELTA log level for DbgTest.alpha with EX: "
                   "Expected type 'string', got 'int'"),
             1u);
   EXPECT_EQ(Lines("[ZeltaDbgSvc.OptionManager] Invalid option value. " + beta +
                   " has no value; the update ends there"),
             1u);
   // Two rows have a null value of this family: beta in the third row, and alpha in the row
   // followed by another family.
   EXPECT_EQ(Lines("[ZeltaDbgSvc.OptionManager] Invalid option value. "), 2u);

   // A null array returns at once, leaving the levels as the last row set them.
   Ref<OptionArray> noArray;
   EXPECT_NO_THROW(options->UpdateLogLevelOptions(noArray.get()));
   EXPECT_EQ(Level("DbgTest.alpha"), "info");
}

TEST_F(OptionManager, OptionsOfOtherFamiliesAreSkippedSilently) {
   // Counted first, since the log holds lines from every earlier test.
   const size_t refusals = Lines("[ZeltaDbgSvc.OptionManager] Invalid option value.");
   // Keys outside config.zeltaLogLevel. are skipped whatever their value, even an int.
   EXPECT_EQ(Update({{"config.vpxd.stats.maxQueryMetrics", Text("64")},
                     {"config.zeltaLogLevel.DbgTest.alpha", Text("warning")},
                     {"Config.HostAgent.log.level", new Ovrel::Primitive<int32_t>(3)}}),
             "ok");
   EXPECT_EQ(Level("DbgTest.alpha"), "warning");
   EXPECT_EQ(Level("DbgTest.beta"), "info");
   EXPECT_EQ(Lines("[ZeltaDbgSvc.OptionManager] Invalid option value."), refusals);
}

TEST_F(OptionManager, AllSetsEveryLoggerAndTheDefault) {
   EXPECT_EQ(Update({{"config.zeltaLogLevel.ALL", Text("error")}}), "ok");
   EXPECT_EQ(Level("DbgTest.alpha"), "error");
   EXPECT_EQ(Level("Default"), "error");
   EXPECT_EQ(Query(Name("config.zeltaLogLevel.ALL")), "config.zeltaLogLevel.ALL=error;");
   // A logger created after the update also starts at error.
   EXPECT_EQ(Kelvo::Service::StaticLogger("DbgTest.madeLater")->GetLevel(), Kelvo::Service::kLogError);
}

TEST_F(OptionManager, GenericOptionsAreNotImplemented) {
   Ref<OptionArray> result;
   // Both generic members throw whatever they are given.
   EXPECT_THROW(options->QueryOptions(Name("config.zeltaLogLevel.ALL"), result), Ovrel::Fault::NotImplemented::Exception);
   EXPECT_THROW(options->UpdateOptions(nullptr), Ovrel::Fault::NotImplemented::Exception);
}

}  // namespace
