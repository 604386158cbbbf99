// Header views and forward ranges.
#pragma once

#include <string_view>

namespace Tovan {

// A resettable forward range over T.
template <class T>
class ForwardRange {
public:
   virtual ~ForwardRange() = default;
   virtual const T& current() const = 0;
   virtual void advance() = 0;
   virtual bool atEnd() const = 0;
   virtual void reset() = 0;
};

namespace Transport {

class Header {
public:
   virtual ~Header() = default;
   virtual std::string_view name() const = 0;
   virtual std::string_view value() const = 0;
};

}  // namespace Transport
}  // namespace Tovan
