// Who makes the call served on this thread.
#pragma once

#include <string>

#include "Kelvo/Object.h"
#include "Kelvo/Session.h"

// The login data of the current call's session; null without one.
Kelvo::Ref<Kelvo::SessionAuthData> CurrentAuthData();

// The current call's user ("user NAME"), else its session ("session ID"),
// else "" (no call).
std::string CurrentCallerName();
