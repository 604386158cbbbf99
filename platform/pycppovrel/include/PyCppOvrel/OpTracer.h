// Traces one operation on a logger: "<name> started" when it begins and
// "<name> finished in <ms> ms" when the scope ends, both at level 6.
#pragma once

#include <cstdint>
#include <string>

#include "Kelvo/Service/Logger.h"

namespace PyCppOvrel {

class OpTracer {
public:
   OpTracer(Kelvo::Service::Logger* logger, std::string name);
   ~OpTracer();
   OpTracer(const OpTracer&) = delete;
   OpTracer& operator=(const OpTracer&) = delete;

private:
   Kelvo::Ref<Kelvo::Service::Logger> _logger;
   std::string _name;
   int64_t _start;
};

}  // namespace PyCppOvrel
