/*
 * Tags a key with the low 32 bits of its standard hash, as hex.
 */
#include "SessionKeyTag.h"

#include <cstdio>
#include <functional>

std::string SessionKeyTag(const std::string& sessionKey) {
   char tag[32];
   std::snprintf(tag, sizeof tag, "#%08zx", std::hash<std::string>()(sessionKey) & 0xffffffffu);
   return tag;
}
