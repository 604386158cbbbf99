// Accept loop on a Unix-domain acceptor: one connection stream per accepted
// socket, handed to the connection handler. At most one wait for a client is
// pending. A client is accepted only with a place among the process's client
// connections (Kelvo/System/ConnectionPlaces.h), which its stream holds until
// its descriptor is closed: at the cap the loop waits, its clients in the
// backlog, until a place is handed to it. An accept that fails for want of
// descriptors (EMFILE, ENFILE, ENOBUFS, ENOMEM) pauses accepting for 500 ms
// and is tried again; the burst is logged once, by one warning "Accept Error: "
// record for its first failure, and its end (an accept that succeeds, or the
// stop) by one record with the number of tries that failed. Any other accept
// error (the close by Stop among them) ends the loop with one "Accept Error: "
// record, at error level unless the acceptor was closed (Stop), which is
// logged as verbose.
//
// The acceptor is shared: every pending handler holds the server, and so the
// acceptor it reports on, whoever else lets go of it. Accept completions, the
// delay timer, the places handed to the loop and the close all run on the
// strand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/strand.hpp>

#include "Kelvo/System/AcceptShortage.h"
#include "Kelvo/System/ConnectionPlaces.h"
#include "Tovan/Log.h"
#include "transport/AsyncPutbackStream.h"

namespace Tovan {
namespace Asio {

using UnixAcceptor = boost::asio::local::stream_protocol::acceptor;
using ConnectionPtr = std::shared_ptr<ConnectionStream>;
using OnAcceptHook = std::function<void(const ConnectionPtr&)>;
using ConnectionHandler = std::function<void(const ConnectionPtr&)>;

struct AcceptResult {
   enum Flags : uint32_t { TerminalAcceptError = 1, DelayAcceptError = 2 };
   boost::system::error_code error;
   uint32_t flags = 0;
   std::string message;
};

std::string AcceptResultToString(const AcceptResult& r);
// "LocalEndpoint:" and the acceptor's local endpoint, or the error's text.
std::string AcceptorInfo(UnixAcceptor& acceptor);

struct Acceptor {
   std::shared_ptr<UnixAcceptor> acceptor;
   boost::asio::strand<boost::asio::io_context::executor_type> strand;
   OnAcceptHook onAccept;
   IOTimeouts timeouts;
};

// The hook of a local acceptor: it does nothing.
Acceptor MakeLocalAcceptor(std::shared_ptr<UnixAcceptor> acceptor, IOTimeouts timeouts);

class PolymorphicStreamServer {
public:
   virtual ~PolymorphicStreamServer() = default;
   virtual boost::system::error_code Start() = 0;
   virtual boost::system::error_code Stop() = 0;
};

class StreamServer : public PolymorphicStreamServer, public std::enable_shared_from_this<StreamServer> {
public:
   static constexpr std::chrono::milliseconds kAcceptDelay{500};

   StreamServer(boost::asio::io_context& io, Acceptor acceptor, ConnectionHandler handler,
                std::shared_ptr<Log::Logger> logger)
      : _io(io), _acceptor(std::move(acceptor)), _handler(std::move(handler)), _logger(std::move(logger)) {}
   ~StreamServer() override;

   // EBADF when the acceptor is not open, or the error of making its accepts
   // non-blocking; otherwise starts waiting for a client.
   boost::system::error_code Start() override;
   // EBADF when the acceptor is not open; otherwise posts its closing.
   boost::system::error_code Stop() override;
   // Waits until the loop has ended (its last record written) or never ran;
   // false when the time-out passed first.
   bool WaitEnded(std::chrono::milliseconds timeout);

private:
   // Clients accepted on one wake-up at most, before the strand's other work.
   static constexpr int kMostAcceptsAtOnce = 16;

   void AwaitClient();
   void OnClientWaiting(const boost::system::error_code& ec);
   void OnPlaceGiven(Kelvo::System::ConnectionPlace place);
   void AcceptWith(Kelvo::System::ConnectionPlace place);
   void Serve(const ConnectionPtr& stream, Kelvo::System::ConnectionPlace place);
   void AcceptCb(const AcceptResult& result);
   void RestartAfterDelay(const boost::system::error_code& ec);
   void EndShortage(const char* what);
   void Record(int level, const std::string& text);
   void SetAccepting(bool accepting);

   boost::asio::io_context& _io;
   Acceptor _acceptor;
   ConnectionHandler _handler;
   std::shared_ptr<Log::Logger> _logger;
   std::mutex _mutex;
   std::condition_variable _ended;
   bool _accepting = false;
   // On the strand only.
   bool _waitingForPlace = false;
   uint64_t _placeWait = 0;
   Kelvo::System::AcceptShortage _shortage;
};

}  // namespace Asio
}  // namespace Tovan
