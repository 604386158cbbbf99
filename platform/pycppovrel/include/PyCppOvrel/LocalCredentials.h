// The daemon's own login at the manager on this host.
//
// The credentials come the way a system service gets its secrets: the file
// "zelta-manager-login" in the directory named by CREDENTIALS_DIRECTORY (the
// service manager's credentials directory), one line "user:password". The
// file must be a regular file of the process's user that no other user may
// read or write (mode 0600 or 0400); anything else is refused, so a secret
// never comes from a place others can see or change. No password is ever
// taken from the configuration.
#pragma once

#include <string>

namespace PyCppOvrel {

struct LocalCredentials {
   std::string userName;
   std::string password;
};

extern const char kLocalCredentialsName[];  // "zelta-manager-login"

// False when CREDENTIALS_DIRECTORY is unset or holds no such file. Throws
// Kelvo::SystemException (with its errno) when the file cannot be opened,
// and Kelvo::InvalidStateException naming the file (never its content) when
// it is open to others, not the process's own, unreadable or malformed.
bool ReadLocalCredentials(LocalCredentials& out);

}  // namespace PyCppOvrel
