// Process-level services: panic, quick exit, error handlers, libraries.
#pragma once

#include <string>

#include "Kelvo/Object.h"

namespace Kelvo {
namespace System {

// Logs and prints the formatted location ("VERIFY %s:%d\n"), then aborts.
[[noreturn]] void Panic(const char* format, const char* file, int line);
// Flushes the logs and standard streams, then ends the process at once.
[[noreturn]] void QuickExit(int status);
// Fatal signals log a backtrace before the process dies; SIGPIPE and SIGHUP
// are ignored.
void InstallErrorHandlers();

#define KELVO_VERIFY(cond) \
   do { if (!(cond)) ::Kelvo::System::Panic("VERIFY %s:%d\n", __FILE__, __LINE__); } while (0)
#define KELVO_NOT_REACHED() ::Kelvo::System::Panic("NOT_REACHED %s:%d\n", __FILE__, __LINE__)

// A shared library loaded by path (RTLD_NOW | RTLD_GLOBAL, never unloaded
// while the process runs).
class Library : public ObjectImpl {
public:
   explicit Library(std::string path) : _path(std::move(path)) {}
   // Throws NotFoundException with the loader's message.
   void Load();
   // Symbol address, or nullptr.
   void* Lookup(const std::string& symbol) const;
   const std::string& GetPath() const { return _path; }
   std::string ToString() const override { return "Library '" + _path + "'"; }

private:
   std::string _path;
   void* _handle = nullptr;
};

}  // namespace System
}  // namespace Kelvo
