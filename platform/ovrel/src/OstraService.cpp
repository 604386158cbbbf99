/*
 * Builds the client-side service object. The namespace, the HTTP user agent carrying the calls and
 * the logger are fixed at creation. The version list can be replaced and is guarded by a mutex.
 * CreateOstraService checks its arguments and supplies the default logger when none is given.
 */
#include "Ovrel/OstraService.h"

#include <mutex>

#include "Kelvo/Exception.h"
#include "Ovrel/ServiceUserAgent.h"

using Kelvo::Ref;

namespace Ovrel {

namespace {

class OstraServiceImpl : public OstraService, public Kelvo::ObjectImpl {
public:
   OstraServiceImpl(std::string ns, Ref<Kelvo::Http::UserAgent> agent, Ref<Kelvo::Service::Logger> logger)
      : _ns(std::move(ns)), _agent(std::move(agent)), _logger(std::move(logger)) {}

   const std::string& GetNamespace() const override { return _ns; }
   Ref<Kelvo::Http::UserAgent> GetUserAgent() const override { return _agent; }
   std::string GetPath() const override {
      auto* serviceAgent = dynamic_cast<ServiceUserAgent*>(_agent.get());
      // Only a ServiceUserAgent carries a path; any other agent, or an empty path, gives "/".
      return serviceAgent && !serviceAgent->GetPath().empty() ? serviceAgent->GetPath() : std::string("/");
   }
   Ref<Kelvo::Service::Logger> GetLogger() const override { return _logger; }

   bool HasVersions() const override {
      std::lock_guard<std::mutex> hold(_mutex);
      return !_versions.empty();
   }
   std::vector<Version*> GetVersions() const override {
      std::lock_guard<std::mutex> hold(_mutex);
      // Returns a copy, so a later SetVersions does not change what the caller holds.
      return _versions;
   }
   void SetVersions(const std::vector<Version*>& versions) override {
      // Checked before the lock is taken, so a list with a null entry throws and leaves the
      // current list in place.
      for (Version* version : versions)
         if (!version) throw Kelvo::InvalidArgumentException("A service's version list holds no null version");
      std::lock_guard<std::mutex> hold(_mutex);
      _versions = versions;
   }

   std::string ToString() const override { return "client service '" + _ns + "' over " + _agent->ToString(); }

private:
   const std::string _ns;
   const Ref<Kelvo::Http::UserAgent> _agent;
   const Ref<Kelvo::Service::Logger> _logger;
   mutable std::mutex _mutex;
   std::vector<Version*> _versions;
};

}  // namespace

Ref<OstraService> CreateOstraService(const std::string& ns, const Ref<Kelvo::Http::UserAgent>& userAgent,
                                     Kelvo::Service::Logger* logger) {
   if (ns.empty()) throw Kelvo::InvalidArgumentException("A client service needs a namespace");
   if (!userAgent) throw Kelvo::InvalidArgumentException("A client service needs a user agent");
   Ref<Kelvo::Service::Logger> kept(logger);
   // A null logger means the default logger.
   if (!kept) kept = Kelvo::Service::Logger::sDefaultLogger;
   return Ref<OstraService>(new OstraServiceImpl(ns, userAgent, std::move(kept)));
}

}  // namespace Ovrel
