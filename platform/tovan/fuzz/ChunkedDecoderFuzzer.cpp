// Chunked bodies: decoding the input in one buffer must give the same body,
// outcome and trailing bytes as decoding it piece by piece (the first byte
// sets the piece size). Every consumed byte is either body or framing, and
// the framing count does not depend on the split, so a reader that bounds it
// bounds what a body costs on the wire.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Tovan/MiteHttp/ChunkedDecoder.h"

using Tovan::Transport::MiteHttp::PhrChunkedDecoder;

namespace {

struct Outcome {
   long r = -2;
   std::string body;
   std::string after;
   uint64_t framing = 0;
};

Outcome Decode(const std::string& input, size_t step) {
   PhrChunkedDecoder d;
   Outcome o;
   for (size_t pos = 0; pos < input.size(); pos += step) {
      std::string piece = input.substr(pos, step);
      auto [r, n] = d.Decode(boost::asio::buffer(&piece[0], piece.size()));
      if (n > piece.size()) std::abort();
      o.r = r;
      o.framing = d.framingBytes;
      if (r == -1) return o;
      o.body += piece.substr(0, n);
      if (r >= 0) {
         if (n + static_cast<size_t>(r) > piece.size()) std::abort();
         o.after = piece.substr(n, static_cast<size_t>(r)) + input.substr(std::min(pos + step, input.size()));
         return o;
      }
   }
   return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   if (size == 0) return 0;
   size_t step = data[0] % 32 + 1;
   std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
   Outcome whole = Decode(input, input.size() ? input.size() : 1);
   Outcome pieces = Decode(input, step);
   if ((whole.r == -1) != (pieces.r == -1)) std::abort();
   if (whole.r == -1) return 0;
   if ((whole.r >= 0) != (pieces.r >= 0)) std::abort();
   if (whole.body != pieces.body) std::abort();
   if (whole.r >= 0 && whole.after != pieces.after) std::abort();
   if (whole.framing != pieces.framing) std::abort();
   size_t consumed = input.size() - (whole.r >= 0 ? whole.after.size() : 0);
   if (whole.body.size() + whole.framing != consumed) std::abort();
   return 0;
}
