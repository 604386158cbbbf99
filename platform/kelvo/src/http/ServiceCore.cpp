/*
 * Keeps the routing and shutdown state one HTTP service shares with its connections. Handlers sit
 * in a list sorted longest path first, so FindHandler returns the most specific prefix match and
 * otherwise falls back to the default handler. One reader-writer lock guards the handlers, the
 * default handler and the limits. Connections register a raw key with a weak reference, and
 * CloseConnections closes every one that is still alive.
 */
#include "ServiceCore.h"

#include <algorithm>

namespace Kelvo {
namespace Http {

namespace {

// path matches target when target is path, or continues it with '/' or '?'.
bool Matches(const std::string& path, const std::string& target) {
   if (target.compare(0, path.size(), path) != 0) return false;
   if (target.size() == path.size()) return true;
   char next = target[path.size()];
   // A path ending in '/' matches any continuation: "/static/" matches "/static/app.js", while
   // "/api" matches "/api/x" and "/api?q" but not "/apix".
   return next == '/' || next == '?' || (!path.empty() && path.back() == '/');
}

}  // namespace

ServiceCore::ServiceCore(Ref<Service::Logger> logger, const ResponseHeadersDefinitions& definitions)
   : _logger(std::move(logger)) {
   // Each header becomes one "Name: value\r\n" line, in the order definitions holds them.
   for (const auto& h : definitions.headers) _defaultHead += h.first + ": " + h.second + "\r\n";
}

Ref<RequestHandler> ServiceCore::FindHandler(const std::string& target) const {
   std::shared_lock<std::shared_mutex> g(_m);
   for (const auto& [path, handler] : _handlers)
      if (Matches(path, target)) return handler;
   return _default;
}

void ServiceCore::AddHandler(const std::string& path, const Ref<RequestHandler>& handler) {
   std::unique_lock<std::shared_mutex> g(_m);
   for (auto& entry : _handlers) {
      // Re-adding a path replaces its handler in place; the length, and so the order, stays the
      // same.
      if (entry.first == path) {
         entry.second = handler;
         return;
      }
   }
   _handlers.emplace_back(path, handler);
   // The sort is stable, so equal-length paths keep the order they were added in; with "/api" and
   // "/api/v1", target "/api/v1/x" finds "/api/v1" first.
   std::stable_sort(_handlers.begin(), _handlers.end(),
                    [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

Ref<RequestHandler> ServiceCore::RemoveHandler(const std::string& path) {
   std::unique_lock<std::shared_mutex> g(_m);
   for (auto it = _handlers.begin(); it != _handlers.end(); ++it) {
      if (it->first == path) {
         Ref<RequestHandler> h = it->second;
         _handlers.erase(it);
         return h;
      }
   }
   return nullptr;
}

Ref<RequestHandler> ServiceCore::GetDefaultHandler() const {
   std::shared_lock<std::shared_mutex> g(_m);
   return _default;
}

void ServiceCore::SetDefaultHandler(const Ref<RequestHandler>& handler) {
   std::unique_lock<std::shared_mutex> g(_m);
   _default = handler;
}

HttpSvcLimits ServiceCore::GetLimits() const {
   std::shared_lock<std::shared_mutex> g(_m);
   return _limits;
}

void ServiceCore::SetLimits(const HttpSvcLimits& limits) {
   std::unique_lock<std::shared_mutex> g(_m);
   _limits = limits;
}

void ServiceCore::AddConnection(Closable* c, std::weak_ptr<Closable> weak) {
   std::lock_guard<std::mutex> g(_connectionsMutex);
   _connections.emplace(c, std::move(weak));
}

void ServiceCore::RemoveConnection(Closable* c) {
   std::lock_guard<std::mutex> g(_connectionsMutex);
   _connections.erase(c);
}

void ServiceCore::CloseConnections() {
   std::vector<std::shared_ptr<Closable>> open;
   {
      std::lock_guard<std::mutex> g(_connectionsMutex);
      for (auto& [c, weak] : _connections)
         if (auto p = weak.lock()) open.push_back(std::move(p));
   }
   // Closing runs outside _connectionsMutex, so a connection that calls RemoveConnection while
   // closing does not deadlock.
   for (auto& c : open) c->CloseFromService();
}

}  // namespace Http
}  // namespace Kelvo
