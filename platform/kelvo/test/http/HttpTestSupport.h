// Helpers for the HTTP, TLS and session tests: a temporary directory with
// certificates made by /usr/bin/openssl, a raw socket client, handlers.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Kelvo/Crypto/Crypto.h"
#include "Kelvo/Http/HttpSvc.h"
#include "Kelvo/Ssl/SSLContext.h"
#include "Kelvo/System/Socket.h"

namespace KelvoHttpTest {

inline std::string MakeTempDir() {
   char tmpl[] = "/tmp/kelvo-http-XXXXXX";
   if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
   return tmpl;
}

// An HTTP service with the default response headers on an ephemeral
// loopback TCP port; port receives the port.
inline Kelvo::Ref<Kelvo::Http::HttpSvc> CreateLoopbackHttpSvc(int& port) {
   Kelvo::Ref<Kelvo::System::TCPServerSocket> socket = Kelvo::System::CreateTCPServerSocket();
   socket->Bind("127.0.0.1", 0);
   port = socket->GetPort();
   return Kelvo::Http::CreateHttpSvc(socket, nullptr, Kelvo::Http::GetDefaultResponseHeadersDefinitions());
}

// Raises the soft limit on open descriptors to at least wanted (up to the
// hard limit) for tests that hold many connections; false when it stays lower.
inline bool RaiseDescriptorLimit(rlim_t wanted) {
   rlimit limit{};
   if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
   if (limit.rlim_cur >= wanted) return true;
   limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
   return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= wanted;
}

inline void RemoveDir(const std::string& dir) {
   std::string cmd = "rm -rf '" + dir + "'";
   if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", dir.c_str());
}

inline void Run(const std::string& cmd) {
   if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

inline std::string ReadFile(const std::string& path) {
   std::ifstream in(path);
   std::stringstream s;
   s << in.rdbuf();
   return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
   std::ofstream out(path, std::ios::trunc);
   out << text;
}

// A self-signed certificate for "localhost" and 127.0.0.1 with its key:
// <dir>/<name>.crt and <dir>/<name>.key.
inline void MakeCertificate(const std::string& dir, const std::string& name, const std::string& cn = "localhost") {
   Run("/usr/bin/openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=" + cn + "' -addext "
       "'subjectAltName=DNS:localhost,IP:127.0.0.1' -keyout '" + dir + "/" + name + ".key' -out '" + dir + "/" +
       name + ".crt'");
}

// A server SSL context of <dir>/<name>.crt and its key (MakeCertificate).
inline Kelvo::Ref<Kelvo::Ssl::SSLContext> ServerContextOf(const std::string& dir, const std::string& name = "server") {
   Kelvo::Ref<Kelvo::Crypto::PrivateKey> key;
   Kelvo::Ref<Kelvo::Crypto::Certificate> cert;
   Kelvo::Ref<Kelvo::Crypto::KeyStore> ks;
   Kelvo::Crypto::CreatePrivateKey(dir + "/" + name + ".key", "", key);
   Kelvo::Crypto::CreateCertificate(dir + "/" + name + ".crt", "", cert);
   Kelvo::Crypto::CreateKeyStore(key, cert, {}, ks);
   Kelvo::Ref<Kelvo::Ssl::SSLContext> ctx;
   Kelvo::Ssl::CreateSSLContext(ks, true, ctx);
   return ctx;
}

// "SHA1 Fingerprint=AB:CD:..." as openssl prints it, value only.
inline std::string OpensslThumbprint(const std::string& certPath) {
   std::string out = certPath + ".fp";
   std::string cmd = "/usr/bin/openssl x509 -noout -fingerprint -sha1 -in '" + certPath + "' > '" + out + "'";
   if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
   std::string text = ReadFile(out);
   size_t eq = text.find('=');
   std::string value = text.substr(eq + 1);
   while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
   return value;
}

// A blocking raw client on TCP or a Unix socket (TlsRawClient.h adds TLS).
class RawClient {
public:
   explicit RawClient(int port) {
      _fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(port));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
      int on = 1;
      ::setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      SetTimeout(5);
   }
   explicit RawClient(const std::string& path) {
      _fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
      if (::connect(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
      SetTimeout(5);
   }
   virtual ~RawClient() { ::close(_fd); }
   int Fd() const { return _fd; }

   void SetTimeout(int seconds) {
      timeval tv{seconds, 0};
      ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
   }
   void Send(const std::string& data) {
      if (SendBytes(data.data(), data.size()) != static_cast<ssize_t>(data.size())) throw std::runtime_error("send");
   }
   // One read: > 0 bytes, 0 end of stream, < 0 error or time-out.
   ssize_t ReadSome(char* buf, size_t size) { return RecvBytes(buf, size); }
   // Ends the sending half (the server then reads end of stream).
   virtual void CloseWrite() { ::shutdown(_fd, SHUT_WR); }
   // Reads until n answers (heads plus Content-Length bodies; bodiless for
   // HEAD when headOnly) are complete, or the peer closes or times out.
   std::string ReadAnswers(int n, bool headOnly = false) {
      std::string data;
      for (;;) {
         if (CountComplete(data, headOnly) >= n) return data;
         char buf[4096];
         ssize_t got = RecvBytes(buf, sizeof buf);
         if (got <= 0) return data;
         data.append(buf, static_cast<size_t>(got));
      }
   }
   // True when the peer closed (reads EOF) within the timeout.
   bool ReadsEof() {
      char buf[256];
      for (;;) {
         ssize_t got = RecvBytes(buf, sizeof buf);
         if (got == 0) return true;
         if (got < 0) return false;
      }
   }
   std::string ReadAll() {
      std::string data;
      char buf[4096];
      ssize_t got;
      while ((got = RecvBytes(buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(got));
      return data;
   }

   static int CountComplete(const std::string& data, bool headOnly) {
      int count = 0;
      size_t pos = 0;
      for (;;) {
         size_t end = data.find("\r\n\r\n", pos);
         if (end == std::string::npos) return count;
         size_t len = 0;
         size_t cl = data.find("Content-Length: ", pos);
         if (cl != std::string::npos && cl < end) len = std::stoul(data.substr(cl + 16, 20));
         if (headOnly) len = 0;
         if (data.size() < end + 4 + len) return count;
         pos = end + 4 + len;
         ++count;
      }
   }

protected:
   virtual ssize_t SendBytes(const char* data, size_t size) { return ::send(_fd, data, size, MSG_NOSIGNAL); }
   // > 0 bytes read, 0 end of stream, < 0 error or time-out.
   virtual ssize_t RecvBytes(char* buf, size_t size) { return ::recv(_fd, buf, size, 0); }

   int _fd;
};

// A handler that runs a function for every method.
class FnHandler : public Kelvo::Http::RequestHandlerMixin, public Kelvo::ObjectImpl {
public:
   using Fn = std::function<void(Kelvo::Http::Request*, Kelvo::Http::Response*)>;
   explicit FnHandler(Fn fn) : _fn(std::move(fn)) {}
   void HandleGet(Kelvo::Http::Request* q, Kelvo::Http::Response* r) override { _fn(q, r); }
   void HandlePost(Kelvo::Http::Request* q, Kelvo::Http::Response* r) override { _fn(q, r); }

private:
   Fn _fn;
};

inline Kelvo::Ref<FnHandler> Handler(FnHandler::Fn fn) { return Kelvo::Ref<FnHandler>(new FnHandler(std::move(fn))); }

}  // namespace KelvoHttpTest
