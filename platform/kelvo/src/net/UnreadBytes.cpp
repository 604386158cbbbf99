/*
 * Peeks at one byte without waiting or taking it, retrying on signals; false at end of file or
 * error.
 */
#include <sys/socket.h>

#include <cerrno>

#include "Kelvo/System/Socket.h"

namespace Kelvo {
namespace System {

bool HasUnreadBytes(int fd) {
   char byte;
   ssize_t got;
   do {
      got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
   } while (got < 0 && errno == EINTR);
   return got > 0;
}

}  // namespace System
}  // namespace Kelvo
