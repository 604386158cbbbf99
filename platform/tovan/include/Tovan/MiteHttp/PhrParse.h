// Incremental HTTP/1.1 request-head parser.
//
// PhrParse(buf, len, req, prevLen) parses buf[0, len) as a request head:
//   - the request line "METHOD SP target SP HTTP/1.d" (a leading empty line
//     is skipped), then header lines "name: value", then an empty line; lines
//     end with CRLF or a bare LF;
//   - the method is a token; the target is any run of bytes above 0x20 other
//     than DEL; a header name is a token; a value holds no control byte other
//     than HTAB; optional white space around a value is dropped; folded
//     (continued) lines are refused;
//   - at most PhrHeaders::kCapacity headers; one more makes the head invalid.
// It returns the length of the head (empty line included) when it is
// complete, -1 when the bytes are not a valid head, -2 when more bytes are
// needed. prevLen is the length given to the previous call for the same head
// (0 the first time): the search for the end of the head resumes there. All
// views point into buf; every call refills the slots from the start.
#pragma once

#include <cstddef>
#include <string_view>

namespace Tovan {
namespace Transport {
namespace MiteHttp {

struct PhrHeader {
   std::string_view name;
   std::string_view value;
};

struct PhrHeaders {
   static constexpr size_t kCapacity = 64;
   PhrHeader slots[kCapacity];
   size_t count = kCapacity;  // capacity on input, headers found on output
};

struct PhrRequest {
   std::string_view method;
   std::string_view path;
   int minorVersion = -1;
   PhrHeaders headers;
};

int PhrParse(const char* buf, size_t len, PhrRequest& req, size_t prevLen);

// Lower-cases every header name in place and sorts the slots by name,
// keeping the order of equal names.
void TolowerAndSortHeaders(PhrHeaders& headers);

}  // namespace MiteHttp
}  // namespace Transport
}  // namespace Tovan
