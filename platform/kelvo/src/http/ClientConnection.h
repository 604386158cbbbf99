// One connection of a user agent: its descriptor, TLS when the spec asks for
// it, and the answer bytes read ahead. Requests go out and answers come in
// on the calling thread, each wait a poll against the call's deadline; HTTP
// framing is Beast's. A call uses a connection alone.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <memory>

#include "ClientSocket.h"
#include "ClientTls.h"
#include "ConnectionSpecImpl.h"

namespace Kelvo {
namespace Http {

using ClientMessage = boost::beast::http::request<boost::beast::http::string_body>;
using ClientAnswer = boost::beast::http::response<boost::beast::http::string_body>;

class ClientConnection {
public:
   static constexpr uint64_t kMaxAnswerBytes = 64ull * 1024 * 1024;

   // Connects to where spec names, runs its socket callback and, with an SSL
   // context, the TLS handshake, all by deadline. Throws ClientFailure.
   static std::unique_ptr<ClientConnection> Open(const ConnectionSpecImpl& spec, ClientClock::time_point deadline);

   // Sends message and reads its answer by deadline. Throws ClientFailure;
   // AnswerStarted then tells whether any byte of an answer had come.
   ClientAnswer Exchange(const ClientMessage& message, ClientClock::time_point deadline);
   bool AnswerStarted() const { return _received > 0; }
   // Nothing came after the last answer: the connection can take another
   // request if that answer keeps it alive.
   bool HasNothingUnread() const { return _buffer.size() == 0; }

private:
   class Stream;

   explicit ClientConnection(ClientSocket socket) : _socket(std::move(socket)) {}
   size_t Read(void* data, size_t size, ClientClock::time_point deadline);
   size_t Write(const iovec* buffers, int count, ClientClock::time_point deadline);

   ClientSocket _socket;
   std::unique_ptr<ClientTls> _tls;  // after _socket: it uses it
   boost::beast::flat_buffer _buffer;
   uint64_t _sent = 0;      // request bytes of the current exchange
   uint64_t _received = 0;  // answer bytes of the current exchange
};

}  // namespace Http
}  // namespace Kelvo
