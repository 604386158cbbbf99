#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "HttpIo.h"
#include "Kelvo/Http/HttpSvc.h"
#include "Kelvo/Ssl/SSLContext.h"
#include "Kelvo/System/AcceptShortage.h"
#include "Kelvo/System/ConnectionPlaces.h"
#include "ServerConnection.h"
#include "ServiceCore.h"

namespace Kelvo {
namespace Http {

namespace asio = boost::asio;

namespace {

// A borrowed SSL_CTX as an Asio context: the stream's SSL object keeps its
// own reference, so the wrapper may go once the stream exists.
asio::ssl::context WrapContext(Ssl::SSLContext& context) {
   SSL_CTX* ctx = static_cast<SSL_CTX*>(context.GetNativeHandle());
   SSL_CTX_up_ref(ctx);
   return asio::ssl::context(ctx);
}

Ref<System::BindingInfo> TransportInfo(const asio::ip::tcp::endpoint& ep) {
   return Ref<System::BindingInfo>(new System::TCPBindingInfo(ep.address().to_string(), ep.port()));
}

asio::ip::tcp TcpProtocolOf(int fd) {
   sockaddr_storage addr{};
   socklen_t len = sizeof addr;
   ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
   return addr.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4();
}

template <class Protocol>
Protocol NativeProtocol(int fd) {
   if constexpr (std::is_same<Protocol, asio::ip::tcp>::value) return TcpProtocolOf(fd);
   else return Protocol();
}

class AcceptorBase {
public:
   virtual ~AcceptorBase() = default;
   virtual void Close() = 0;
};

// Accepts the clients of one listening descriptor. A client is accepted only
// with a place among the process's client connections
// (Kelvo/System/ConnectionPlaces.h): at the cap it waits in the backlog
// until a place is handed to this acceptor. An accept that fails for want of
// descriptors pauses accepting for kRetryPause; the burst is logged once, and
// its end with the count of failed tries.
template <class Protocol>
class Acceptor : public AcceptorBase, public std::enable_shared_from_this<Acceptor<Protocol>> {
public:
   using Socket = typename Protocol::socket;

   // Accepts on listening descriptor (a duplicate of it) of socket.
   Acceptor(std::shared_ptr<ServiceCore> core, Ref<System::ServerSocket> socket, int listening,
            Ref<Ssl::TLSServerSocket> tls)
      : _acceptor(GetHttpIoContext()),
        _pause(GetHttpIoContext()),
        _core(std::move(core)),
        _socket(std::move(socket)),
        _tls(std::move(tls)) {
      int fd = ::dup(listening);
      if (fd < 0) throw SystemException(errno, "Cannot serve " + _socket->GetAddress());
      boost::system::error_code ec;
      _acceptor.assign(NativeProtocol<Protocol>(fd), fd, ec);
      if (!ec) _acceptor.non_blocking(true, ec);
      if (!ec) _acceptor.set_option(asio::socket_base::enable_connection_aborted(true), ec);
      if (ec) {
         if (!_acceptor.is_open()) ::close(fd);
         throw SystemException(ec.value(), "Cannot serve " + _socket->GetAddress());
      }
   }

   void Run() { AwaitClient(); }

   // Closed when this returns (unless the I/O threads do not answer within
   // kCloseWaitS): another acceptor on the same listening socket may start
   // at once, and this one must not take its connections.
   void Close() override {
      auto closed = std::make_shared<std::promise<void>>();
      std::future<void> done = closed->get_future();
      auto close = [self = this->shared_from_this(), closed] {
         self->CloseHere();
         closed->set_value();
      };
      if (GetHttpIoContext().get_executor().running_in_this_thread()) return close();
      asio::post(_acceptor.get_executor(), std::move(close));
      if (done.wait_for(std::chrono::seconds(kCloseWaitS)) != std::future_status::ready)
         Service::Log(_core->GetLogger(), Service::kLogWarning, "Stopping the accepts on %1 takes longer than %2 s",
                      _socket->GetAddress(), kCloseWaitS);
   }

private:
   static constexpr int kCloseWaitS = 5;
   static constexpr int kUnsentBytes = 128 * 1024;
   static constexpr std::chrono::milliseconds kRetryPause{50};
   // Clients accepted on one wake-up at most, before the others get the thread.
   static constexpr int kMostAcceptsAtOnce = 16;

   // On the acceptor's I/O thread.
   void CloseHere() {
      boost::system::error_code ignored;
      _acceptor.close(ignored);
      _pause.cancel();
      if (_waitingForPlace) System::GetConnectionPlaces().CancelWait(_placeWait);
      _waitingForPlace = false;
      if (uint64_t failed = _shortage.End())
         Service::Log(_core->GetLogger(), Service::kLogInfo,
                      "Stopped accepting on %1 after %2 tries failed for want of descriptors", _socket->GetAddress(),
                      failed);
   }

   void AwaitClient() {
      _acceptor.async_wait(Protocol::acceptor::wait_read,
                           [self = this->shared_from_this()](const boost::system::error_code& ec) {
                              self->OnClientWaiting(ec);
                           });
   }

   // A client waits in the backlog: accepted now with a free place, or once
   // a place is handed to this acceptor.
   void OnClientWaiting(const boost::system::error_code& ec) {
      if (ec == asio::error::operation_aborted || !_acceptor.is_open()) return;
      if (ec) return OnAcceptFailed(ec);
      std::weak_ptr<Acceptor> weak = this->shared_from_this();
      System::ConnectionPlace place = System::GetConnectionPlaces().TakeOrWait(
         [weak](System::ConnectionPlace given) {
            if (auto self = weak.lock())
               asio::post(self->_acceptor.get_executor(), [self, given = std::move(given)]() mutable {
                  self->OnPlaceGiven(std::move(given));
               });
         },
         _placeWait);
      if (!place) {
         _waitingForPlace = true;
         return;
      }
      AcceptWith(std::move(place));
   }

   void OnPlaceGiven(System::ConnectionPlace place) {
      if (!_waitingForPlace) return;  // stopped meanwhile: the place goes on
      _waitingForPlace = false;
      AcceptWith(std::move(place));
   }

   // Accepts the clients waiting, each with its place, while places are free.
   void AcceptWith(System::ConnectionPlace place) {
      if (!_acceptor.is_open()) return;
      for (int i = 0; i < kMostAcceptsAtOnce && place; ++i) {
         Socket socket(GetHttpConnectionContext());
         boost::system::error_code ec;
         _acceptor.accept(socket, ec);
         if (ec == asio::error::would_block || ec == asio::error::try_again) break;
         if (ec == asio::error::connection_aborted || ec.value() == EPROTO) continue;  // gone before its accept
         if (ec) return OnAcceptFailed(ec);
         if (uint64_t failed = _shortage.End())
            Service::Log(_core->GetLogger(), Service::kLogInfo,
                         "Accepting on %1 again after %2 tries failed for want of descriptors",
                         _socket->GetAddress(), failed);
         try {
            Serve(std::move(socket), std::move(place));
         } catch (const std::exception& e) {
            Service::Log(_core->GetLogger(), Service::kLogError, "Cannot serve a connection on %1: %2",
                         _socket->GetAddress(), e.what());
         }
         place = System::GetConnectionPlaces().TryTake();
      }
      AwaitClient();
   }

   // Out of descriptors and the like: one warning for the burst, and the
   // next try after a pause; any other failure is logged each time.
   void OnAcceptFailed(const boost::system::error_code& ec) {
      if (ec.category() == asio::error::get_system_category() && System::AcceptShortage::IsShortage(ec.value())) {
         if (_shortage.Failed())
            Service::Log(_core->GetLogger(), Service::kLogWarning,
                         "Accept failed on %1: %2; new clients wait while descriptors are short, trying again every "
                         "%3 ms",
                         _socket->GetAddress(), ec.message(), kRetryPause.count());
      } else {
         Service::Log(_core->GetLogger(), Service::kLogError, "Accept failed on %1: %2", _socket->GetAddress(),
                      ec.message());
      }
      _pause.expires_after(kRetryPause);
      _pause.async_wait([self = this->shared_from_this()](const boost::system::error_code& e) {
         if (!e && self->_acceptor.is_open()) self->AwaitClient();
      });
   }

   void Serve(Socket socket, System::ConnectionPlace place) {
      Ref<System::ConnectionBinding> binding = MakeBinding(socket);
      if constexpr (std::is_same<Protocol, asio::ip::tcp>::value) LimitUnsent(socket);
      if (_tls) {
         Ref<Ssl::SSLContext> context = _tls->GetContext();
         asio::ssl::context wrapper = WrapContext(*context);
         using Stream = asio::ssl::stream<Socket>;
         auto c = std::make_shared<ServerConnection<Stream>>(Stream(std::move(socket), wrapper), _core, binding,
                                                             std::move(place));
         c->Start();
      } else {
         if constexpr (std::is_same<Protocol, asio::ip::tcp>::value) {
            boost::system::error_code ignored;
            socket.set_option(asio::ip::tcp::no_delay(true), ignored);
         }
         auto c = std::make_shared<ServerConnection<Socket>>(std::move(socket), _core, binding, std::move(place));
         c->Start();
      }
   }

   // Back-pressure: the kernel takes a connection's answers only while less
   // than kUnsentBytes of them wait to be sent, so the write of an answer
   // its client does not read does not complete, and the connection reads
   // no further request meanwhile. (A Unix socket's send buffer is small
   // and fixed, and bounds it the same way.)
   static void LimitUnsent(Socket& socket) {
      const int bytes = kUnsentBytes;
      ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof bytes);
   }

   Ref<System::ConnectionBinding> MakeBinding(Socket& socket) {
      if constexpr (std::is_same<Protocol, asio::ip::tcp>::value) {
         boost::system::error_code e1, e2;
         auto local = socket.local_endpoint(e1);
         auto remote = socket.remote_endpoint(e2);
         return Ref<System::ConnectionBinding>(new System::ConnectionBinding(TransportInfo(local), TransportInfo(remote)));
      } else {
         std::string path = _socket->GetAddress().substr(5);
         return Ref<System::ConnectionBinding>(
            new System::ConnectionBinding(Ref<System::BindingInfo>(new System::UnixBindingInfo(path)),
                                          Ref<System::BindingInfo>(new System::UnixBindingInfo(""))));
      }
   }

   // On the I/O thread of the first context only.
   typename Protocol::acceptor _acceptor;
   asio::steady_timer _pause;  // after an accept that failed
   std::shared_ptr<ServiceCore> _core;
   Ref<System::ServerSocket> _socket;
   Ref<Ssl::TLSServerSocket> _tls;
   bool _waitingForPlace = false;
   uint64_t _placeWait = 0;
   System::AcceptShortage _shortage;
};

class HttpSvcImpl : public HttpSvc, public ObjectImpl {
public:
   HttpSvcImpl(Ref<System::ServerSocket> socket, Ref<Service::Logger> logger, const ResponseHeadersDefinitions& defs)
      : _socket(std::move(socket)), _core(std::make_shared<ServiceCore>(std::move(logger), defs)) {
      if (!_socket) throw InvalidArgumentException("An HTTP service needs a server socket");
   }
   ~HttpSvcImpl() override { Stop(); }

   void AddHandler(const std::string& path, const Ref<RequestHandler>& handler) override {
      if (!handler) throw InvalidArgumentException("No handler to add at '" + path + "'");
      _core->AddHandler(path, handler);
      handler->OnAdded(this, path);
   }
   void RemoveHandler(const std::string& path) override {
      if (Ref<RequestHandler> h = _core->RemoveHandler(path)) h->OnRemoved(this);
   }
   Ref<RequestHandler> GetDefaultHandler() const override { return _core->GetDefaultHandler(); }
   void SetDefaultHandler(const Ref<RequestHandler>& handler) override { _core->SetDefaultHandler(handler); }
   void SetLimits(const HttpSvcLimits& limits) override { _core->SetLimits(limits); }

   void Start() override {
      std::lock_guard<std::mutex> g(_m);
      if (!_acceptors.empty()) return;
      std::vector<int> listening = _socket->GetNativeHandles();
      if (listening.empty()) throw InvalidStateException("The server socket is not listening");
      Ref<Ssl::TLSServerSocket> tls(dynamic_cast<Ssl::TLSServerSocket*>(_socket.get()));
      std::vector<std::shared_ptr<AcceptorBase>> acceptors;
      try {
         for (int fd : listening) {
            if (_socket->GetKind() == System::ServerSocket::Kind::Tcp) {
               auto a = std::make_shared<Acceptor<asio::ip::tcp>>(_core, _socket, fd, tls);
               a->Run();
               acceptors.push_back(a);
            } else {
               auto a = std::make_shared<Acceptor<asio::local::stream_protocol>>(_core, _socket, fd, tls);
               a->Run();
               acceptors.push_back(a);
            }
         }
      } catch (...) {
         for (auto& a : acceptors) a->Close();
         throw;
      }
      _acceptors = std::move(acceptors);
      Service::Log(_core->GetLogger(), Service::kLogVerbose, "HTTP service listening on %1%2", _socket->GetAddress(),
                   tls ? " (TLS)" : "");
   }

   void Stop() override {
      std::vector<std::shared_ptr<AcceptorBase>> acceptors;
      {
         std::lock_guard<std::mutex> g(_m);
         acceptors.swap(_acceptors);
      }
      if (acceptors.empty()) return;
      for (auto& a : acceptors) a->Close();
      _core->CloseConnections();
   }

   Ref<System::ServerSocket> GetServerSocket() const override { return _socket; }
   std::string ToString() const override { return "HttpSvc " + _socket->GetAddress(); }

private:
   Ref<System::ServerSocket> _socket;
   std::shared_ptr<ServiceCore> _core;
   std::mutex _m;
   std::vector<std::shared_ptr<AcceptorBase>> _acceptors;
};

}  // namespace

const ResponseHeadersDefinitions& GetDefaultResponseHeadersDefinitions() {
   static const ResponseHeadersDefinitions defs{{{"X-Content-Type-Options", "nosniff"}, {"X-Frame-Options", "DENY"}}};
   return defs;
}

const ResponseHeadersDefinitions& EnableAllDefaultResponseHeadersDefinitions() {
   static const ResponseHeadersDefinitions defs{{{"X-Content-Type-Options", "nosniff"},
                                                 {"X-Frame-Options", "DENY"},
                                                 {"Strict-Transport-Security", "max-age=31536000; includeSubDomains"}}};
   return defs;
}

Ref<HttpSvc> CreateHttpSvc(const Ref<System::ServerSocket>& socket, const Ref<Service::Logger>& logger,
                           const ResponseHeadersDefinitions& definitions) {
   return Ref<HttpSvc>(new HttpSvcImpl(socket, logger, definitions));
}

Ref<HttpSvc> CreateHttp1OnlySvc(const Ref<System::ServerSocket>& socket, const Ref<Service::Logger>& logger,
                                const ResponseHeadersDefinitions& definitions) {
   return CreateHttpSvc(socket, logger, definitions);
}

}  // namespace Http
}  // namespace Kelvo
