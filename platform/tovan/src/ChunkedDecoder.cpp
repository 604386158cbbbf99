/*
 * Decodes a chunked body in place with a state machine that can resume. DecodeInPlace moves body
 * bytes to the front of the buffer with memmove. When the buffer runs out, it returns -2 and keeps
 * its state, its partial chunk size and its hex digit count for the next call. Since src and dst
 * restart at 0 on every call, each call must be given only bytes that have not been read yet.
 * Decode wraps it and adds the non-body bytes it consumed to framingBytes.
 */
#include "Tovan/MiteHttp/ChunkedDecoder.h"

#include <cstring>

namespace Tovan {
namespace Transport {
namespace MiteHttp {

namespace {

// kSize is 0, which matches the default of the state member, so a new decoder starts by reading a
// size line.
enum State { kSize = 0, kExtension, kData, kDataEnd, kTrailerHead, kTrailerMiddle, kDone };

int HexValue(char c) {
   if (c >= '0' && c <= '9') return c - '0';
   if (c >= 'a' && c <= 'f') return c - 'a' + 10;
   if (c >= 'A' && c <= 'F') return c - 'A' + 10;
   return -1;
}

}  // namespace

std::pair<long, size_t> PhrChunkedDecoder::Decode(boost::asio::mutable_buffer buffer) {
   auto result = DecodeInPlace(buffer);
   auto [r, d] = result;
   if (r != -1) {
      // On -2 the whole buffer counts as consumed, because partial lines are kept in the state.
      // For example, "5\r\nhello\r\n0\r\n\r\nXY" gives r=2 and d=5, so 15 bytes are consumed and
      // 10 are added. On -1 nothing is added.
      size_t consumed = r >= 0 ? buffer.size() - static_cast<size_t>(r) : buffer.size();
      framingBytes += consumed - d;
   }
   return result;
}

std::pair<long, size_t> PhrChunkedDecoder::DecodeInPlace(boost::asio::mutable_buffer buffer) {
   char* p = static_cast<char*>(buffer.data());
   const size_t len = buffer.size();
   size_t src = 0, dst = 0;

   for (;;) {
      switch (state) {
         case kSize:
            for (;; ++src) {
               if (src == len) return {-2, dst};
               int v = HexValue(p[src]);
               if (v < 0) break;
               // Sixteen hex digits fill 64 bits, so a seventeenth digit is refused before the
               // shift could overflow. hexCount survives between calls, so a size split across
               // buffers is still bounded.
               if (hexCount == 16) return {-1, dst};
               bytesLeftInChunk = bytesLeftInChunk * 16 + static_cast<unsigned>(v);
               ++hexCount;
            }
            // A size line that starts with a byte that is not a hex digit breaks the coding.
            if (hexCount == 0) return {-1, dst};
            hexCount = 0;
            state = kExtension;
            [[fallthrough]];
         case kExtension:
            // Skips any extension and the '\r' together; only '\n' ends the line.
            for (;; ++src) {
               if (src == len) return {-2, dst};
               if (p[src] == '\n') break;
            }
            ++src;
            // A zero size marks the last chunk. Without consumeTrailer, the trailer bytes are
            // returned as the rest that follows the body.
            if (bytesLeftInChunk == 0) {
               if (!consumeTrailer) {
                  state = kDone;
                  break;
               }
               state = kTrailerHead;
               break;
            }
            state = kData;
            [[fallthrough]];
         case kData: {
            size_t avail = len - src;
            // The chunk continues past this buffer. memmove is used because dst never passes src,
            // so the ranges may overlap.
            if (avail < bytesLeftInChunk) {
               std::memmove(p + dst, p + src, avail);
               dst += avail;
               bytesLeftInChunk -= avail;
               return {-2, dst};
            }
            size_t n = static_cast<size_t>(bytesLeftInChunk);
            std::memmove(p + dst, p + src, n);
            dst += n;
            src += n;
            bytesLeftInChunk = 0;
            state = kDataEnd;
         }
            [[fallthrough]];
         case kDataEnd:
            for (;; ++src) {
               if (src == len) return {-2, dst};
               if (p[src] != '\r') break;
            }
            if (p[src] != '\n') return {-1, dst};
            ++src;
            state = kSize;
            break;
         case kTrailerHead:
            for (;; ++src) {
               if (src == len) return {-2, dst};
               if (p[src] != '\r') break;
            }
            // The first byte is consumed either way. A bare line end finishes the trailer; any
            // other byte starts a field line, which kTrailerMiddle skips.
            if (p[src++] == '\n') {
               state = kDone;
               break;
            }
            state = kTrailerMiddle;
            [[fallthrough]];
         case kTrailerMiddle:
            for (;; ++src) {
               if (src == len) return {-2, dst};
               if (p[src] == '\n') break;
            }
            ++src;
            state = kTrailerHead;
            break;
         // Moves the bytes that follow the body so that they start at offset d, right after the
         // body.
         case kDone: {
            size_t rest = len - src;
            std::memmove(p + dst, p + src, rest);
            return {static_cast<long>(rest), dst};
         }
         // An out-of-range value set in the public state member breaks the coding.
         default:
            return {-1, dst};
      }
   }
}

}  // namespace MiteHttp
}  // namespace Transport
}  // namespace Tovan
