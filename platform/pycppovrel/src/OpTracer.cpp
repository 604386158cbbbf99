/*
 * Logs a verbose "started" line when an OpTracer is built and a "finished" line when it is
 * destroyed, giving the elapsed monotonic time divided by 1000 as milliseconds.
 */
#include "PyCppOvrel/OpTracer.h"

#include "Kelvo/System/Time.h"

namespace PyCppOvrel {

OpTracer::OpTracer(Kelvo::Service::Logger* logger, std::string name)
   : _logger(logger), _name(std::move(name)), _start(Kelvo::System::GetMonotonicTime()) {
   Kelvo::Service::Log(_logger, Kelvo::Service::kLogVerbose, "%1 started", _name);
}

OpTracer::~OpTracer() {
   Kelvo::Service::Log(_logger, Kelvo::Service::kLogVerbose, "%1 finished in %2 ms", _name,
                       (Kelvo::System::GetMonotonicTime() - _start) / 1000);
}

}  // namespace PyCppOvrel
