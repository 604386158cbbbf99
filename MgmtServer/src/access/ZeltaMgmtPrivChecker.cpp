/*
 * Keeps one process-wide privilege checker, created lazily and race-free by GetInstance and
 * released at process exit. Enable must run first. It stores the validator and reads the
 * installation's domain name and machine id from a library loaded from a configured path. These
 * sit in file-level globals behind one mutex and are read by HasValidator, CopyValidator and
 * IsPrivilegedUser. Per-method dynamic privilege callbacks are kept in a map under the object's
 * own read-write lock, filled by RegisterDynPrivFunctor. The PyCppOvrel wrapper routes to the
 * singleton.
 */
#include "ZeltaMgmtPrivChecker.h"

#include <atomic>
#include <cctype>
#include <cstdlib>

#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "Kelvo/Service/Config.h"
#include "Kelvo/System/Process.h"
#include "Ovrel/Activation.h"
#include "Zun/Types.h"

using Kelvo::Ref;
using Kelvo::Service::kLogError;
using Kelvo::Service::kLogVerbose;
using Kelvo::Service::kLogWarning;
using Kelvo::Service::Log;
using Kelvo::Service::Logger;

namespace {

// Holds the singleton together with one reference that belongs to the slot itself. ReleaseChecker
// drops that reference at exit.
std::atomic<ZeltaMgmtPrivChecker*> gChecker{nullptr};

// The validator slot and the installation's identity, written by Enable.
std::mutex gIdentityMutex;
// Empty until Enable runs. While it is empty, HasValidator is false.
ZeltaMgmtPrivChecker::Validator gValidator;
std::string gDomainName;
std::string gMachineId;

// Passed as the server name to both library text functions.
constexpr const char* kLoopbackHostName = "localhost";

using MolvantGetTextFn = int (*)(const char* serverName, char** text);
using MolvantFreeStringFn = void (*)(char* text);

void ReleaseChecker() {
   // The exchange makes the slot's reference drop exactly once. A later GetInstance would build a
   // new checker.
   ZeltaMgmtPrivChecker* checker = gChecker.exchange(nullptr);
   if (checker) checker->DecRef();
}

std::string ConfiguredMolvantLibPath() {
   Kelvo::Service::App* app = Kelvo::Service::GetApp();
   Ref<Kelvo::Service::ConfigSection> section;
   // Without an app or a ZeltaMgmtServer section, the default path is used. An empty configured
   // value makes Enable skip the identity read.
   if (!app || !app->GetConfigSection("ZeltaMgmtServer", section))
      return ZeltaMgmtPrivChecker::kDefaultMolvantLibPath;
   return section->GetString("MolvantLibPath", ZeltaMgmtPrivChecker::kDefaultMolvantLibPath);
}

void* LookupOrThrow(const Kelvo::System::Library& library, const char* name) {
   void* symbol = library.Lookup(name);
   // Thrown to ReadIdentity, which logs it and reports failure.
   if (!symbol) throw Kelvo::NotFoundException(std::string("Symbol '") + name + "' not found");
   return symbol;
}

bool ReadText(MolvantGetTextFn get, MolvantFreeStringFn release, std::string& out) {
   char* text = nullptr;
   // A nonzero status is failure and leaves out untouched. A null text gives an empty string, and
   // the text is released through the library's own free function.
   if (get(kLoopbackHostName, &text) != 0) return false;
   out = text ? text : "";
   if (text) release(text);
   return true;
}

// Asks the authentication framework's client for the domain name and machine id.
bool ReadIdentity(const std::string& path, std::string& domainName, std::string& machineId) {
   Ref<Kelvo::System::Library> library(new Kelvo::System::Library(path));
   try {
      library->Load();
      auto getDomainName = reinterpret_cast<MolvantGetTextFn>(LookupOrThrow(*library, "MolvantGetDomainNameA"));
      auto getMachineId = reinterpret_cast<MolvantGetTextFn>(LookupOrThrow(*library, "MolvantGetMachineIDA"));
      auto freeString = reinterpret_cast<MolvantFreeStringFn>(LookupOrThrow(*library, "MolvantFreeString"));
      // Both values are read even when the domain name fails, but the result is true only if both
      // succeeded.
      bool ok = ReadText(getDomainName, freeString, domainName);
      return ReadText(getMachineId, freeString, machineId) && ok;
   } catch (const Kelvo::Exception& e) {
      Log(Logger::sDefaultLogger, kLogError, "Failed to load symbols from '%1': %2", path, e.what());
      return false;
   }
}

std::string ToUpper(std::string text) {
   // The cast to unsigned char keeps std::toupper defined for bytes above 127.
   for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
   return text;
}

}  // namespace

Ref<ZeltaMgmtPrivChecker> ZeltaMgmtPrivChecker::GetInstance() {
   // Fast path: once the slot is set, every caller shares that checker.
   ZeltaMgmtPrivChecker* current = gChecker.load(std::memory_order_acquire);
   if (current) return Ref<ZeltaMgmtPrivChecker>(current);
   auto* fresh = new ZeltaMgmtPrivChecker();
   fresh->IncRef();  // the slot's reference
   // When two threads race, only one compare-exchange wins and registers the exit handler. The
   // loser gets the winner in current, drops its own fresh object and returns the winner.
   if (gChecker.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) {
      std::atexit(ReleaseChecker);
      return Ref<ZeltaMgmtPrivChecker>(fresh);
   }
   fresh->DecRef();
   return Ref<ZeltaMgmtPrivChecker>(current);
}

ZeltaMgmtPrivChecker::ZeltaMgmtPrivChecker() : _logger(Kelvo::Service::StaticLogger("PrivChecker")) {}

ZeltaMgmtPrivChecker::~ZeltaMgmtPrivChecker() = default;

// The validator is stored first. The library is then read without holding the mutex, and only the
// results are published. Meanwhile, HasValidator is already true while IsPrivilegedUser still
// finds no identity and returns false.
void ZeltaMgmtPrivChecker::Enable(Validator validator) {
   {
      std::lock_guard<std::mutex> g(gIdentityMutex);
      gValidator = std::move(validator);
   }
   std::string domainName, machineId;
   const std::string path = ConfiguredMolvantLibPath();
   if (!path.empty() && !ReadIdentity(path, domainName, machineId))
      Log(Logger::sDefaultLogger, kLogWarning, "Failed to get domain name and machine id!");
   // Upper-cased because IsPrivilegedUser compares exactly. With domain "corp" and machine id
   // "m1", the accepted names are "CORP\qrdd-m1" and "CORP\qrdd-extension-m1".
   domainName = ToUpper(domainName);
   {
      std::lock_guard<std::mutex> g(gIdentityMutex);
      gDomainName = domainName;
      gMachineId = machineId;
   }
   Log(Logger::sDefaultLogger, kLogVerbose,
       "Enabled ZELTA management privilege checker. domainName: '%1', machineId: '%2'", domainName, machineId);
}

bool ZeltaMgmtPrivChecker::HasValidator() const {
   std::lock_guard<std::mutex> g(gIdentityMutex);
   return static_cast<bool>(gValidator);
}

ZeltaMgmtPrivChecker::Validator ZeltaMgmtPrivChecker::CopyValidator() const {
   std::lock_guard<std::mutex> g(gIdentityMutex);
   // Returns a copy, so the validator runs after the mutex is released.
   return gValidator;
}

bool ZeltaMgmtPrivChecker::IsPrivilegedUser(const std::string& userName) const {
   std::string domainName, machineId;
   {
      std::lock_guard<std::mutex> g(gIdentityMutex);
      domainName = gDomainName;
      machineId = gMachineId;
   }
   // If either value failed to load, no user is privileged.
   if (domainName.empty() || machineId.empty()) return false;
   const std::string prefix = domainName + "\\qrdd-";
   return userName == prefix + machineId || userName == prefix + "extension-" + machineId;
}

void ZeltaMgmtPrivChecker::RegisterDynPrivFunctor(Ovrel::ManagedMethod* method, DynPrivFunctor callback) {
   {
      Kelvo::System::WriteGuard guard(*this);
      // Replaces any earlier callback for the same method. CheckPrivileges reads the map under a
      // shared lock.
      _dynPrivFunctors[method] = std::move(callback);
   }
   Log(_logger, kLogVerbose, "Registered dynamic privilege callback for method '%1'",
       Ovrel::GetMethodFullName(method));
}

namespace PyCppOvrel {
namespace AuthzManager {

void RegisterDynPrivFunctor(Ovrel::ManagedMethod* method, const ZeltaMgmtPrivChecker::DynPrivFunctor& callback) {
   // Creates the singleton if needed, so callbacks can be registered before Enable.
   ZeltaMgmtPrivChecker::GetInstance()->RegisterDynPrivFunctor(method, callback);
}

}  // namespace AuthzManager
}  // namespace PyCppOvrel
