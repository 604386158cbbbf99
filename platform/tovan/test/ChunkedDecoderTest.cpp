/*
 * Tests the chunked body decoder, which decodes in place. Decode returns a result r and the count
 * n of decoded body bytes. An r of -2 means more input is needed, -1 means malformed input, and r
 * >= 0 means the body ended, with r following bytes moved to sit just after the n body bytes.
 * framingBytes counts every consumed byte that is not body.
 */
#include <gtest/gtest.h>

#include <string>

#include "Tovan/MiteHttp/ChunkedDecoder.h"

namespace {

using Tovan::Transport::MiteHttp::PhrChunkedDecoder;

// Collects what one fed input produced, so a table can compare outcomes across split sizes.
struct Outcome {
   long r;             // last result
   std::string body;   // decoded bytes
   std::string after;  // bytes after the body (when r >= 0)
   uint64_t framing = 0;
};

// Feeds input in pieces of `step` bytes.
Outcome Feed(const std::string& input, size_t step) {
   PhrChunkedDecoder d;
   Outcome o{-2, "", ""};
   // Stops feeding once a result other than -2 arrives, since the body has then ended or failed.
   for (size_t pos = 0; pos < input.size() && o.r == -2; pos += step) {
      std::string piece = input.substr(pos, step);
      auto [r, n] = d.Decode(boost::asio::buffer(&piece[0], piece.size()));
      o.r = r;
      if (r == -1) return o;
      o.body += piece.substr(0, n);
      // The r bytes left at offset n of the last piece, plus any input not yet fed, are what
      // follows the body; for example, "NEXT" in the second case.
      if (r >= 0) o.after = piece.substr(n, static_cast<size_t>(r)) + input.substr(pos + step < input.size() ? pos + step : input.size());
   }
   o.framing = d.framingBytes;
   return o;
}

TEST(ChunkedDecoderTest, DecodesInPlaceWhateverTheSplit) {
   struct Case {
      std::string input;
      long r;
      std::string body;
      std::string after;
   } cases[] = {
      {"5\r\nhello\r\n0\r\n\r\n", 0, "hello", ""},
      {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\nNEXT", 4, "hello world", "NEXT"},
      {"A;name=val\r\n0123456789\r\n0\r\n\r\n", 0, "0123456789", ""},
      {"3\r\nabc\r\n0\r\nTrailer: x\r\nOther: y\r\n\r\nGET", 3, "abc", "GET"},
      {"5\r\nhel", -2, "hel", ""},
      {"zz\r\n", -1, "", ""},
      {"5\r\nhelloXX", -1, "hello", ""},
      {"10000000000000000\r\n", -1, "", ""},
      {"\r\n", -1, "", ""},
   };
   for (const auto& c : cases) {
      // Each input is fed whole, byte by byte and in threes, so every chunk-size boundary is also
      // split mid-line.
      for (size_t step : {c.input.size(), size_t(1), size_t(3)}) {
         if (step == 0) continue;
         Outcome o = Feed(c.input, step);
         // Only the sign class of r is compared, because how many trailing bytes share the last
         // piece depends on the split.
         EXPECT_EQ(o.r >= 0 ? 0 : o.r, c.r >= 0 ? 0 : c.r) << c.input << " step " << step;
         if (c.r != -1) {
            EXPECT_EQ(o.body, c.body) << c.input << " step " << step;
         }
         if (c.r >= 0) {
            EXPECT_EQ(o.after, c.after) << c.input << " step " << step;
         }
         // Everything consumed that is not body is framing.
         if (c.r != -1) {
            // For "5\r\nhello\r\n0\r\n\r\n" (15 bytes, body "hello", nothing after) framing is 15
            // - 0 - 5 = 10.
            EXPECT_EQ(o.framing, c.input.size() - c.after.size() - c.body.size()) << c.input << " step " << step;
         }
      }
   }
}

TEST(ChunkedDecoderTest, ReportsBytesAfterTheBodyInOneBuffer) {
   std::string input = "4\r\nwxyz\r\n0\r\n\r\nPOST";
   PhrChunkedDecoder d;
   auto [r, n] = d.Decode(boost::asio::buffer(&input[0], input.size()));
   EXPECT_EQ(r, 4);
   EXPECT_EQ(n, 4u);
   // The trailing "POST" has been moved to follow the four body bytes within the same buffer.
   EXPECT_EQ(input.substr(0, 8), "wxyzPOST");
}

TEST(ChunkedDecoderTest, ExtensionsAndTrailersCountAsFraming) {
   // A 1000-byte chunk extension and a 500-byte trailer value are both consumed as framing; only
   // the single "x" counts as body.
   std::string input = "1;" + std::string(1000, 'e') + "\r\nx\r\n0\r\nT: " + std::string(500, 't') + "\r\n\r\n";
   PhrChunkedDecoder d;
   auto [r, n] = d.Decode(boost::asio::buffer(&input[0], input.size()));
   EXPECT_EQ(r, 0);
   EXPECT_EQ(n, 1u);
   EXPECT_EQ(d.framingBytes, input.size() - 1);
}

TEST(ChunkedDecoderTest, SixteenHexDigitsAreTheMost) {
   // Sixteen hex digits are accepted, and the size is read as 15 with no data yet, hence -2; the
   // seventeen-digit size in the table above is refused.
   std::string ok = "000000000000000F\r\n";
   PhrChunkedDecoder d;
   EXPECT_EQ(d.Decode(boost::asio::buffer(&ok[0], ok.size())).first, -2);
   EXPECT_EQ(d.bytesLeftInChunk, 15u);
}

}  // namespace
