/*
 * Gives service plug-ins a common life cycle: each step calls the subclass hook and then logs
 * under the plug-in's name, with the version parsed once at construction.
 */
#include "ZeltaMgmt/SvcPlugin.h"

#include <cstdio>

#include "Kelvo/Exception.h"

#ifndef ZELTA_BUILD_DATE
#define ZELTA_BUILD_DATE __DATE__
#endif
#ifndef ZELTA_BUILD_TIME
#define ZELTA_BUILD_TIME __TIME__
#endif

namespace ZeltaMgmt {

using Kelvo::Service::kLogInfo;
using Kelvo::Service::Log;

SvcPlugin::SvcPlugin(const char* name, const char* version) : _name(name) {
   unsigned major = 0, minor = 0, patch = 0;
   // Parts missing from version stay 0: "2.1" gives 2.1.0, and a null version gives 0.0.0.
   if (version) std::sscanf(version, "%u.%u.%u", &major, &minor, &patch);
   _major = major;
   _minor = minor;
   _patch = patch;
}

void SvcPlugin::Init() {
   _logger = Kelvo::Service::CreateLogger(_name);
   // The logger must exist before _Init, which runs only after it is created.
   if (!_logger) throw Kelvo::NotInitializedException("Not initialized");
   _Init();
   Log(_logger, kLogInfo, "%1 (Version %2.%3.%4: %5 %6) has been initialized.", _name, _major, _minor, _patch,
       ZELTA_BUILD_DATE, ZELTA_BUILD_TIME);
}

void SvcPlugin::Start() {
   _Start();
   Log(_logger, kLogInfo, "%1 was started.", _name);
}

bool SvcPlugin::Stop(int64_t timeoutUs) {
   // Logs "was stopped" whatever _Stop answers, and returns that answer.
   bool stopped = _Stop(timeoutUs);
   Log(_logger, kLogInfo, "%1 was stopped.", _name);
   return stopped;
}

}  // namespace ZeltaMgmt
