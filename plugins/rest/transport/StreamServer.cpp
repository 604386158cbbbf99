#include "transport/StreamServer.h"

#include <cerrno>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "Tovan/ErrorString.h"
#include "Tovan/Transport/Endpoint.h"

namespace Tovan {
namespace Asio {

namespace {
boost::system::error_code Ebadf() { return {EBADF, boost::system::system_category()}; }
}  // namespace

std::string AcceptResultToString(const AcceptResult& r) {
   if (r.error.value() == 0 && r.flags == 0) return "NoError";
   std::string s = StringOfError(r.error);
   if (r.flags & AcceptResult::TerminalAcceptError) s += ";TerminalAcceptError";
   if (r.flags & AcceptResult::DelayAcceptError) s += ";DelayAcceptError";
   if (!r.message.empty()) s += ";" + r.message;
   return s;
}

std::string AcceptorInfo(UnixAcceptor& acceptor) {
   boost::system::error_code ec = acceptor.is_open() ? boost::system::error_code() : Ebadf();
   boost::asio::local::stream_protocol::endpoint ep;
   if (!ec) ep = acceptor.local_endpoint(ec);
   return "LocalEndpoint:" + (ec ? StringOfError(ec) : Transport::EndpointToString(ep));
}

Acceptor MakeLocalAcceptor(std::shared_ptr<UnixAcceptor> acceptor, IOTimeouts timeouts) {
   auto& io = static_cast<boost::asio::io_context&>(acceptor->get_executor().context());
   return Acceptor{std::move(acceptor), boost::asio::make_strand(io), [](const ConnectionPtr&) {}, timeouts};
}

boost::system::error_code StreamServer::Start() {
   if (!_acceptor.acceptor->is_open()) return Ebadf();
   SetAccepting(true);
   auto stream = std::make_shared<ConnectionStream>(_io, _acceptor.timeouts);
   auto self = shared_from_this();
   _acceptor.acceptor->async_accept(
      stream->next_layer().socket(),
      boost::asio::bind_executor(_acceptor.strand, [self, stream](const boost::system::error_code& ec) {
         self->OnAccept(ec, stream);
      }));
   return {};
}

boost::system::error_code StreamServer::Stop() {
   if (!_acceptor.acceptor->is_open()) return Ebadf();
   auto self = shared_from_this();
   boost::asio::post(_acceptor.strand, [self] {
      boost::system::error_code ignored;
      self->_acceptor.acceptor->close(ignored);
   });
   return {};
}

bool StreamServer::WaitEnded(std::chrono::milliseconds timeout) {
   std::unique_lock<std::mutex> lock(_mutex);
   return _ended.wait_for(lock, timeout, [this] { return !_accepting; });
}

void StreamServer::SetAccepting(bool accepting) {
   {
      std::lock_guard<std::mutex> lock(_mutex);
      _accepting = accepting;
   }
   if (!accepting) _ended.notify_all();
}

void StreamServer::OnAccept(const boost::system::error_code& ec, const ConnectionPtr& stream) {
   AcceptResult result{ec, 0, std::string()};
   if (ec) {
      result.flags = ec == boost::system::error_code(EMFILE, boost::system::system_category())
                        ? AcceptResult::DelayAcceptError
                        : AcceptResult::TerminalAcceptError;
   } else if (_acceptor.onAccept) {
      _acceptor.onAccept(stream);
   }
   AcceptCb(result, stream);
}

void StreamServer::AcceptCb(const AcceptResult& result, const ConnectionPtr& stream) {
   if (result.error) {
      // an acceptor closed by Stop (or by its owner going) is no fault
      const int level = _acceptor.acceptor->is_open() ? Log::kError : Log::kVerbose;
      if (_logger) {
         if (auto rec = _logger->CreateRecord(level)) {
            rec->stream() << "Accept Error: " << AcceptResultToString(result)
                          << ".Acceptor info:" << AcceptorInfo(*_acceptor.acceptor);
         }
      }
      if (result.flags & AcceptResult::DelayAcceptError) {
         auto timer = std::make_shared<boost::asio::steady_timer>(_io, kAcceptDelay);
         auto self = shared_from_this();
         timer->async_wait(boost::asio::bind_executor(
            _acceptor.strand,
            [timer, self, stream](const boost::system::error_code& ec) { self->RestartAfterDelay(ec, stream); }));
         return;
      }
      SetAccepting(false);
      return;
   }
   Start();
   _handler(stream);
}

void StreamServer::RestartAfterDelay(const boost::system::error_code& ec, const ConnectionPtr& stream) {
   if (ec) {
      if (_logger) {
         if (auto rec = _logger->CreateRecord(Log::kError)) {
            rec->stream() << "Delay timer Accept Error: " << StringOfError(ec) << AcceptorInfo(*_acceptor.acceptor);
         }
      }
      SetAccepting(false);
      return;
   }
   // Closed while paused (Stop): the loop ends with its terminal record.
   if (Start()) AcceptCb(AcceptResult{Ebadf(), AcceptResult::TerminalAcceptError, std::string()}, stream);
}

}  // namespace Asio
}  // namespace Tovan
