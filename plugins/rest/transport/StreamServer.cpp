/*
 * Runs an accept loop on a Unix-domain acceptor whose handlers run on the acceptor's strand.
 * AwaitClient waits for readability, OnClientWaiting takes a connection place from the shared pool
 * or registers a wait for one, and AcceptWith accepts without blocking while places last, handing
 * each stream with its place to Serve. A descriptor shortage pauses the loop on a timer before it
 * waits again; any other error, or a close by Stop, ends it in AcceptCb, which clears _accepting
 * and wakes WaitEnded.
 */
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
   // An error value of 0 with no flags gives "NoError"; otherwise the error text is followed by
   // the flag names and the message, each after a semicolon.
   if (r.error.value() == 0 && r.flags == 0) return "NoError";
   std::string s = StringOfError(r.error);
   if (r.flags & AcceptResult::TerminalAcceptError) s += ";TerminalAcceptError";
   if (r.flags & AcceptResult::DelayAcceptError) s += ";DelayAcceptError";
   if (!r.message.empty()) s += ";" + r.message;
   return s;
}

std::string AcceptorInfo(UnixAcceptor& acceptor) {
   // A closed acceptor reports EBADF instead of being asked for its endpoint.
   boost::system::error_code ec = acceptor.is_open() ? boost::system::error_code() : Ebadf();
   boost::asio::local::stream_protocol::endpoint ep;
   if (!ec) ep = acceptor.local_endpoint(ec);
   return "LocalEndpoint:" + (ec ? StringOfError(ec) : Transport::EndpointToString(ep));
}

Acceptor MakeLocalAcceptor(std::shared_ptr<UnixAcceptor> acceptor, IOTimeouts timeouts) {
   // The cast requires the acceptor's executor to belong to an io_context; the strand made from it
   // orders the loop's handlers.
   auto& io = static_cast<boost::asio::io_context&>(acceptor->get_executor().context());
   return Acceptor{std::move(acceptor), boost::asio::make_strand(io), [](const ConnectionPtr&) {}, timeouts};
}

StreamServer::~StreamServer() {
   if (_waitingForPlace) Kelvo::System::GetConnectionPlaces().CancelWait(_placeWait);
}

boost::system::error_code StreamServer::Start() {
   if (!_acceptor.acceptor->is_open()) return Ebadf();
   // Accepts never wait: a client gone from the backlog leaves the loop waiting again.
   boost::system::error_code ec;
   _acceptor.acceptor->non_blocking(true, ec);
   if (ec) return ec;
   // enable_connection_aborted reports a client that left as connection_aborted, which AcceptWith
   // skips.
   _acceptor.acceptor->set_option(boost::asio::socket_base::enable_connection_aborted(true), ec);
   if (ec) return ec;
   // _accepting is set before the first wait, so WaitEnded cannot see the loop as ended before it
   // has run.
   SetAccepting(true);
   AwaitClient();
   return {};
}

boost::system::error_code StreamServer::Stop() {
   if (!_acceptor.acceptor->is_open()) return Ebadf();
   auto self = shared_from_this();
   // The close runs on the strand, so it cannot race a handler; a pending async_wait then
   // completes with an error and ends the loop through OnClientWaiting. Stop returns before that;
   // WaitEnded reports the end.
   boost::asio::post(_acceptor.strand, [self] {
      boost::system::error_code ignored;
      self->_acceptor.acceptor->close(ignored);
      // Waiting for a place, no accept is pending to report the close.
      if (self->_waitingForPlace) {
         self->_waitingForPlace = false;
         Kelvo::System::GetConnectionPlaces().CancelWait(self->_placeWait);
         self->AcceptCb(AcceptResult{Ebadf(), AcceptResult::TerminalAcceptError, std::string()});
      }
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

void StreamServer::AwaitClient() {
   auto self = shared_from_this();
   _acceptor.acceptor->async_wait(
      UnixAcceptor::wait_read,
      boost::asio::bind_executor(_acceptor.strand,
                                 [self](const boost::system::error_code& ec) { self->OnClientWaiting(ec); }));
}

// A client waits in the backlog: accepted now with a free place, or once a
// place is handed to the loop.
void StreamServer::OnClientWaiting(const boost::system::error_code& ec) {
   if (ec) return AcceptCb(AcceptResult{ec, AcceptResult::TerminalAcceptError, std::string()});
   std::weak_ptr<StreamServer> weak = shared_from_this();
   // With no free place TakeOrWait returns an empty one and calls the callback when a place is
   // given; the callback posts to the strand and holds only a weak pointer, so the wait does not
   // keep the server alive.
   Kelvo::System::ConnectionPlace place = Kelvo::System::GetConnectionPlaces().TakeOrWait(
      [weak](Kelvo::System::ConnectionPlace given) {
         if (auto self = weak.lock())
            boost::asio::post(self->_acceptor.strand, [self, given = std::move(given)]() mutable {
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

void StreamServer::OnPlaceGiven(Kelvo::System::ConnectionPlace place) {
   if (!_waitingForPlace) return;  // stopped meanwhile: the place goes on
   _waitingForPlace = false;
   AcceptWith(std::move(place));
}

// Accepts the clients waiting, each with its place, while places are free.
void StreamServer::AcceptWith(Kelvo::System::ConnectionPlace place) {
   // At most kMostAcceptsAtOnce accepts run per wake-up, each needing a place; AwaitClient then
   // re-arms, so clients still in the backlog wake the loop again.
   for (int i = 0; i < kMostAcceptsAtOnce && place; ++i) {
      auto stream = std::make_shared<ConnectionStream>(_io, _acceptor.timeouts);
      boost::system::error_code ec;
      _acceptor.acceptor->accept(stream->next_layer().socket(), ec);
      if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) break;
      // The place is not used up and serves the next try, though that try still counts toward the
      // limit.
      if (ec == boost::asio::error::connection_aborted) continue;  // gone before its accept
      if (ec) {
         // A system error that AcceptShortage::IsShortage accepts becomes DelayAcceptError and
         // pauses the loop; any other error ends it. Either way AwaitClient is not re-armed here.
         const bool shortage = ec.category() == boost::system::system_category() &&
                               Kelvo::System::AcceptShortage::IsShortage(ec.value());
         return AcceptCb(AcceptResult{
            ec, shortage ? AcceptResult::DelayAcceptError : AcceptResult::TerminalAcceptError, std::string()});
      }
      // The first success after failed accepts logs how many failed.
      EndShortage("Accepting again");
      Serve(stream, std::move(place));
      place = Kelvo::System::GetConnectionPlaces().TryTake();
   }
   AwaitClient();
}

void StreamServer::Serve(const ConnectionPtr& stream, Kelvo::System::ConnectionPlace place) {
   std::weak_ptr<ConnectionStream> weak = stream;
   // The give-way callback holds the stream weakly and runs give_way on the stream's executor; a
   // stream already gone is skipped.
   place.SetGiveWay([weak] {
      if (auto s = weak.lock()) boost::asio::post(s->get_executor(), [s] { s->next_layer().give_way(); });
   });
   stream->next_layer().hold_place(std::move(place));
   if (_acceptor.onAccept) _acceptor.onAccept(stream);
   _handler(stream);
}

void StreamServer::AcceptCb(const AcceptResult& result) {
   if (result.flags & AcceptResult::DelayAcceptError) {
      // The warning is written only when _shortage.Failed() returns true, while each failure still
      // schedules a retry.
      if (_shortage.Failed()) {
         Record(Log::kWarning, "Accept Error: " + AcceptResultToString(result) +
                                  ".Acceptor info:" + AcceptorInfo(*_acceptor.acceptor) +
                                  ". Clients wait while descriptors are short; accepting again every 500 ms");
      }
      auto timer = std::make_shared<boost::asio::steady_timer>(_io, kAcceptDelay);
      auto self = shared_from_this();
      timer->async_wait(boost::asio::bind_executor(
         _acceptor.strand, [timer, self](const boost::system::error_code& ec) { self->RestartAfterDelay(ec); }));
      return;
   }
   EndShortage("Stopped accepting");
   // an acceptor closed by Stop (or by its owner going) is no fault
   Record(_acceptor.acceptor->is_open() ? Log::kError : Log::kVerbose,
          "Accept Error: " + AcceptResultToString(result) + ".Acceptor info:" + AcceptorInfo(*_acceptor.acceptor));
   // Clearing _accepting wakes WaitEnded; nothing re-arms the loop after this.
   SetAccepting(false);
}

void StreamServer::RestartAfterDelay(const boost::system::error_code& ec) {
   // A failed wait, such as a cancelled timer, ends the loop like a terminal error.
   if (ec) {
      EndShortage("Stopped accepting");
      Record(Log::kError, "Delay timer Accept Error: " + StringOfError(ec) + AcceptorInfo(*_acceptor.acceptor));
      SetAccepting(false);
      return;
   }
   // Closed while paused (Stop): the loop ends with its terminal record.
   if (!_acceptor.acceptor->is_open()) {
      return AcceptCb(AcceptResult{Ebadf(), AcceptResult::TerminalAcceptError, std::string()});
   }
   AwaitClient();
}

// The end of a burst of accepts that failed for want of descriptors.
void StreamServer::EndShortage(const char* what) {
   if (uint64_t failed = _shortage.End()) {
      Record(Log::kInfo, std::string(what) + " after " + std::to_string(failed) +
                            " tries failed for want of descriptors.Acceptor info:" + AcceptorInfo(*_acceptor.acceptor));
   }
}

void StreamServer::Record(int level, const std::string& text) {
   // Nothing is written without a logger or when CreateRecord returns no record.
   if (!_logger) return;
   if (auto rec = _logger->CreateRecord(level)) rec->stream() << text;
}

}  // namespace Asio
}  // namespace Tovan
