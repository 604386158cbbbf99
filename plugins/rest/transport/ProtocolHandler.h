// The JSON API protocol handler: reads one request body, decodes it, hands
// the call to the provider and writes the answer (a chunked body, one frame
// per result when the client accepts a streamed answer).
//
// onDone is called exactly once per request, as the last thing the handler
// does: with nothing when the exchange ended well, with an error value when
// the request failed or its answer could not be sent.
#pragma once

#include <strings.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/completion_condition.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "Kelvo/Http/BodyBudget.h"
#include "Kelvo/System/ThreadPool.h"
#include "Tovan/ErrorString.h"
#include "Tovan/Provider/ApiInterface.h"
#include "common/ErrorCategories.h"
#include "common/Messages.h"
#include "transport/AsyncPutbackStream.h"
#include "transport/ChunkHeader.h"
#include "transport/KeptBuffers.h"
#include "transport/ProtocolHandlerSpec.h"
#include "transport/ServerTransaction.h"

namespace Tovan {
namespace Transport {
namespace Http {

using MiteHttp::BufferList;
using ErrorPtr = std::shared_ptr<const Data::ErrorValue>;
using OnReceived = std::function<void()>;
using OnDone = std::function<void(const ErrorPtr&)>;

// Writes a head with a Content-Length line and the body in one gather write;
// the head alone when sendBody is false (the answer to a HEAD request).
template <class Txn, class Completion>
void WriteResponse(const std::shared_ptr<Txn>& txn, const HeaderRangePtr& headers,
                   const std::shared_ptr<boost::asio::streambuf>& body, Completion completion, bool sendBody = true) {
   auto bufs = std::make_shared<BufferList>();
   bufs->reserve(16);
   txn->WriteResponseHead(*headers, *bufs, body ? body->size() : 0, false);
   if (sendBody && body && body->size()) bufs->push_back(body->data());
   boost::asio::async_write(txn->stream(), *bufs,
                            [txn, headers, body, bufs, c = std::move(completion)](boost::system::error_code ec,
                                                                                  std::size_t) mutable { c(ec); });
}

// Writes buffers, then calls completion(error code): on the calling thread
// when the socket takes every byte at once (no I/O thread is woken for the
// completion), otherwise the rest goes by composed asynchronous write and
// the completion runs on an I/O thread. keep holds what the buffers point
// into until then.
template <class Stream, class Buffers, class Keep, class Completion>
void WriteNowOrLater(Stream& stream, const Buffers& buffers, Keep keep, Completion completion) {
   boost::system::error_code ec;
   const std::size_t total = boost::asio::buffer_size(buffers);
   const std::size_t sent = stream.write_some_now(buffers, ec);
   if (sent == total || (ec && ec != boost::asio::error::would_block)) {
      completion(ec);
      return;
   }
   auto rest = std::make_shared<BufferList>();
   std::size_t skip = sent;
   for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::const_buffer b(*it);
      if (skip >= b.size()) {
         skip -= b.size();
         continue;
      }
      rest->push_back(b + skip);
      skip = 0;
   }
   boost::asio::async_write(stream, *rest,
                            [keep = std::move(keep), rest, c = std::move(completion)](boost::system::error_code wec,
                                                                                      std::size_t) mutable { c(wec); });
}

namespace HttpDetail {

// The body bytes a stream has still to deliver; the most a size_t holds
// when the stream does not know (a chunked body, or one that runs to the
// connection's end).
template <class Stream>
auto BodyBytesLeft(const Stream& stream, int) -> decltype(static_cast<std::size_t>(stream.left())) {
   const uint64_t left = stream.left();
   return left < SIZE_MAX ? static_cast<std::size_t>(left) : SIZE_MAX;
}
template <class Stream>
std::size_t BodyBytesLeft(const Stream&, long) {
   return SIZE_MAX;
}

// The room the next read of a body gets, n bytes in: step at most,
// no more than the limit allows (wanted is one past it), and no more than
// the bytes left plus one, which finds the body's end.
inline std::size_t NextBodyRead(std::size_t n, std::size_t wanted, std::size_t left, std::size_t step) {
   std::size_t next = std::min(step, wanted - n);
   if (left < next) next = left + 1;
   return next;
}

// Frames every write as one HTTP/1.1 chunk.
template <class Stream>
class OutChunkedBodyStrm {
public:
   using executor_type = typename Stream::executor_type;

   explicit OutChunkedBodyStrm(std::shared_ptr<Stream> stream) : _stream(std::move(stream)) {}
   executor_type get_executor() { return _stream->get_executor(); }
   Stream& stream() { return *_stream; }

   template <class ConstBuffers, class Handler>
   void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
      _list.clear();
      std::size_t n = boost::asio::buffer_size(buffers);
      _header = ChunkHeader(n);
      _list.push_back(_header.buffer());
      for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
           ++it) {
         boost::asio::const_buffer b(*it);
         if (b.size()) _list.push_back(b);
      }
      _list.push_back(boost::asio::buffer("\r\n", 2));
      boost::asio::async_write(*_stream, _list,
                               [n, h = std::forward<Handler>(handler)](boost::system::error_code ec,
                                                                       std::size_t) mutable { h(ec, ec ? 0 : n); });
   }

private:
   std::shared_ptr<Stream> _stream;
   BufferList _list;
   ChunkHeader _header;
};

// Writes one frame "<hex length>\r\n<bytes>\r\n" through a chunk stream.
struct FrameBodyWriter {
   struct Writer {
      ChunkHeader header;
      BufferList list;
   };

   template <class ChunkStream, class Completion>
   static void WriteFrame(const std::shared_ptr<ChunkStream>& chunk, const std::shared_ptr<boost::asio::streambuf>& bytes,
                          Completion completion) {
      auto w = std::make_shared<Writer>();
      w->header = ChunkHeader(bytes->size());
      w->list.push_back(w->header.buffer());
      if (bytes->size()) w->list.push_back(bytes->data());
      w->list.push_back(boost::asio::buffer("\r\n", 2));
      boost::asio::async_write(*chunk, w->list,
                               [w, chunk, bytes, c = std::move(completion)](boost::system::error_code ec,
                                                                            std::size_t n) mutable { c(ec, n); });
   }
};

}  // namespace HttpDetail

template <class Txn>
class AsyncTransactionProtocolHandler : public Provider::AsyncProtocolHandler,
                                        public std::enable_shared_from_this<AsyncTransactionProtocolHandler<Txn>> {
public:
   using BodyStream = typename Txn::body_stream_type;
   using ChunkStream = HttpDetail::OutChunkedBodyStrm<BodyStream>;
   using RecordPtr = std::shared_ptr<RequestSpecExtractor>;

   // The spec is shared by the requests of a server and never changed.
   AsyncTransactionProtocolHandler(std::shared_ptr<Txn> txn, std::shared_ptr<const ProtocolHandlerSpec> spec)
      : _txn(std::move(txn)), _spec(std::move(spec)), _connect(MethodIs("connect")),
        _bodiless(_connect || MethodIs("head")) {}
   AsyncTransactionProtocolHandler(std::shared_ptr<Txn> txn, ProtocolHandlerSpec spec)
      : AsyncTransactionProtocolHandler(std::move(txn), std::make_shared<const ProtocolHandlerSpec>(std::move(spec))) {}

   void HandleRequest(OnReceived onReceived, OnDone onDone) {
      _onReceived = std::move(onReceived);
      _onDone = std::move(onDone);
      auto self = this->shared_from_this();
      // Deferred, not posted: on an I/O thread the read starts on that same
      // thread once the caller returns, without waking another.
      Asio::InlineCompletions::Complete(_txn->stream().get_executor(), [self] {
         self->StartRequestRead(boost::system::error_code(), self->_txn->headers());
      });
   }

   // The result callback given to the provider: the first kind (no chunk
   // stream) sends the head, the later kind sends body data only.
   struct ResponseWrapper {
      std::string requestId;
      std::shared_ptr<AsyncTransactionProtocolHandler> handler;
      RecordPtr record;
      std::shared_ptr<ChunkStream> out;

      void operator()(std::shared_ptr<const Core::MethodResult> result, const std::shared_ptr<Core::AsyncActivation>&,
                      Core::ResultContinuation cont) {
         if (!result) return;
         handler->OnResult(*this, std::move(result), std::move(cont));
      }
   };

private:
   struct AsyncRequestVisitor : Core::ApiRequestVisitor {
      std::shared_ptr<AsyncTransactionProtocolHandler> handler;
      RecordPtr record;

      std::error_code VisitInvoke(const std::string& requestId, const std::shared_ptr<const Core::MethodIdentifier>& methodId,
                                  const Data::DataValue::Ptr& input, Core::ExecutionContext& ctx) override {
         const auto& spec = *handler->_spec;
         auto& headers = *handler->_txn->headers();
         headers.reset();
         if (!Provider::JsonRpc1_1::UpdateExecutionCtxHelper::Update(headers, *methodId, ctx, spec.extractors)) {
            return make_error_code(Provider::ProtocolError::mismatching_operation_identifier);
         }
         auto activation = std::make_shared<Core::AsyncActivation>(ctx);
         RequestIdHelper::Set(activation->strMap(), requestId);
         std::error_code ignored;
         activation->SetLocaleSpec(L10n::LocaleSpecHelpers::ExtractLocaleSpec(ctx, ignored));
         activation->SetLocalizer(spec.localizer);
         {
            // Nothing but returns follows the hand-off: a worker that reads
            // requests after its answer takes the call itself when done.
            Kelvo::System::PostingLastStep lastStep;
            spec.provider->Invoke(methodId, input, activation, ResponseWrapper{requestId, handler, record, nullptr});
         }
         return {};
      }
   };

   bool MethodIs(const char* name) const {
      std::string_view m = _txn->method();
      return m.size() == std::strlen(name) && strncasecmp(m.data(), name, m.size()) == 0;
   }

   // One log record of the parts given, when the logger wants the level.
   template <class... Parts>
   void LogLine(int level, const Parts&... parts) {
      if (!_spec->logger) return;
      if (auto rec = _spec->logger->CreateRecord(level)) (rec->stream() << ... << parts);
   }
   // The request mark, "[<transaction address>]", written only when logged.
   struct RequestMark {
      const void* txn;
      friend std::ostream& operator<<(std::ostream& os, const RequestMark& m) {
         char buf[40];
         std::snprintf(buf, sizeof buf, "[%p]", m.txn);
         return os << buf;
      }
   };
   RequestMark Mark() const { return RequestMark{_txn.get()}; }

   void StartRequestRead(const boost::system::error_code& ec, const HeaderRangePtr& headers) {
      if (ec) {
         _onDone(ErrorValueFromErrorCode(ec, "tovan.recv.failed"));
         return;
      }
      LogLine(Log::kVerbose, "Request head: ", Mark());
      _record = RequestSpecExtractor::Extract(*headers);
      // Nothing follows an answer to CONNECT on the connection.
      if (_connect) _record->keepAlive = false;
      if (!_record->deserializer || !_record->serializer) {
         LogLine(Log::kVerbose, "Request is considered as bad");
         SendBadRequest();
         return;
      }
      // The body is read into the thread's kept buffer, given back once decoded.
      _body = KeptBuffer<boost::asio::streambuf>::Take();
      auto self = this->shared_from_this();
      const std::size_t wanted = static_cast<std::size_t>(_spec->bodySizeLimit) + 1;
      // Room for each read is held against the process's body budget before
      // the read is made; a body that does not fit ends the read.
      auto holdNextRead = [self, wanted](const boost::system::error_code& ec, std::size_t n) -> std::size_t {
         if (ec || n >= wanted) return 0;
         const std::size_t next =
            HttpDetail::NextBodyRead(n, wanted, HttpDetail::BodyBytesLeft(self->_txn->stream(), 0), kBodyReadStep);
         if (self->_bodyHold.Cover(static_cast<int64_t>(n + next))) return next;
         self->_bodyRefused = true;
         return 0;
      };
      boost::asio::async_read(_txn->stream(), *_body, holdNextRead,
                              [self, wanted](boost::system::error_code ec, std::size_t n) {
                                 if (self->_bodyRefused) {
                                    self->SendUnavailable(n);
                                 } else if (n == wanted) {
                                    self->RequestReadCb(Error::make_error_code(Error::message_too_long), 0);
                                 } else if (ec == Error::make_error_code(Error::end_of_body) ||
                                            ec == boost::asio::error::eof) {
                                    self->RequestReadCb(boost::system::error_code(), n);
                                 } else {
                                    self->RequestReadCb(ec, ec ? 0 : n);
                                 }
                              });
   }

   void RequestReadCb(const boost::system::error_code& ec, std::size_t /*n*/) {
      if (ec) {
         LogLine(Log::kVerbose, "RequestReadCb: ", Mark(), " Error: ", StringOfError(ec));
         SendBadRequest();
         return;
      }
      LogLine(Log::kVerbose, "RequestReadCb", Mark());
      if (_onReceived) _onReceived();
      // An empty body is decoded like any other and so gets the decoder's
      // error as its answer: every request is answered.
      AsyncRequestVisitor visitor;
      visitor.handler = this->shared_from_this();
      visitor.record = _record;
      ErrorPtr error;
      const bool decoded = _record->deserializer->Decode(*_body, visitor, error);
      KeptBuffer<boost::asio::streambuf>::Give(std::move(_body));
      if (decoded) return;
      auto out = std::make_shared<boost::asio::streambuf>();
      ErrorPtr spare;
      _record->serializer->SerializeError(error, *out, spare);
      auto headers = _spec->errToHeaders(error, {_record->responseType, _record->keepAlive});
      auto self = this->shared_from_this();
      WriteResponse(
         _txn, headers, out, [self](const boost::system::error_code& wec) { self->SendDeserializerError(wec); },
         !_bodiless);
   }

   void SendBadRequest() {
      auto headers = std::make_shared<HttpResponseHeaderRangeBase>(std::vector<HeaderView>{
         {":status", "400"}, {":reason", "Bad Request"}, {"Content-Type", "text/plain"}, {"Connection", "close"}});
      auto self = this->shared_from_this();
      WriteResponse(_txn, headers, nullptr, [self](const boost::system::error_code& ec) {
         if (!ec) {
            self->LogLine(Log::kVerbose, "Sent InvalidRequest response:", self->Mark());
         } else {
            self->LogLine(Log::kVerbose, "Failed to send InvalidRequest response:", self->Mark(), StringOfError(ec));
         }
         self->_onDone(Data::ErrorValue::GetInstance("InvalidRequest"));
      });
   }

   // The body budget is spent: a bodiless 503, and the connection closes.
   void SendUnavailable(std::size_t bodyBytesRead) {
      const Kelvo::Http::BodyBudget& budget = _bodyHold.GetBudget();
      LogLine(Log::kWarning, "Request body refused after ", bodyBytesRead, " bytes: ", budget.GetInUse(), " of the ",
              budget.GetCapacity(), " bytes for request bodies in flight are in use ", Mark());
      _bodyHold.Release();
      _body.reset();
      auto headers = std::make_shared<HttpResponseHeaderRangeBase>(std::vector<HeaderView>{
         {":status", "503"}, {":reason", "Service Unavailable"}, {"Content-Type", "text/plain"}, {"Connection", "close"}});
      auto self = this->shared_from_this();
      WriteResponse(_txn, headers, nullptr, [self](const boost::system::error_code&) {
         self->_onDone(Data::ErrorValue::GetInstance("ServiceUnavailable"));
      });
   }

   void SendDeserializerError(const boost::system::error_code& ec) {
      if (!ec) {
         LogLine(Log::kVerbose, "Response head sent (Deserializer error): ", Mark());
         _onDone(nullptr);
         return;
      }
      LogLine(Log::kVerbose, "Failed to sent Deserializer error ", Mark(), " Error: ", StringOfError(ec));
      _onDone(ErrorValueFromErrorCode(ec, "tovan.send.failed"));
   }

   // ---- answers of calls (result callbacks may run on a work-queue thread) ----

   struct PartState {
      std::string requestId;
      RecordPtr record;
      std::shared_ptr<ChunkStream> chunk;
      std::shared_ptr<boost::asio::streambuf> bytes;
      Core::ResultContinuation cont;
      bool last;
   };

   void OnResult(const ResponseWrapper& w, std::shared_ptr<const Core::MethodResult> result,
                 Core::ResultContinuation cont) {
      const bool last = !(cont && w.record->stream) || result->errorFlag();
      std::shared_ptr<const Core::MethodResult> encoded = result;
      if (result->errorFlag() && !w.record->stream && !result->error()) {
         encoded = Core::MethodResult::FromError(Data::ErrorValue::Create(Data::StdErrors::kInternalServerError, {}));
      }
      std::unique_ptr<boost::asio::streambuf> bytes = KeptBuffer<boost::asio::streambuf>::Take();
      ErrorPtr encodeError;
      w.record->serializer->SerializeInvoke(w.requestId, encoded, *bytes, encodeError, w.record->stream);
      if (encodeError) {
         KeptBuffer<boost::asio::streambuf>::Give(std::move(bytes));
         // Nothing more is wanted from a stream that cannot be answered.
         if (cont) cont(nullptr);
         _onDone(encodeError);
         return;
      }
      if (!w.out) {
         // The head names the error that the body carries, also a replacement.
         ErrorPtr headError = encoded->error();
         if (!headError && encoded->errorFlag()) {
            headError = Data::ErrorValue::GetInstance(Data::StdErrors::kInternalServerError);
         }
         if (!_bodiless && last && !w.record->stream && bytes->size() > 0 && bytes->size() <= kMaxChunk) {
            WriteWholeResponse(PartState{w.requestId, w.record, nullptr, nullptr, std::move(cont), last},
                               std::move(bytes), headError);
            return;
         }
         PartState state{w.requestId, w.record, w.out, std::move(bytes), std::move(cont), last};
         if (_bodiless) {
            WriteBodilessResponse(std::move(state), headError);
            return;
         }
         StartStreamedResponse(std::move(state), headError);
      } else {
         SendPart(PartState{w.requestId, w.record, w.out, std::move(bytes), std::move(cont), last});
      }
   }

   static constexpr std::size_t kMaxChunk = 65536;

   // A part of the answer could not be written: no more results are wanted,
   // and the request ends with send.failed.
   void SendFailed(const PartState& state, const boost::system::error_code& ec, bool head) {
      if (state.cont) state.cont(nullptr);
      if (head) {
         LogLine(Log::kVerbose, "Failed to sent response head", Mark(), StringOfError(ec));
      } else {
         LogLine(Log::kVerbose, "Failed to sent response body ", Mark());
      }
      _onDone(ErrorValueFromErrorCode(ec, "tovan.send.failed"));
   }

   // A single result that fits one chunk: head, the chunk and the last chunk
   // in one write (the same bytes as three writes). The head and the chunk
   // size are joined into one block: the socket layer passes at most 16
   // buffers per system call, and a head alone may have more views. Both
   // blocks are the thread's kept buffers, back for the next answer once
   // written.
   void WriteWholeResponse(PartState state, std::unique_ptr<boost::asio::streambuf> bytes, const ErrorPtr& headError) {
      LentAnswerBuffers lent(KeptBuffer<std::string>::Take(), std::move(bytes));
      const ProtocolHandlerSpec::ParamsToHead params{state.record->responseType, state.record->keepAlive};
      std::string& head = *lent.head;
      if (_spec->UsesDefaultHeaders()) {
         DefaultHeaderRange headers(headError, params);
         _txn->AppendResponseHead(headers, head, 0, true);
      } else {
         _txn->AppendResponseHead(*_spec->errToHeaders(headError, params), head, 0, true);
      }
      head.append(ChunkHeader(lent.body->size()).text());
      const std::array<boost::asio::const_buffer, 3> bufs = {boost::asio::buffer(head), lent.body->data(),
                                                             boost::asio::buffer("\r\n0\r\n\r\n", 7)};
      auto self = this->shared_from_this();
      WriteNowOrLater(_txn->stream(), bufs, std::move(lent),
                      [self, state = std::move(state)](const boost::system::error_code& ec) {
                         // The last result, once written: no more are wanted.
                         if (ec) {
                            self->SendFailed(state, ec, true);
                            return;
                         }
                         self->LogLine(Log::kVerbose, "Response head sent: ", self->Mark());
                         self->LogLine(Log::kVerbose, "ResponseSentCb", self->Mark());
                         if (state.cont) state.cont(nullptr);
                         self->_onDone(nullptr);
                      });
   }

   // HEAD and CONNECT: the head that a body would follow, and no body. A
   // CONNECT answer carries no framing header at all.
   void WriteBodilessResponse(PartState state, const ErrorPtr& headError) {
      auto headers = _spec->errToHeaders(headError, {state.record->responseType, state.record->keepAlive});
      auto bufs = std::make_shared<BufferList>();
      bufs->reserve(16);
      _txn->WriteResponseHead(*headers, *bufs, 0, !_connect);
      auto self = this->shared_from_this();
      WriteNowOrLater(_txn->stream(), *bufs, std::make_pair(headers, bufs),
                      [self, state = std::move(state)](const boost::system::error_code& ec) {
                         if (ec) {
                            self->SendFailed(state, ec, true);
                            return;
                         }
                         if (state.cont) state.cont(nullptr);
                         self->LogLine(Log::kVerbose, "Response head sent: ", self->Mark());
                         self->_onDone(nullptr);
                      });
   }

   void StartStreamedResponse(PartState state, const ErrorPtr& headError) {
      auto headers = _spec->errToHeaders(headError, {state.record->responseType, state.record->keepAlive});
      auto bufs = std::make_shared<BufferList>();
      bufs->reserve(16);
      _txn->WriteResponseHead(*headers, *bufs, 0, true);
      auto self = this->shared_from_this();
      boost::asio::async_write(_txn->stream(), *bufs,
                               [self, headers, bufs, state = std::move(state)](boost::system::error_code ec,
                                                                               std::size_t) mutable {
                                  if (!ec) state.chunk = std::make_shared<ChunkStream>(self->_txn->streamPtr());
                                  self->ResponseHeadSentCb(ec, std::move(state));
                               });
   }

   void ResponseHeadSentCb(const boost::system::error_code& ec, PartState state) {
      if (ec) {
         SendFailed(state, ec, true);
         return;
      }
      LogLine(Log::kVerbose, "Response head sent: ", Mark());
      SendPart(std::move(state));
   }

   void SendPart(PartState state) {
      auto self = this->shared_from_this();
      auto chunk = state.chunk;
      auto bytes = state.bytes;
      auto done = [self, state](boost::system::error_code ec, std::size_t n) mutable {
         self->ResponseSentCb(ec, n, std::move(state));
      };
      if (!state.record->stream) {
         boost::asio::async_write(*chunk, bytes->data(),
                                  [bytes, chunk, done = std::move(done)](boost::system::error_code ec,
                                                                         std::size_t n) mutable { done(ec, n); });
      } else {
         HttpDetail::FrameBodyWriter::WriteFrame(chunk, bytes, std::move(done));
      }
   }

   void ResponseSentCb(const boost::system::error_code& ec, std::size_t, PartState state) {
      if (ec) {
         SendFailed(state, ec, false);
         return;
      }
      LogLine(Log::kVerbose, "ResponseSentCb", Mark());
      if (!state.last) {
         state.cont(std::make_shared<Core::AsyncApiResultCb>(
            ResponseWrapper{state.requestId, this->shared_from_this(), state.record, state.chunk}));
         return;
      }
      if (state.cont) state.cont(nullptr);
      WriteLastChunk(state.chunk);
   }

   void WriteLastChunk(const std::shared_ptr<ChunkStream>& chunk) {
      auto self = this->shared_from_this();
      boost::asio::async_write(chunk->stream(), boost::asio::buffer("0\r\n\r\n", 5),
                               [chunk, self](boost::system::error_code ec, std::size_t) {
                                  self->_onDone(ErrorValueFromErrorCode(ec, "tovan.send.failed"));
                               });
   }

   static constexpr std::size_t kBodyReadStep = 64 * 1024;  // no single read of a body is larger

   std::shared_ptr<Txn> _txn;
   std::unique_ptr<boost::asio::streambuf> _body;
   // The body's share of the budget, held until the handler goes.
   Kelvo::Http::BodyHold _bodyHold{Kelvo::Http::GetProcessBodyBudget()};
   bool _bodyRefused = false;
   std::shared_ptr<const ProtocolHandlerSpec> _spec;
   OnReceived _onReceived;
   OnDone _onDone;
   RecordPtr _record;
   const bool _connect;
   const bool _bodiless;
};

}  // namespace Http
}  // namespace Transport
}  // namespace Tovan
