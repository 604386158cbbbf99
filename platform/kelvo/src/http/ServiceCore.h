// State shared by an HTTP service and its connections: handlers, limits,
// the default head, the logger, and the open connections (for Stop).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Kelvo/Http/HttpSvc.h"

namespace Kelvo {
namespace Http {

class Closable {
public:
   virtual ~Closable() = default;
   virtual void CloseFromService() = 0;
};

class ServiceCore {
public:
   ServiceCore(Ref<Service::Logger> logger, const ResponseHeadersDefinitions& definitions);

   // The handler for target, or the default handler (may be null).
   Ref<RequestHandler> FindHandler(const std::string& target) const;
   void AddHandler(const std::string& path, const Ref<RequestHandler>& handler);
   Ref<RequestHandler> RemoveHandler(const std::string& path);
   Ref<RequestHandler> GetDefaultHandler() const;
   void SetDefaultHandler(const Ref<RequestHandler>& handler);

   HttpSvcLimits GetLimits() const;
   void SetLimits(const HttpSvcLimits& limits);
   const std::string& GetDefaultHead() const { return _defaultHead; }
   Service::Logger* GetLogger() const { return _logger.get(); }

   void AddConnection(Closable* c, std::weak_ptr<Closable> weak);
   void RemoveConnection(Closable* c);
   void CloseConnections();

private:
   Ref<Service::Logger> _logger;
   std::string _defaultHead;
   mutable std::shared_mutex _m;
   std::vector<std::pair<std::string, Ref<RequestHandler>>> _handlers;  // longest path first
   Ref<RequestHandler> _default;
   HttpSvcLimits _limits;
   std::mutex _connectionsMutex;
   std::unordered_map<Closable*, std::weak_ptr<Closable>> _connections;
};

}  // namespace Http
}  // namespace Kelvo
