// Keeps errno unchanged across a scope (signal handlers use it).
#pragma once

#include <cerrno>

namespace Kelvo {
namespace System {

class SystemErrorProtector {
public:
   SystemErrorProtector() : _saved(errno) {}
   ~SystemErrorProtector() { errno = _saved; }
   SystemErrorProtector(const SystemErrorProtector&) = delete;
   SystemErrorProtector& operator=(const SystemErrorProtector&) = delete;

private:
   int _saved;
};

}  // namespace System
}  // namespace Kelvo
