// Nanoseconds per request head: the plug-in's parse (head parser, header
// sort, framing scan) against Boost.Beast's request parser on the same heads.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include <boost/beast/http.hpp>

#include "transport/MiteHttpHandlers.h"

namespace {

using Tovan::Transport::MiteHttp::ServerDetail::Request;

// Builds a request head of seven fixed headers plus extraHeaders numbered X-Extra-Header lines,
// then the blank line that ends it; Head(6) has 13 header lines.
std::string Head(int extraHeaders) {
   std::string h =
      "POST /api/zelta HTTP/1.1\r\nHost: localhost\r\nUser-Agent: zelta-cli/8.0\r\n"
      "Content-Type: application/json\r\nAccept: application/vnd.halvex.tovan.clean.stream.json\r\n"
      "Content-Length: 128\r\nConnection: keep-alive\r\n";
   for (int i = 0; i < extraHeaders; ++i) h += "X-Extra-Header-" + std::to_string(i) + ": value-" + std::to_string(i) + "\r\n";
   return h + "\r\n";
}

// The three heads are built once, outside any timing. An argument of 0 picks the small head and 6
// the typical one; any other value, 57 as registered, gets the large head with 64 headers.
const std::string& HeadFor(int64_t extra) {
   static const std::string small = Head(0), typical = Head(6), large = Head(57);
   return extra == 0 ? small : extra == 6 ? typical : large;
}

void BM_MiteHttpHead(benchmark::State& state) {
   const std::string& head = HeadFor(state.range(0));
   for (auto _ : state) {
      // A fresh Request per iteration puts its allocation inside the timed part, and the head is
      // copied into the request's own buffer, which is what the parse reads.
      auto req = std::make_unique<Request>();
      std::memcpy(req->headBuffer, head.data(), head.size());
      int n = Tovan::Transport::MiteHttp::PhrParse(req->headBuffer, head.size(), req->phr, 0);
      Tovan::Transport::MiteHttp::TolowerAndSortHeaders(req->phr.headers);
      auto ec = Tovan::Transport::MiteHttp::ServerDetail::ScanRequestHead(*req);
      benchmark::DoNotOptimize(n);
      benchmark::DoNotOptimize(ec);
      benchmark::DoNotOptimize(req->contentLength);
   }
   // Throughput counts the head's bytes once per iteration, so both parsers report against the
   // same input sizes.
   state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(head.size()));
}

void BM_BeastHead(benchmark::State& state) {
   namespace http = boost::beast::http;
   const std::string& head = HeadFor(state.range(0));
   for (auto _ : state) {
      // A new parser per head; with eager(false), put returns once the header is complete and does
      // not go on into the body that Content-Length announces.
      http::request_parser<http::empty_body> parser;
      parser.eager(false);
      boost::beast::error_code ec;
      size_t n = parser.put(boost::asio::buffer(head), ec);
      benchmark::DoNotOptimize(n);
      benchmark::DoNotOptimize(parser.content_length());
      benchmark::DoNotOptimize(parser.get().keep_alive());
   }
   state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(head.size()));
}

BENCHMARK(BM_MiteHttpHead)->Arg(0)->Arg(6)->Arg(57);
BENCHMARK(BM_BeastHead)->Arg(0)->Arg(6)->Arg(57);

}  // namespace

BENCHMARK_MAIN();
