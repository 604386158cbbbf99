#include "ListenerLogger.h"

#include <atomic>

namespace ZeltaJolmer {

namespace {
// Holds one reference from the moment it is filled; never emptied.
std::atomic<Kelvo::Service::Logger*> gLogger{nullptr};
}  // namespace

void KeepListenerLogger(Kelvo::Service::Logger* logger) {
   if (!logger) return;
   logger->IncRef();
   Kelvo::Service::Logger* empty = nullptr;
   if (!gLogger.compare_exchange_strong(empty, logger)) logger->DecRef();
}

Kelvo::Ref<Kelvo::Service::Logger> ListenerLogger() { return Kelvo::Ref<Kelvo::Service::Logger>(gLogger.load()); }

}  // namespace ZeltaJolmer
