/*
 * Drives a server at byte level over a blocking Unix stream socket. The constructor connects with
 * send and receive time-outs; a failed connect leaves the descriptor at -1, which `connected()`
 * reports. Every read goes through `Fill`, which appends to `_buf`. `ReadResponse` and `ReadHead`
 * cut one answer off the front of `_buf` and leave any later bytes there for the next call, so
 * pipelined answers are read in turn. The free functions take chunked bodies and answers apart
 * after they have been read.
 */
#include "test/RawClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ZeltaTest {

RawClient::RawClient(const std::string& path, int timeoutMs) {
   _fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
   sockaddr_un addr{};
   addr.sun_family = AF_UNIX;
   // `addr` is zeroed and at most `sun_path` size minus one bytes are copied, so a NUL always ends
   // the path; a longer path is cut short.
   std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
   // Milliseconds split into seconds and microseconds, for example 2500 gives {2, 500000}.
   timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
   ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
   ::setsockopt(_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
   if (::connect(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(_fd);
      _fd = -1;
   }
}

RawClient::~RawClient() {
   if (_fd >= 0) ::close(_fd);
}

bool RawClient::Send(std::string_view bytes) {
   while (!bytes.empty()) {
      // `MSG_NOSIGNAL` turns a closed peer into an error return (EPIPE) instead of a SIGPIPE that
      // would end the test program.
      ssize_t n = ::send(_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      // A zero-byte send is treated as refusal, like an error.
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
   }
   return true;
}

void RawClient::ShutdownWrite() { ::shutdown(_fd, SHUT_WR); }

bool RawClient::Fill() {
   char tmp[65536];
   for (;;) {
      // With `SO_RCVTIMEO` set, a time-out returns -1 here, so `Fill` reports it like EOF or an
      // error.
      ssize_t n = ::recv(_fd, tmp, sizeof tmp, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      _buf.append(tmp, static_cast<size_t>(n));
      return true;
   }
}

// Reads from `pos` in `_buf` without consuming it and moves `pos` past the CRLF, pulling in more
// bytes until a whole line is there.
bool RawClient::ReadLine(size_t& pos, std::string& line) {
   for (;;) {
      size_t eol = _buf.find("\r\n", pos);
      if (eol != std::string::npos) {
         line = _buf.substr(pos, eol - pos);
         pos = eol + 2;
         return true;
      }
      if (!Fill()) return false;
   }
}

std::string RawClient::ReadResponse() {
   size_t headEnd;
   while ((headEnd = _buf.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return std::string();
   }
   size_t pos = headEnd + 4;
   std::string head = _buf.substr(0, pos);
   // The header is matched with exact case and a leading CRLF, so it is found only after the
   // status line.
   if (head.find("\r\nTransfer-Encoding: chunked\r\n") != std::string::npos) {
      for (;;) {
         std::string line;
         if (!ReadLine(pos, line)) return std::string();
         // Each chunk is a hex size line, the data and a CRLF. For "4\r\nping\r\n0\r\n\r\n" the
         // first step moves 6 bytes past "4\r\n". The final "0" chunk takes only its closing CRLF,
         // so trailer fields are not read.
         size_t size = std::stoul(line, nullptr, 16);
         while (_buf.size() < pos + size + 2) {
            if (!Fill()) return std::string();
         }
         pos += size + 2;
         if (size == 0) break;
      }
   } else {
      size_t cl = head.find("\r\nContent-Length: ");
      if (cl != std::string::npos) {
         // 18 is the length of "\r\nContent-Length: ". `stoul` stops at the CR after the digits.
         // An answer with neither framing has no body here.
         size_t len = std::stoul(head.substr(cl + 18));
         while (_buf.size() < pos + len) {
            if (!Fill()) return std::string();
         }
         pos += len;
      }
   }
   std::string response = _buf.substr(0, pos);
   _buf.erase(0, pos);
   return response;
}

std::string RawClient::ReadHead() {
   size_t headEnd;
   while ((headEnd = _buf.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return std::string();
   }
   std::string head = _buf.substr(0, headEnd + 4);
   _buf.erase(0, headEnd + 4);
   return head;
}

std::string RawClient::ReadUntilClose() {
   while (Fill()) {
   }
   std::string all;
   all.swap(_buf);
   return all;
}

bool RawClient::WaitClosed() {
   char c;
   for (;;) {
      ssize_t n = ::recv(_fd, &c, 1, 0);
      if (n < 0 && errno == EINTR) continue;
      // End of stream counts as a clean close only if no byte was buffered earlier. A byte that
      // arrives instead is kept in `_buf` and gives false, as does a time-out.
      if (n == 0) return _buf.empty();
      if (n < 0) return errno == ECONNRESET && _buf.empty();
      _buf.push_back(c);
      return false;
   }
}

std::string Dechunk(std::string_view body) {
   std::string out;
   size_t pos = 0;
   for (;;) {
      size_t eol = body.find("\r\n", pos);
      // A missing CRLF throws; a size line that is not hex throws from `stoul`. The CRLF after
      // each chunk's data is skipped without a check.
      if (eol == std::string_view::npos) throw std::runtime_error("bad chunk");
      size_t size = std::stoul(std::string(body.substr(pos, eol - pos)), nullptr, 16);
      if (size == 0) return out;
      out.append(body.substr(eol + 2, size));
      pos = eol + 2 + size + 2;
   }
}

std::vector<std::string> ChunkSizes(std::string_view body) {
   std::vector<std::string> sizes;
   size_t pos = 0;
   for (;;) {
      size_t eol = body.find("\r\n", pos);
      // A body that ends before its "0" chunk gives the sizes seen so far.
      if (eol == std::string_view::npos) return sizes;
      std::string digits(body.substr(pos, eol - pos));
      sizes.push_back(digits);
      size_t size = std::stoul(digits, nullptr, 16);
      if (size == 0) return sizes;
      pos = eol + 2 + size + 2;
   }
}

std::string HeadOf(const std::string& response) {
   size_t end = response.find("\r\n\r\n");
   // Without a blank line the whole text counts as head, and `BodyOf` gives an empty body.
   return end == std::string::npos ? response : response.substr(0, end + 4);
}

std::string BodyOf(const std::string& response) {
   size_t end = response.find("\r\n\r\n");
   return end == std::string::npos ? std::string() : response.substr(end + 4);
}

}  // namespace ZeltaTest
