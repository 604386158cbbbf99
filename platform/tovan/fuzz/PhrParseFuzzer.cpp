// Request heads: parsing the whole input must agree with parsing it piece by
// piece (the first byte sets the piece size), and every view must lie inside
// the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Tovan/MiteHttp/PhrParse.h"

using namespace Tovan::Transport::MiteHttp;

namespace {

bool Inside(std::string_view v, const std::string& buf) {
   return v.empty() || (v.data() >= buf.data() && v.data() + v.size() <= buf.data() + buf.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   if (size == 0) return 0;
   size_t step = data[0] % 64 + 1;
   std::string buf(reinterpret_cast<const char*>(data) + 1, size - 1);
   PhrRequest whole;
   int r = PhrParse(buf.data(), buf.size(), whole, 0);
   PhrRequest inc;
   int ri = -2;
   size_t prev = 0;
   for (size_t len = std::min(step, buf.size()); ri == -2; len = std::min(len + step, buf.size())) {
      ri = PhrParse(buf.data(), len, inc, prev);
      prev = len;
      if (len == buf.size()) break;
   }
   // A head found early is complete at its own length, as in the whole parse.
   if (ri >= 0 && r != ri) std::abort();
   if (r >= 0) {
      if (ri != r) std::abort();
      if (whole.headers.count > PhrHeaders::kCapacity) std::abort();
      if (!Inside(whole.method, buf) || !Inside(whole.path, buf)) std::abort();
      for (size_t i = 0; i < whole.headers.count; ++i) {
         if (!Inside(whole.headers.slots[i].name, buf) || !Inside(whole.headers.slots[i].value, buf)) std::abort();
      }
      TolowerAndSortHeaders(whole.headers);
      for (size_t i = 1; i < whole.headers.count; ++i) {
         if (whole.headers.slots[i].name < whole.headers.slots[i - 1].name) std::abort();
      }
   }
   return 0;
}
