// Managed objects that belong to one session (a session's own views and
// iterators): such an object is visible to its session only.
#pragma once

#include <string>

#include "Kelvo/Session.h"

namespace Ovrel {

// Marks the object id as owned by the session with sessionId.
void SetMoIdSessionOwner(const std::string& moId, const std::string& sessionId);
void ClearMoIdSessionOwner(const std::string& moId);

// Whether session may see the object id: any object no session owns (the
// flag false), and the objects session owns (the flag true).
bool IsMoIdAllowedForSession(const std::string& moId, Kelvo::Session* session, bool& sessionFlag);

}  // namespace Ovrel
