// The notification manager's kept logger (replaced by every Init).
#pragma once

#include "ProviderObjects.h"

namespace ZeltaJolmer {

KeptLogger& NotificationLogger();

}  // namespace ZeltaJolmer
