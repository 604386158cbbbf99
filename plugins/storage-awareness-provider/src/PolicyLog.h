// The policy manager's kept logger and its messages.
#pragma once

#include "ProviderObjects.h"

namespace ZeltaJolmer {

// The first logger handed to PolicyManager::Init.
KeptLogger& PolicyLogger();

// Formats and writes the message only when the kept logger's level is
// level or higher.
template <class... A>
void PolicyLog(int level, const char* format, const A&... values) {
   Kelvo::Service::Log(PolicyLogger().Get(), level, format, values...);
}

}  // namespace ZeltaJolmer
