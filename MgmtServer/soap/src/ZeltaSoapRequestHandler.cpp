#include "ZeltaSoapRequestHandler.h"

ZeltaSoapRequestHandler::ZeltaSoapRequestHandler(const Kelvo::Ref<Kelvo::Service::Logger>& logger,
                                                 const std::string& wsdlRoot, const std::string& path,
                                                 const Kelvo::Ref<Kelvo::Http::RequestHandler>& inner)
   : _logger(logger), _wsdlRoot(wsdlRoot), _path(path), _inner(inner) {}

// WSDL serving and session binding are not built yet: everything goes to
// the runtime's handler.
void ZeltaSoapRequestHandler::HandleGet(Kelvo::Http::Request* request, Kelvo::Http::Response* response) {
   _inner->HandleGet(request, response);
}

void ZeltaSoapRequestHandler::HandlePost(Kelvo::Http::Request* request, Kelvo::Http::Response* response) {
   _inner->HandlePost(request, response);
}
