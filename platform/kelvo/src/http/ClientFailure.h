// The failure of one step of a client connection: opening it (resolve,
// socket, connect, TLS) or an exchange on it. The user agent names the
// target and turns it into its exception.
#pragma once

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

namespace Kelvo {
namespace Http {

class ClientFailure : public std::exception {
public:
   enum class Kind {
      kNotSent,   // the daemon lacked a descriptor, memory or a connection: nothing went out
      kTimedOut,  // the deadline passed; the detail names the step
      kFailed,    // refused, reset, closed, TLS or framing failures
   };

   ClientFailure(Kind kind, std::string detail) : _kind(kind), _detail(std::move(detail)) {}

   // "<step>: <strerror>", kNotSent for the errors of a process or system
   // out of descriptors or memory.
   static ClientFailure FromErrno(int error, const std::string& step) {
      return ClientFailure(IsShortage(error) ? Kind::kNotSent : Kind::kFailed, step + ": " + std::strerror(error));
   }
   static bool IsShortage(int error) {
      return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
   }

   Kind GetKind() const { return _kind; }
   // kTimedOut: the step ("connecting", "reading the answer"); otherwise
   // "<step>: <reason>".
   const std::string& GetDetail() const { return _detail; }
   const char* what() const noexcept override { return _detail.c_str(); }

private:
   Kind _kind;
   std::string _detail;
};

}  // namespace Http
}  // namespace Kelvo
