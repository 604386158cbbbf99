// One server connection: reads requests with Beast's parser, hands each to
// its handler on the connection's I/O thread, waits for the response, writes
// it, and reads the next request once the write is done (on TCP, once the
// kernel holds little of it unsent: HttpSvcImpl.cpp, LimitUnsent), so a
// client that does not read its answers is not read further. Stream is a TCP or Unix socket, or an
// Asio SSL stream over one.
//
// While a request waits for its answer the connection is parked: no read or
// write is under way and only the timer, a close from the service or an
// answer can touch it; those take _parkMutex. On a plain socket the thread
// that completes the answer writes it itself and starts the next read (a
// worker's answer needs no hop back to an I/O thread); a TLS stream hands
// the answer to its I/O thread. An answer sent as a pool job's last step
// (Kelvo::System::JobTail) leaves the next read to that worker, which waits
// a moment for the client's next request (as long as the connection's
// turn-around suggests, within bounds: System::NextRequestWait) and serves
// it itself.
// While workers serve a plain socket that way it is out of the I/O threads'
// reactor, whose edge-triggered registration would otherwise wake an I/O
// thread for every request a worker reads, and the worker waits on it with
// a precise time-out, or for a client that keeps up in the read itself, which
// may end a kernel tick late (Kelvo/System/WaitingSocket.h); Asio work on the
// connection puts it back first (Detach, Attach). Out of the reactor the
// socket may be blocking: it is used there only with calls that do not block.
//
// A request's body is held against the service's body budget as it arrives,
// until its answer is written (Kelvo/Http/BodyBudget.h, BudgetedBody.h); one
// that does not fit gets a 503 and the connection is closed. A head whose
// declared length would not fit at once is refused before its body is read.
// After an answer that ends the connection while the client may still be
// sending, what comes is read and dropped for a while (kLingerWait), so that
// the client's stack does not reset the connection before it has read the
// answer.
//
// The connection holds its place among the process's client connections
// (Kelvo/System/ConnectionPlaces.h) until its descriptor is closed. It is
// idle while it waits for the first byte of a request (since its accept, on
// TLS before any handshake byte, or after an answer, also while a worker
// waits for it); asked to give way then, it closes on its I/O thread, once a
// worker's wait has ended, unless a request has begun meanwhile.
#pragma once

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Kelvo/Exception.h"
#include "Kelvo/Service/Logger.h"
#include "Kelvo/System/ConnectionPlaces.h"
#include "Kelvo/System/ThreadPool.h"
#include "Kelvo/System/Socket.h"
#include "Kelvo/System/WaitingSocket.h"
#include "BudgetedBody.h"
#include "PendingInput.h"
#include "ResponseImpl.h"
#include "ServiceCore.h"

namespace Kelvo {
namespace Http {

inline std::string_view View(boost::beast::string_view text) { return {text.data(), text.size()}; }

template <class T>
struct IsSslStream : std::false_type {};
template <class T>
struct IsSslStream<boost::asio::ssl::stream<T>> : std::true_type {};

template <class Stream>
class ServerConnection : public ResponseSink,
                         public Closable,
                         public std::enable_shared_from_this<ServerConnection<Stream>> {
public:
   using Clock = std::chrono::steady_clock;
   static constexpr bool kTls = IsSslStream<Stream>::value;

   ServerConnection(Stream&& stream, std::shared_ptr<ServiceCore> core, Ref<System::ConnectionBinding> binding,
                    System::ConnectionPlace place)
      : _stream(std::move(stream)),
        _timer(_stream.get_executor()),
        _core(std::move(core)),
        _binding(std::move(binding)),
        _limits(_core->GetLimits()),
        _bodyHold(_limits.bodyBudget ? _limits.bodyBudget : GetProcessBodyBudget()),
        _place(std::move(place)) {
      _buffer.reserve(kReadSize);  // a typical request in one read
      _binding->NoteAccepted();
   }

   ~ServerConnection() override {
      if (_detachedFd >= 0) ::close(_detachedFd);
      boost::system::error_code ignored;
      boost::beast::get_lowest_layer(_stream).close(ignored);
      _place.Release();
      _core->RemoveConnection(this);
   }

   void Start() {
      _core->AddConnection(this, this->shared_from_this());
      std::weak_ptr<ServerConnection> weak = this->shared_from_this();
      _binding->SetHangUpWatch([weak] {
         if (auto self = weak.lock())
            boost::asio::dispatch(self->_stream.get_executor(), [self] {
               std::lock_guard<std::mutex> g(self->_parkMutex);
               self->WatchWhileParked();
            });
      });
      _binding->SetClientGoneCheck([weak] {
         auto self = weak.lock();
         return !self || self->ClientGone();
      });
      _place.SetGiveWay([weak] {
         if (auto self = weak.lock()) boost::asio::post(self->_stream.get_executor(), [self] { self->GiveWay(); });
      });
      AwaitRequest(Clock::now());  // silent since its accept
      boost::asio::dispatch(_stream.get_executor(), [self = this->shared_from_this()] { self->Begin(); });
   }

   // ResponseSink: any thread.
   void Send(Ref<ResponseImpl> response) override {
      if constexpr (!kTls) {
         std::lock_guard<std::mutex> g(_parkMutex);
         if (_parked) return WriteFromParked(std::move(response));
      }
      boost::asio::dispatch(_stream.get_executor(), [self = this->shared_from_this(), response]() mutable {
         std::lock_guard<std::mutex> g(self->_parkMutex);
         self->Write(std::move(response));
      });
   }
   void Abandon() override {
      boost::asio::dispatch(_stream.get_executor(), [self = this->shared_from_this()] {
         std::lock_guard<std::mutex> g(self->_parkMutex);
         self->WriteRaw(kServerError);
      });
   }
   void CloseFromService() override {
      boost::asio::dispatch(_stream.get_executor(), [self = this->shared_from_this()] {
         std::lock_guard<std::mutex> g(self->_parkMutex);
         self->Close();
      });
   }

private:
   static constexpr size_t kReadSize = 8192;
   static constexpr const char* kBadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
   static constexpr const char* kTooLarge =
      "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
   static constexpr const char* kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
   static constexpr const char* kUnavailable =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
   // The largest body memory a connection keeps between requests.
   static constexpr size_t kKeptBodyBytes = 16 * 1024;
   // How long a closing connection reads what its client still sends, and
   // how long its close_notify may take.
   static constexpr std::chrono::seconds kLingerWait{2};
   static constexpr std::chrono::seconds kClosingWait{2};
   static constexpr const char* kServerError =
      "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

   void Begin() {
      if (_closed) return;  // gave way at once
      ArmTimer();
      if constexpr (kTls) {
         SetDeadline(_limits.readTimeoutUs);
         _stream.async_handshake(boost::asio::ssl::stream_base::server,
                                 Counted([self = this->shared_from_this()](const boost::system::error_code& ec) {
                                    self->OnHandshake(ec);
                                 }));
      } else {
         ReadNext();
      }
   }

   void OnHandshake(const boost::system::error_code& ec) {
      if (ec) return Close();
      if constexpr (kTls) {
         _handshakeDone = true;
         X509* peer = SSL_get1_peer_certificate(_stream.native_handle());
         Ref<Crypto::Certificate> peerCert = Crypto::CertificateFromNative(peer);
         if (peer) X509_free(peer);
         X509* own = SSL_get_certificate(_stream.native_handle());
         _binding->SetSsl(Ref<System::SSLBindingInfo>(new System::SSLBindingInfo(Crypto::CertificateFromNative(own))),
                          Ref<System::SSLBindingInfo>(new System::SSLBindingInfo(peerCert)));
      }
      ReadNext();
   }

   void ReadNext() {
      if (_closed) return;
      if (_parkedRead) {  // the read made while parked goes on first
         _readAfterParkedRead = true;
         return SetDeadline(_limits.readTimeoutUs);
      }
      NewParser();
      if (_buffer.size() == 0) AwaitRequest(Clock::now());
      ReadHeader();
   }

   void NewParser() {
      _parser.emplace(std::piecewise_construct, std::make_tuple(), std::make_tuple(FieldsAllocator(&_fieldsPool)));
      _parser->header_limit(static_cast<uint32_t>(_limits.maxHeadBytes));
      _parser->body_limit(static_cast<uint64_t>(_limits.maxBodyBytes));
      BudgetedBody::value_type& body = _parser->get().body();
      body.text = std::move(_spareBody);  // an earlier body's memory
      body.hold = &_bodyHold;
      body.limit = static_cast<uint64_t>(_limits.maxBodyBytes);
      _spareBody = std::string();
   }

   void ReadHeader() {
      Attach();
      SetDeadline(_limits.readTimeoutUs);
      boost::beast::http::async_read_header(
         _stream, _buffer, *_parser,
         Counted([self = this->shared_from_this()](const boost::system::error_code& ec, size_t) {
            if (!ec) self->_nextWait.Received(Clock::now());
            self->OnHeader(ec);
         }));
   }

   // On the pool worker whose job sent the last answer, after that job's
   // other work: a request that is complete within the wait is served on
   // this thread; anything else goes on through Asio.
   void ServeNext() {
      std::shared_ptr<ServerConnection> self;  // ends with this call
      {
         std::lock_guard<std::mutex> g(_parkMutex);
         self = std::move(_servingHold);
         if (_closed) return;
         NewParser();
         if (_buffer.size() > 0) _nextWait.Received(Clock::now());  // pipelined: no turn-around
         boost::system::error_code ec;
         bool complete = ParseBuffered(ec);  // a pipelined request may be in already
         if (!complete && !ec) {
            Detach();
            if (ReadHere()) complete = ParseBuffered(ec);
         }
         if (_parser->got_some() || _buffer.size() > 0) StopAwaitingRequest();
         if (!complete) {
            if (ec) return OnRead(ec);
            if (!_parser->is_header_done()) return ReadHeader();
            SetDeadline(_limits.readTimeoutUs);
            return OnHeader(ec);
         }
      }
      Dispatch();
   }

   // Reads on the socket out of the reactor, waiting for what comes as
   // long as _nextWait says; false when nothing came (or the read failed:
   // Asio's read reports it).
   bool ReadHere() {
      if (_detachedFd < 0) return false;
      auto space = _buffer.prepare(kReadSize);
      ssize_t got =
         _receiver.Receive(_detachedFd, space.data(), space.size(), _nextWait.Get(), _nextWait.MayEndLate());
      if (got <= 0) return false;
      _nextWait.Received(Clock::now());
      _buffer.commit(static_cast<size_t>(got));
      return true;
   }

   // Feeds the buffer to the parser; true when the request is complete.
   bool ParseBuffered(boost::system::error_code& ec) {
      _parser->eager(true);
      while (!_parser->is_done() && _buffer.size() > 0) {
         size_t used = _parser->put(_buffer.data(), ec);
         _buffer.consume(used);
         if (ec == boost::beast::http::error::need_more) {
            ec = {};
            break;
         }
         if (ec || used == 0) break;
      }
      return !ec && _parser->is_done();
   }

   // A body still to come: "Expect: 100-continue" gets its interim answer first.
   void OnHeader(const boost::system::error_code& ec) {
      StopAwaitingRequest();
      if (ec || _parser->is_done()) return OnRead(ec);
      auto length = _parser->content_length();
      if (length && !_bodyHold.GetBudget().CouldTake(static_cast<int64_t>(*length)))
         return RefuseBody(static_cast<int64_t>(*length));
      auto expect = _parser->get().find(boost::beast::http::field::expect);
      if (expect != _parser->get().end() && boost::beast::iequals(expect->value(), "100-continue")) {
         Attach();
         boost::asio::async_write(_stream, boost::asio::buffer(kContinue, std::char_traits<char>::length(kContinue)),
                                  Counted([self = this->shared_from_this()](const boost::system::error_code& e, size_t) {
                                     if (e) return self->Close();
                                     self->ReadBody();
                                  }));
         return;
      }
      ReadBody();
   }

   // Parses what is buffered already; reads more only when the body is not
   // all in (the body holds its budget as it grows).
   void ReadBody() {
      boost::system::error_code ec;
      if (ParseBuffered(ec) || ec) return OnRead(ec);
      Attach();
      boost::beast::http::async_read(
         _stream, _buffer, *_parser,
         Counted([self = this->shared_from_this()](const boost::system::error_code& ec, size_t) { self->OnRead(ec); }));
   }

   // Holds at least bytes of the budget for the current request's body.
   bool HoldBody(int64_t bytes) { return _bodyHold.Cover(bytes); }
   void ReleaseBody() { _bodyHold.Release(); }
   void RefuseBody(int64_t bytes) {
      ClearDeadline();
      Service::Log(_core->GetLogger(), Service::kLogWarning,
                   "Request body of %1 bytes refused: %2 of the %3 bytes for request bodies in flight are in use",
                   bytes, _bodyHold.GetBudget().GetInUse(), _bodyHold.GetBudget().GetCapacity());
      WriteRaw(kUnavailable);
   }

   void OnRead(const boost::system::error_code& ec) {
      namespace http = boost::beast::http;
      ClearDeadline();
      if (_closed) return;
      if (ec) {
         if (_parser && _parser->get().body().refused) {
            const auto length = _parser->content_length();
            return RefuseBody(length ? static_cast<int64_t>(*length)
                                     : static_cast<int64_t>(_parser->get().body().text.size()));
         }
         if (ec == http::error::body_limit) return WriteRaw(kTooLarge);
         if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
             ec != http::error::end_of_stream && ec != http::error::partial_message)
            return WriteRaw(kBadRequest);
         return Close();
      }
      Dispatch();
   }

   // Hands the parsed request to its handler.
   void Dispatch() {
      const int64_t bodySize = static_cast<int64_t>(_parser->get().body().text.size());
      if (!HoldBody(bodySize)) return RefuseBody(bodySize);  // one that fit in the kept buffer holds nothing yet
      Ref<Request> request = TakeRequestObject();
      boost::beast::http::verb verb;
      bool keepAlive;
      {
         // the parsed message goes before the request is handed on: its
         // fields live in _fieldsPool, which the next read uses
         auto message = _parser->release();
         _parser.reset();
         verb = message.method();
         keepAlive = message.keep_alive();
         std::string previousBody =
            request->Refill(View(message.method_string()), View(message.target()), static_cast<int>(message.version()),
                            message, std::move(message.body().text));
         if (previousBody.capacity() <= kKeptBodyBytes) _spareBody = std::move(previousBody);
      }
      // kept for the next request unless its body is large; before the
      // request is handed on, as its answer may start the next one elsewhere
      if (request->GetBody().capacity() <= kKeptBodyBytes) _keptRequest = request;
      Handle(request, verb, keepAlive);
   }

   // The request object of the previous request when nobody else holds it
   // any more, else a new one.
   Ref<Request> TakeRequestObject() {
      if (_keptRequest && _keptRequest->GetRefCount() == 1) return std::move(_keptRequest);
      _keptRequest = nullptr;
      return Ref<Request>(new Request());
   }

   void Handle(const Ref<Request>& request, boost::beast::http::verb verb, bool keepAlive) {
      bool head = verb == boost::beast::http::verb::head;
      request->SetBinding(_binding, kTls);
      Ref<ResponseImpl> response(new ResponseImpl(this->shared_from_this(), &_core->GetDefaultHead(), head,
                                                  !keepAlive));
      {
         std::lock_guard<std::mutex> g(_parkMutex);
         _parked = true;
         ++_parkCount;
         _binding->NoteRequest();
      }
      System::BindingOnStack scope(_binding.get());
      try {
         Ref<RequestHandler> handler = _core->FindHandler(request->GetTarget());
         if (!handler) return response->Answer(ResponseCode::NotFound);
         int64_t limit = handler->GetMaxBodySize();
         if (limit > 0 && static_cast<int64_t>(request->GetBody().size()) > limit) {
            response->SetCloseConnection();
            return response->Answer(ResponseCode::PayloadTooLarge);
         }
         switch (verb) {
            case boost::beast::http::verb::get: handler->HandleGet(request.get(), response.get()); break;
            case boost::beast::http::verb::post: handler->HandlePost(request.get(), response.get()); break;
            case boost::beast::http::verb::head: handler->HandleHead(request.get(), response.get()); break;
            case boost::beast::http::verb::put: handler->HandlePut(request.get(), response.get()); break;
            case boost::beast::http::verb::delete_: handler->HandleDelete(request.get(), response.get()); break;
            default: response->Answer(ResponseCode::NotImplemented); break;
         }
      } catch (const std::exception& e) {
         Service::Log(_core->GetLogger(), Service::kLogError, "Request handler failed for %1: %2", request->ToString(),
                      e.what());
         response->FailIfOpen();
      } catch (...) {
         Service::Log(_core->GetLogger(), Service::kLogError, "Request handler failed for %1: unknown exception",
                      request->ToString());
         response->FailIfOpen();
      }
   }

   // With _parkMutex held, on the thread that completed the answer: one
   // non-blocking send; the rest, if any, goes through Asio.
   void WriteFromParked(Ref<ResponseImpl> response) {
      _parked = false;
      StopHangUpWatch();
      ReleaseBody();
      if (_closed) return;
      const std::string& head = response->GetHead();
      size_t bodySize = response->SendsBody() ? response->GetBody().size() : 0;
      iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                        {const_cast<char*>(response->GetBody().data()), bodySize}};
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = bodySize > 0 ? 2 : 1;
      ssize_t sent;
      do {
         sent = ::sendmsg(Fd(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
      } while (sent < 0 && errno == EINTR);
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Close();
      size_t done = sent < 0 ? 0 : static_cast<size_t>(sent);
      if (done == head.size() + bodySize) {
         _binding->MarkAnswerWritten();
         if (response->ClosesConnection()) return Close();
         const Clock::time_point now = Clock::now();
         _nextWait.Answered(now);
         if (_buffer.size() == 0) AwaitRequest(now);  // also while a worker waits for it
         // a continuation that holds only a pointer needs no allocation
         _servingHold = this->shared_from_this();
         if (System::JobTail::Continue([this] { ServeNext(); })) return;
         _servingHold.reset();
         return ReadNext();
      }
      WriteRest(std::move(response), done);
   }

   // The answer's bytes from offset on, then the next read.
   void WriteRest(Ref<ResponseImpl> response, size_t offset) {
      const std::string& head = response->GetHead();
      size_t bodySize = response->SendsBody() ? response->GetBody().size() : 0;
      size_t inHead = offset < head.size() ? head.size() - offset : 0;
      size_t bodyOffset = offset < head.size() ? 0 : offset - head.size();
      Attach();
      std::array<boost::asio::const_buffer, 2> buffers{
         boost::asio::buffer(head.data() + (head.size() - inHead), inHead),
         boost::asio::buffer(response->GetBody().data() + bodyOffset, bodySize - bodyOffset)};
      SetDeadline(_limits.writeTimeoutUs);
      boost::asio::async_write(_stream, buffers,
                               Counted([self = this->shared_from_this(), response](const boost::system::error_code& ec,
                                                                                   size_t) {
                                  self->ClearDeadline();
                                  if (!ec) self->_binding->MarkAnswerWritten();
                                  if (ec || response->ClosesConnection()) return self->Close();
                                  self->_nextWait.Answered(Clock::now());
                                  self->ReadNext();
                               }));
   }

   void Write(Ref<ResponseImpl> response) {
      _parked = false;
      StopHangUpWatch();
      ReleaseBody();
      if (_closed) return;
      Attach();
      SetDeadline(_limits.writeTimeoutUs);
      std::array<boost::asio::const_buffer, 2> buffers{
         boost::asio::buffer(response->GetHead()),
         boost::asio::buffer(response->SendsBody() ? response->GetBody().data() : nullptr,
                             response->SendsBody() ? response->GetBody().size() : 0)};
      boost::asio::async_write(_stream, buffers,
                               Counted([self = this->shared_from_this(), response](const boost::system::error_code& ec,
                                                                                   size_t) {
                                  self->ClearDeadline();
                                  if (!ec) self->_binding->MarkAnswerWritten();
                                  if (ec || response->ClosesConnection()) return self->Close();
                                  self->_nextWait.Answered(Clock::now());
                                  self->ReadNext();
                               }));
   }

   void WriteRaw(const char* text) {
      _parked = false;
      StopHangUpWatch();
      ReleaseBody();
      if (_closed) return;
      Attach();
      SetDeadline(_limits.writeTimeoutUs);
      boost::asio::async_write(_stream, boost::asio::buffer(text, std::char_traits<char>::length(text)),
                               Counted([self = this->shared_from_this()](const boost::system::error_code& ec, size_t) {
                                  std::lock_guard<std::mutex> g(self->_parkMutex);
                                  self->End(!ec);
                               }));
   }

   void Close() { End(false); }

   // Closes the connection: on TLS after close_notify (once the operation
   // under way, cancelled, has ended); with linger, after closing the
   // sending side and reading what the client still sends. Each step is
   // bounded by kClosingWait or kLingerWait.
   void End(bool linger) {
      ReleaseBody();
      if (_closed) return;
      _closed = true;
      _lingers = linger;
      StopAwaitingRequest();
      Attach();
      // the binding's listeners run later, outside _parkMutex
      boost::asio::post(_stream.get_executor(), [binding = _binding] { binding->MarkClosed(); });
      if constexpr (kTls) {
         if (_handshakeDone) {
            if (_tlsOps == 0) return SendCloseNotify();
            _closeNotifyDue = true;
            CloseSocketAfter(kClosingWait);
            boost::system::error_code ignored;
            boost::beast::get_lowest_layer(_stream).cancel(ignored);
            return;
         }
      }
      FinishClose();
   }

   // Sends this side's close_notify without waiting for the client's.
   void SendCloseNotify() {
      if constexpr (kTls) {
         _closeNotifyDue = false;
         CloseSocketAfter(kClosingWait);
         SSL* ssl = _stream.native_handle();
         SSL_set_shutdown(ssl, SSL_get_shutdown(ssl) | SSL_RECEIVED_SHUTDOWN);
         _stream.async_shutdown([self = this->shared_from_this()](const boost::system::error_code&) {
            std::lock_guard<std::mutex> g(self->_parkMutex);
            self->FinishClose();
         });
      }
   }

   void FinishClose() {
      auto& socket = boost::beast::get_lowest_layer(_stream);
      if (!socket.is_open()) return;
      if (!_lingers) return CloseSocket();
      boost::system::error_code ignored;
      socket.shutdown(std::decay_t<decltype(socket)>::shutdown_send, ignored);
      CloseSocketAfter(kLingerWait);
      DropWhatComes();
   }

   void CloseSocketAfter(std::chrono::steady_clock::duration wait) {
      _timer.expires_after(wait);
      _timer.async_wait([self = this->shared_from_this()](const boost::system::error_code& ec) {
         if (ec == boost::asio::error::operation_aborted) return;
         std::lock_guard<std::mutex> g(self->_parkMutex);
         self->CloseSocket();
      });
   }

   // The handler of an operation on the stream; on a TLS stream counted, so
   // that a close waits for the operation under way before close_notify.
   template <class Handler>
   auto Counted(Handler handler) {
      if constexpr (kTls) {
         ++_tlsOps;
         return [self = this->shared_from_this(), handler = std::move(handler)](auto&&... args) mutable {
            --self->_tlsOps;
            handler(std::forward<decltype(args)>(args)...);
            std::lock_guard<std::mutex> g(self->_parkMutex);
            if (self->_closeNotifyDue && self->_tlsOps == 0) self->SendCloseNotify();
         };
      } else {
         return handler;
      }
   }

   void DropWhatComes() {
      _buffer.clear();
      boost::beast::get_lowest_layer(_stream).async_read_some(
         _buffer.prepare(kReadSize), [self = this->shared_from_this()](const boost::system::error_code& ec, size_t) {
            std::lock_guard<std::mutex> g(self->_parkMutex);
            if (ec) return self->CloseSocket();
            self->DropWhatComes();
         });
   }

   void CloseSocket() {
      StopHangUpWatch();
      boost::system::error_code ignored;
      auto& socket = boost::beast::get_lowest_layer(_stream);
      socket.shutdown(std::decay_t<decltype(socket)>::shutdown_both, ignored);
      socket.close(ignored);
      _place.Release();
      _timer.cancel();
   }

   // The connection waits for the first byte of a request: it may give way.
   void AwaitRequest(Clock::time_point now) {
      if (_awaitingRequest) return;
      _awaitingRequest = true;
      _place.SetIdle(now);
   }
   void StopAwaitingRequest() {
      if (!_awaitingRequest) return;
      _awaitingRequest = false;
      _place.SetBusy();
   }

   // Asked to give way, on the I/O thread: closes the connection if it still
   // waits for the first byte of a request and none has come meanwhile (a
   // worker that waits for one holds _parkMutex until its wait ends).
   void GiveWay() {
      std::lock_guard<std::mutex> g(_parkMutex);
      if (_closed || !_awaitingRequest || _buffer.size() > 0 || InputArrived()) {
         StopAwaitingRequest();
         return _place.Decline();
      }
      Close();
   }
   bool InputArrived() {
      if constexpr (kTls) {
         if (TlsHasInput(_stream.native_handle(), !_handshakeDone)) return true;
      }
      return System::HasUnreadBytes(Fd());
   }

   // With _parkMutex held, when someone listens for the close of a request
   // that waits for its answer (once per such request): a client that is
   // gone meanwhile (an error, a reset, or both directions hung up) closes
   // the connection, which tells the binding's close listeners. One that
   // shut its sending side (a normal close looks the same) sends no further
   // request: its listeners are told it hung up, and its answer still goes
   // out. What it sends meanwhile (a pipelined request, stray bytes) is read
   // into the buffer, up to ParkedReadBound(), and the watch goes on; past
   // that bound it is not read further, and a close or reset is still seen.
   // Requests nobody listens on are not watched.
   void WatchWhileParked() {
      if (_closed || !_parked) return;
      if (_watchedPark == _parkCount) {
         // a listener added after the hang-up was told
         if (_hungUpPark == _parkCount) TellHungUp();
         return;
      }
      _watchedPark = _parkCount;
      AwaitEventWhileParked();
   }

   // Whether the client went away or shut its sending side, as the socket
   // tells now (any thread; the hang-up watch's test, without its watching).
   bool ClientGone() {
      std::lock_guard<std::mutex> g(_parkMutex);
      if (_closed) return true;
      pollfd state{Fd(), POLLRDHUP, 0};
      int ready;
      do {
         ready = ::poll(&state, 1, 0);
      } while (ready < 0 && errno == EINTR);
      return ready > 0 && (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
   }

   // The most a parked connection reads ahead of the answer: a pipelined
   // request's head.
   size_t ParkedReadBound() const { return _limits.maxHeadBytes; }

   void AwaitEventWhileParked() {
      if (_buffer.size() >= ParkedReadBound()) return AwaitHangUpWhileParked();
      Attach();
      boost::beast::get_lowest_layer(_stream).async_wait(
         Socket::wait_read,
         [self = this->shared_from_this(), park = _parkCount](const boost::system::error_code& ec) {
            if (!ec) self->OnEventWhileParked(park);
         });
   }

   // Past the read-ahead bound what the client sends stays in the kernel, and
   // the pool's watcher tells when it shuts its sending side or resets.
   void AwaitHangUpWhileParked() {
      const int fd = Fd();
      std::weak_ptr<ServerConnection> weak = this->shared_from_this();
      try {
         System::GetThreadPool().AddHangUpCallback(fd, [weak, park = _parkCount] {
            if (auto self = weak.lock())
               boost::asio::dispatch(self->_stream.get_executor(), [self, park] { self->OnEventWhileParked(park); });
         });
         _hangUpWatchFd = fd;
      } catch (const std::exception& e) {
         Service::Log(_core->GetLogger(), Service::kLogWarning,
                      "Cannot watch connection %1 for its client's close: %2", _binding->ToString(), e.what());
      }
   }

   // With _parkMutex held: the pool's watcher no longer watches the socket.
   void StopHangUpWatch() {
      if (_hangUpWatchFd < 0) return;
      System::GetThreadPool().RemoveFdCallback(_hangUpWatchFd);
      _hangUpWatchFd = -1;
   }

   void OnEventWhileParked(uint64_t park) {
      std::lock_guard<std::mutex> g(_parkMutex);
      if (_closed || !_parked || park != _parkCount || _parkedRead) return;
      pollfd state{Fd(), POLLIN | POLLRDHUP, 0};
      int ready;
      do {
         ready = ::poll(&state, 1, 0);
      } while (ready < 0 && errno == EINTR);
      if (ready < 0) return;
      if (state.revents & (POLLHUP | POLLERR)) return Close();
      if (state.revents & POLLRDHUP) {
         _hungUpPark = park;
         return TellHungUp();
      }
      if (ready == 0 || _buffer.size() >= ParkedReadBound()) return AwaitEventWhileParked();
      ReadWhileParked(park);
   }

   // What the client sent while its request waits goes into the buffer for
   // the requests after it. On a plain socket read here, under _parkMutex;
   // a TLS stream's one read at a time is this one until it completes
   // (ReadNext waits for it).
   void ReadWhileParked(uint64_t park) {
      if constexpr (kTls) {
         _parkedRead = true;
         _stream.async_read_some(
            _buffer.prepare(ParkedReadBound() - _buffer.size()),
            Counted([self = this->shared_from_this()](const boost::system::error_code& ec, size_t got) {
               std::lock_guard<std::mutex> g(self->_parkMutex);
               self->OnParkedRead(ec, got);
            }));
      } else {
         while (_buffer.size() < ParkedReadBound()) {
            auto space = _buffer.prepare(std::min(kReadSize, ParkedReadBound() - _buffer.size()));
            ssize_t got;
            do {
               got = ::recv(Fd(), space.data(), space.size(), MSG_DONTWAIT);
            } while (got < 0 && errno == EINTR);
            if (got > 0) {
               _buffer.commit(static_cast<size_t>(got));
               continue;
            }
            if (got == 0) {
               _hungUpPark = park;
               return TellHungUp();
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) return Close();
            break;
         }
         AwaitEventWhileParked();
      }
   }

   // TLS: the read made while parked completed.
   void OnParkedRead(const boost::system::error_code& ec, size_t got) {
      _parkedRead = false;
      if (!ec) _buffer.commit(got);
      if (_closed) return;
      if (ec) return Close();  // the client is gone
      if (_parked) return AwaitEventWhileParked();
      if (_readAfterParkedRead) {
         _readAfterParkedRead = false;
         ReadNext();
      }
   }

   // The listeners run later, outside _parkMutex.
   void TellHungUp() {
      boost::asio::post(_stream.get_executor(), [binding = _binding] { binding->MarkHungUp(); });
   }

   using Socket = std::decay_t<decltype(boost::beast::get_lowest_layer(std::declval<Stream&>()))>;

   // The socket's descriptor, in the reactor or out of it.
   int Fd() { return _detachedFd >= 0 ? _detachedFd : boost::beast::get_lowest_layer(_stream).native_handle(); }

   // Takes a plain socket out of the I/O threads' reactor (cancelling a
   // hang-up watch under way); the connection keeps its descriptor.
   void Detach() {
      if constexpr (!kTls) {
         if (_detachedFd >= 0 || _closed) return;
         auto& socket = boost::beast::get_lowest_layer(_stream);
         boost::system::error_code ec;
         if (!_protocol) {
            auto local = socket.local_endpoint(ec);
            if (ec) return;
            _protocol = local.protocol();
         }
         int fd = socket.release(ec);
         if (ec) return;
         _detachedFd = fd;
      }
   }

   // Puts the socket back into the reactor before Asio works on it. Should
   // that fail, the descriptor is closed and the Asio work that follows
   // fails and closes the connection.
   void Attach() {
      if (_detachedFd < 0) return;
      const int fd = _detachedFd;
      _detachedFd = -1;
      _receiver.Forget();  // Asio makes it non-blocking again
      boost::system::error_code ec;
      boost::beast::get_lowest_layer(_stream).assign(*_protocol, fd, ec);
      if (ec) {
         ::close(fd);
         _place.Release();
      }
   }

   // One timer per connection; deadlines move without touching it unless
   // they come earlier than its expiry.
   void ArmTimer() {
      _timerExpiry = Clock::now() + std::chrono::hours(1);
      _timer.expires_at(_timerExpiry);
      _timer.async_wait([self = this->shared_from_this()](const boost::system::error_code& ec) { self->OnTimer(ec); });
   }
   void SetDeadline(int64_t us) {
      _deadline = Clock::now() + std::chrono::microseconds(us);
      if (_deadline < _timerExpiry) {
         _timerExpiry = _deadline;
         _timer.expires_at(_timerExpiry);
         _timer.async_wait([self = this->shared_from_this()](const boost::system::error_code& ec) { self->OnTimer(ec); });
      }
   }
   void ClearDeadline() { _deadline = Clock::time_point::max(); }
   void OnTimer(const boost::system::error_code& ec) {
      if (ec == boost::asio::error::operation_aborted) return;
      std::lock_guard<std::mutex> g(_parkMutex);
      if (_closed) return;
      Clock::time_point now = Clock::now();
      if (_deadline <= now) return Close();
      _timerExpiry = _deadline == Clock::time_point::max() ? now + std::chrono::hours(1) : _deadline;
      _timer.expires_at(_timerExpiry);
      _timer.async_wait([self = this->shared_from_this()](const boost::system::error_code& e) { self->OnTimer(e); });
   }

   Stream _stream;
   boost::asio::steady_timer _timer;
   std::shared_ptr<ServiceCore> _core;
   Ref<System::ConnectionBinding> _binding;
   HttpSvcLimits _limits;
   BodyHold _bodyHold;  // for the current request's body
   boost::beast::flat_buffer _buffer;
   // Header fields are parsed into storage the connection keeps and reuses.
   using FieldsAllocator = std::pmr::polymorphic_allocator<char>;
   std::pmr::unsynchronized_pool_resource _fieldsPool;
   std::optional<boost::beast::http::request_parser<BudgetedBody, FieldsAllocator>> _parser;
   // Memory of earlier requests for the next one: the request object (when
   // only this connection holds it) and a body's buffer.
   Ref<Request> _keptRequest;
   std::string _spareBody;
   Clock::time_point _deadline = Clock::time_point::max();
   Clock::time_point _timerExpiry;
   bool _closed = false;
   bool _lingers = false;  // the close reads what the client still sends
   // TLS: operations under way on the stream, and the close's close_notify
   // waiting for them (on the I/O thread only)
   bool _handshakeDone = false;
   int _tlsOps = 0;
   bool _closeNotifyDue = false;
   std::mutex _parkMutex;
   bool _parked = false;  // a request waits for its answer
   uint64_t _parkCount = 0;  // requests that waited, for the hang-up watch
   uint64_t _watchedPark = 0;  // the last of them watched
   uint64_t _hungUpPark = 0;  // the last of them whose client shut its sending side
   // TLS: a read made while parked is under way, and the next request's
   // read waits for it (on the I/O thread only)
   bool _parkedRead = false;
   bool _readAfterParkedRead = false;
   int _detachedFd = -1;  // the socket's descriptor while out of the reactor
   int _hangUpWatchFd = -1;  // the socket's descriptor while the pool's watcher watches it
   // Keeps the connection while a worker's continuation is to serve it.
   std::shared_ptr<ServerConnection> _servingHold;
   System::NextRequestWait _nextWait;  // the worker's wait for the next request
   System::TickWaitReceiver _receiver;  // that wait, on the socket out of the reactor
   std::optional<typename Socket::protocol_type> _protocol;  // for putting it back
   System::ConnectionPlace _place;  // until the descriptor is closed
   bool _awaitingRequest = false;   // no byte of the next request has come (place idle)
};

}  // namespace Http
}  // namespace Kelvo
