/*
 * Reads the manager login as one "user:password" line from a file in the directory named by
 * CREDENTIALS_DIRECTORY. It returns false when the variable is unset or empty or the file does not
 * exist, and throws for any other open failure. It also throws when the file fails the ownership,
 * mode, type, size or format checks.
 */
#include "PyCppOvrel/LocalCredentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "Kelvo/Exception.h"

namespace PyCppOvrel {

const char kLocalCredentialsName[] = "zelta-manager-login";

namespace {

constexpr size_t kMaxFileSize = 4096;

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
   throw Kelvo::InvalidStateException("Refusing the manager credentials file " + path + ": " + why);
}

}  // namespace

bool ReadLocalCredentials(LocalCredentials& out) {
   const char* directory = std::getenv("CREDENTIALS_DIRECTORY");
   if (!directory || !*directory) return false;
   std::string path = std::string(directory) + "/" + kLocalCredentialsName;
   // O_NOFOLLOW makes open fail when the last path component is a symlink, which then surfaces as
   // a SystemException.
   int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
   if (fd < 0) {
      if (errno == ENOENT) return false;
      throw Kelvo::SystemException(errno, "Cannot open the manager credentials file " + path);
   }
   struct stat st {};
   std::string text;
   bool statOk = ::fstat(fd, &st) == 0;
   // Reads only when every check passes; the checks are repeated after close so that the
   // descriptor is closed before any throw.
   if (statOk && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 &&
       st.st_size <= off_t(kMaxFileSize)) {
      // One byte beyond the limit lets a file that grew past 4096 bytes after fstat be caught as
      // too long.
      char buf[kMaxFileSize + 1];
      ssize_t got;
      while ((got = ::read(fd, buf, sizeof buf)) > 0 && text.size() <= kMaxFileSize) text.append(buf, size_t(got));
   }
   ::close(fd);
   if (!statOk || !S_ISREG(st.st_mode)) Refuse(path, "not a regular file");
   if (st.st_uid != ::geteuid()) Refuse(path, "not owned by the daemon's user");
   if ((st.st_mode & 077) != 0) Refuse(path, "other users may read or change it (mode must be 0600 or 0400)");
   if (text.size() > kMaxFileSize) Refuse(path, "too long");
   while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
   size_t colon = text.find(':');
   // A colon at position 0 means an empty user name; the password splits at the first colon, so it
   // may itself contain colons or be empty.
   if (colon == std::string::npos || colon == 0 || text.find('\n') != std::string::npos)
      Refuse(path, "expected one line \"user:password\"");
   out.userName = text.substr(0, colon);
   out.password = text.substr(colon + 1);
   return true;
}

}  // namespace PyCppOvrel
