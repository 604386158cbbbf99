// The SDK endpoint's handler in front of the runtime's SOAP handler: GET
// serves WSDL files from the WSDL root, POST binds the manager's SOAP
// session cookie to a daemon session before the runtime handler runs.
#pragma once

#include <string>

#include "Kelvo/Http/RequestHandler.h"
#include "Kelvo/Object.h"
#include "Kelvo/Service/Logger.h"

class ZeltaSoapRequestHandler : public Kelvo::Http::RequestHandlerMixin, public Kelvo::ObjectImpl {
public:
   ZeltaSoapRequestHandler(const Kelvo::Ref<Kelvo::Service::Logger>& logger, const std::string& wsdlRoot,
                           const std::string& path, const Kelvo::Ref<Kelvo::Http::RequestHandler>& inner);

   void HandleGet(Kelvo::Http::Request* request, Kelvo::Http::Response* response) override;
   void HandlePost(Kelvo::Http::Request* request, Kelvo::Http::Response* response) override;

private:
   Kelvo::Ref<Kelvo::Service::Logger> _logger;
   std::string _wsdlRoot;
   std::string _path;
   Kelvo::Ref<Kelvo::Http::RequestHandler> _inner;
};
