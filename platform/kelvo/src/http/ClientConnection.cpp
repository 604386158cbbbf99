/*
 * Sends an HTTP request and reads its answer with Beast's synchronous write and read, over a
 * Stream that forwards every buffer to Read and Write under one deadline. Those two count the
 * bytes of the current exchange and decide how a socket or TLS failure is reported: kNotSent
 * survives only while no request byte has gone out. Beast errors become ClientFailure, with answer
 * errors worded by DescribeAnswerError.
 */
#include "ClientConnection.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/system/system_error.hpp>

#include <string>
#include <utility>

#include "ClientFailure.h"

namespace Kelvo {
namespace Http {

namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

// At most 16 non-empty buffers go out per call; Beast resends the rest, since write_some reports
// only the bytes written.
constexpr int kMostBuffersAWrite = 16;

// What went wrong with an answer, in words of its own.
std::string DescribeAnswerError(const error_code& error) {
   struct Text {
      http::error code;
      const char* text;
   };
   static constexpr Text kTexts[] = {
      {http::error::end_of_stream, "the connection closed before an answer"},
      {http::error::partial_message, "the connection closed within the answer"},
      {http::error::body_limit, "the answer is over 64 MiB"},
      {http::error::header_limit, "the answer's head is too long"},
      {http::error::bad_version, "a malformed answer (bad HTTP version)"},
      {http::error::bad_status, "a malformed answer (bad status code)"},
      {http::error::bad_field, "a malformed answer (bad header name)"},
      {http::error::bad_value, "a malformed answer (bad header value)"},
      {http::error::bad_content_length, "a malformed answer (bad Content-Length)"},
      {http::error::bad_transfer_encoding, "a malformed answer (bad Transfer-Encoding)"},
      {http::error::bad_chunk, "a malformed answer (bad chunk)"},
   };
   // Any error not listed falls back to the generic wording.
   for (const Text& t : kTexts)
      if (error == t.code) return t.text;
   return "a malformed answer";
}

}  // namespace

// The connection as Beast's synchronous stream, every call by one deadline.
// Failures of the descriptor are thrown as ClientFailure through Beast's
// loops; the end of the stream is Beast's eof.
class ClientConnection::Stream {
public:
   Stream(ClientConnection& connection, ClientClock::time_point deadline)
      : _connection(connection), _deadline(deadline) {}

   template <class MutableBuffers>
   size_t read_some(const MutableBuffers& buffers, error_code& error) {
      error = {};
      // Fills only the first non-empty buffer; a read of 0 bytes is reported as eof, which Beast
      // takes as the end of the stream.
      for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
           ++it) {
         const boost::asio::mutable_buffer buffer = *it;
         if (buffer.size() == 0) continue;
         const size_t got = _connection.Read(buffer.data(), buffer.size(), _deadline);
         if (got == 0) error = boost::asio::error::eof;
         return got;
      }
      return 0;
   }
   // Beast's throwing form; ClientFailure from Read passes through unchanged.
   template <class MutableBuffers>
   size_t read_some(const MutableBuffers& buffers) {
      error_code error;
      const size_t got = read_some(buffers, error);
      if (error) throw boost::system::system_error(error);
      return got;
   }

   template <class ConstBuffers>
   size_t write_some(const ConstBuffers& buffers, error_code& error) {
      error = {};
      iovec vector[kMostBuffersAWrite];
      int count = 0;
      for (auto it = boost::asio::buffer_sequence_begin(buffers);
           it != boost::asio::buffer_sequence_end(buffers) && count < kMostBuffersAWrite; ++it) {
         const boost::asio::const_buffer buffer = *it;
         // The cast only fits iovec's non-const base; the bytes are written out, not changed.
         if (buffer.size() > 0) vector[count++] = {const_cast<void*>(buffer.data()), buffer.size()};
      }
      return count == 0 ? 0 : _connection.Write(vector, count, _deadline);
   }
   // The error_code form never sets an error, because failures arrive as thrown ClientFailure.
   template <class ConstBuffers>
   size_t write_some(const ConstBuffers& buffers) {
      error_code error;
      return write_some(buffers, error);
   }

private:
   ClientConnection& _connection;
   const ClientClock::time_point _deadline;
};

std::unique_ptr<ClientConnection> ClientConnection::Open(const ConnectionSpecImpl& spec,
                                                         ClientClock::time_point deadline) {
   // An empty socket path means TCP to host and port.
   const bool tcp = spec.GetSocketPath().empty();
   ClientSocket socket =
      tcp ? ConnectTcp(spec.GetHost(), spec.GetPort(), deadline) : ConnectUnix(spec.GetSocketPath(), deadline);
   // The callback gets the socket before any TLS handshake.
   if (spec.GetCallback()) spec.GetCallback()(socket.Get());
   std::unique_ptr<ClientConnection> connection(new ClientConnection(std::move(socket)));
   if (Ref<Ssl::SSLContext> ssl = spec.GetSslContext()) {
      connection->_tls = std::make_unique<ClientTls>(static_cast<SSL_CTX*>(ssl->GetNativeHandle()), connection->_socket,
                                                     tcp ? spec.GetHost() : std::string());
      connection->_tls->Handshake(deadline);
   }
   return connection;
}

ClientAnswer ClientConnection::Exchange(const ClientMessage& message, ClientClock::time_point deadline) {
   // Both counters are reset, so AnswerStarted and the kNotSent rule describe only this exchange;
   // _buffer is kept, and may still hold bytes read ahead.
   _sent = 0;
   _received = 0;
   Stream stream(*this, deadline);
   error_code error;
   http::write(stream, message, error);
   if (error)
      throw ClientFailure(ClientFailure::Kind::kFailed, std::string(kSending) + ": the request cannot be written");
   http::response_parser<http::string_body> parser;
   // An answer body over 64 MiB fails with body_limit.
   parser.body_limit(kMaxAnswerBytes);
   http::read(stream, _buffer, parser, error);
   if (error)
      throw ClientFailure(ClientFailure::Kind::kFailed, std::string(kReading) + ": " + DescribeAnswerError(error));
   return parser.release();
}

// Once a byte of the request went out, a shortage is no longer "not sent".
size_t ClientConnection::Read(void* data, size_t size, ClientClock::time_point deadline) {
   try {
      const size_t got = _tls ? _tls->ReadSome(data, size, deadline) : _socket.ReadSome(data, size, deadline);
      _received += got;
      return got;
   } catch (const ClientFailure& failure) {
      // Reading follows the write, so kNotSent can no longer hold here and becomes kFailed.
      if (failure.GetKind() != ClientFailure::Kind::kNotSent) throw;
      throw ClientFailure(ClientFailure::Kind::kFailed, failure.GetDetail());
   }
}

size_t ClientConnection::Write(const iovec* buffers, int count, ClientClock::time_point deadline) {
   try {
      const size_t sent =
         _tls ? _tls->WriteSome(buffers, count, deadline) : _socket.WriteSome(buffers, count, deadline);
      _sent += sent;
      return sent;
   } catch (const ClientFailure& failure) {
      // kNotSent is kept only while no byte of this request has gone out.
      if (failure.GetKind() != ClientFailure::Kind::kNotSent || _sent == 0) throw;
      throw ClientFailure(ClientFailure::Kind::kFailed, failure.GetDetail());
   }
}

}  // namespace Http
}  // namespace Kelvo
