// A manager session key authenticates whoever holds it: log lines name it
// by a 32-bit digest ("#xxxxxxxx") instead.
#pragma once

#include <string>

std::string SessionKeyTag(const std::string& sessionKey);
