// Request heads and bodies as the server reads them: Beast's parser, then
// the request object (cookies, path, query) and the client's Set-Cookie reading.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Kelvo/Http/Request.h"
#include "Kelvo/Http/Types.h"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   std::string text(reinterpret_cast<const char*>(data), size);
   http::request_parser<http::string_body> parser;
   parser.header_limit(16 * 1024);
   parser.body_limit(1024 * 1024);
   boost::system::error_code ec;
   parser.put(boost::asio::buffer(text), ec);
   if (!ec && parser.need_eof()) parser.put_eof(ec);
   if (!ec && parser.is_done()) {
      auto message = parser.release();
      // one object refilled input after input, as a connection reuses its request's
      static Kelvo::Ref<Kelvo::Http::Request> request(new Kelvo::Http::Request());
      const auto method = message.method_string();
      const auto target = message.target();
      request->Refill(std::string_view(method.data(), method.size()), std::string_view(target.data(), target.size()),
                      static_cast<int>(message.version()), message, std::move(message.body()));
      request->GetPath();
      request->GetQuery();
      request->GetCookie("halvex_soap_session");
      request->ToString();
   }
   for (const auto& c : Kelvo::Http::ParseCookieHeader(text)) c->ToSetCookie();
   Kelvo::Http::URLDecode(text);
   Kelvo::Http::URLEncode(text);
   return 0;
}
