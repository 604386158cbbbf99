/*
 * Presents a parsed HTTP request as a rewindable range of headers, with the request method first
 * as the pseudo-header :method and the stored header slots after it.
 */
#include "Tovan/MiteHttp/HttpRequest.h"

namespace Tovan {
namespace Transport {
namespace MiteHttp {

HeaderRequestRange::HeaderRequestRange(std::shared_ptr<const void> owner, const PhrRequest& req)
   : _owner(std::move(owner)), _req(req) {
   Load();
}

void HeaderRequestRange::advance() {
   if (!atEnd()) ++_index;
   Load();
}

void HeaderRequestRange::reset() {
   _index = 0;
   Load();
}

// Position 0 is :method and position k is slot k-1; past the end the current header is emptied.
void HeaderRequestRange::Load() {
   if (_index == 0) {
      _current._name = ":method";
      _current._value = _req.method;
   } else if (!atEnd()) {
      _current._name = _req.headers.slots[_index - 1].name;
      _current._value = _req.headers.slots[_index - 1].value;
   } else {
      _current._name = _current._value = {};
   }
}

}  // namespace MiteHttp
}  // namespace Transport
}  // namespace Tovan
