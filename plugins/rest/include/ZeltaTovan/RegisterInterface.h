// Adds an API interface to the REST/JSON plug-in's provider. Only interfaces
// registered before the plug-in starts are served.
#pragma once

#include <memory>

#include "Tovan/Provider/ApiInterface.h"

__attribute__((visibility("default"))) void ZeltaTovanLib_RegisterInterface(
   const std::shared_ptr<const Tovan::Provider::AsyncApiInterface>& iface);
