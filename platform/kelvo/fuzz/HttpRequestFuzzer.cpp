// Request heads and bodies as the server reads them: Beast's parser, then
// the request object (cookies, path, query) and the client's Set-Cookie reading.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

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
      Kelvo::Http::HeaderList headers;
      for (const auto& f : message) headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      Kelvo::Ref<Kelvo::Http::Request> request(new Kelvo::Http::Request());
      request->Set(std::string(message.method_string()), std::string(message.target()), message.version(),
                   std::move(headers), std::move(message.body()));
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
