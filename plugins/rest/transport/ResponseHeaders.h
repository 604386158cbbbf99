// Header sets of answers. The status line travels in a set as the pseudo
// headers ":status" and ":reason", which are never written as header lines.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "Tovan/Transport/Header.h"

namespace Tovan {
namespace Transport {
namespace Http {

using HeaderRange = ForwardRange<Header>;
using HeaderRangePtr = std::shared_ptr<HeaderRange>;

class HeaderView : public Header {
public:
   HeaderView(std::string_view name, std::string_view value) : _name(name), _value(value) {}
   std::string_view name() const override { return _name; }
   std::string_view value() const override { return _value; }

private:
   std::string_view _name, _value;
};

// Owns its list of views and whatever the views point into (keepAlive).
class HttpResponseHeaderRangeBase : public HeaderRange {
public:
   HttpResponseHeaderRangeBase(std::vector<HeaderView> headers, std::shared_ptr<const void> keepAlive = nullptr)
      : _headers(std::move(headers)), _keepAlive(std::move(keepAlive)) {}
   const Header& current() const override { return _headers[_cursor]; }
   void advance() override {
      if (_cursor < _headers.size()) ++_cursor;
   }
   bool atEnd() const override { return _cursor >= _headers.size(); }
   void reset() override { _cursor = 0; }

private:
   std::vector<HeaderView> _headers;
   std::shared_ptr<const void> _keepAlive;
   size_t _cursor = 0;
};

}  // namespace Http
}  // namespace Transport
}  // namespace Tovan
