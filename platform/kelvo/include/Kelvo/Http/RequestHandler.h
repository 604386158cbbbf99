// Request handlers of an HTTP service.
//
// The service calls the operation of the request's method on its I/O
// thread; the handler answers through the response, at once or later
// (Response.h). Other methods are answered 501 by the service. Exceptions
// leaving a handler are logged and answered with a bodiless 500 (unless the
// handler completed the response already).
#pragma once

#include <string>

#include "Kelvo/Http/Request.h"
#include "Kelvo/Http/Response.h"
#include "Kelvo/Object.h"

namespace Kelvo {
namespace Http {

class HttpSvc;

class RequestHandler : public virtual Object {
public:
   virtual void HandleDelete(Request* request, Response* response) = 0;
   virtual void HandlePost(Request* request, Response* response) = 0;
   virtual void HandleHead(Request* request, Response* response) = 0;
   virtual void HandleGet(Request* request, Response* response) = 0;
   virtual void HandlePut(Request* request, Response* response) = 0;
   // Called when added to or removed from a service.
   virtual void OnAdded(HttpSvc* service, const std::string& path) = 0;
   virtual void OnRemoved(HttpSvc* service) = 0;
   // Largest request body this handler takes; 0 means the service's limit.
   virtual int64_t GetMaxBodySize() const = 0;
   // Reserved; 0.
   virtual int GetFlags() const = 0;
};

// Defaults: DELETE, POST and PUT answer 405; HEAD runs HandleGet (the
// service drops the body); GET answers 405; the last four do nothing or 0.
class RequestHandlerMixin : public virtual RequestHandler {
public:
   void HandleDelete(Request*, Response* response) override { response->Answer(ResponseCode::MethodNotAllowed); }
   void HandlePost(Request*, Response* response) override { response->Answer(ResponseCode::MethodNotAllowed); }
   void HandleHead(Request* request, Response* response) override { HandleGet(request, response); }
   void HandleGet(Request*, Response* response) override { response->Answer(ResponseCode::MethodNotAllowed); }
   void HandlePut(Request*, Response* response) override { response->Answer(ResponseCode::MethodNotAllowed); }
   void OnAdded(HttpSvc*, const std::string&) override {}
   void OnRemoved(HttpSvc*) override {}
   int64_t GetMaxBodySize() const override { return 0; }
   int GetFlags() const override { return 0; }
};

}  // namespace Http
}  // namespace Kelvo
